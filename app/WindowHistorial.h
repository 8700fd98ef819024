#pragma once

#include "platform/Window.h"

class QLabel;
class QPlainTextEdit;

// The history of the address and its notices, newest first, read-only. It
// reads the file again each time it is shown or brought to the front; it
// does not watch the file in between.
class WindowHistorial : public Window {
    Q_OBJECT
public:
    WindowHistorial();

    QLabel* LabelHistory() const;
    QPlainTextEdit* TextAreaHistory() const;

    // Shows the file's lines as they are now; keeps the reader's place when
    // nothing changed.
    void reload();

protected:
    void Layout() override;
    void CreateControls() override;
    bool Event_KeyDown(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};
