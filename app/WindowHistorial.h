#pragma once

#include "platform/Window.h"

#include <QStringList>

class QLabel;
class QTextEdit;

// The history of the address and its notices, newest first, read-only: one
// entry a line, its local date and time, what happened and the text in
// columns; a text too long for the window wraps under its own column. The
// window can be resized and remembers nothing. It reads the file again each
// time it is shown or brought to the front; it does not watch the file in
// between.
class WindowHistorial : public Window {
    Q_OBJECT
public:
    WindowHistorial();

    QLabel* LabelHistory() const;
    QTextEdit* TextAreaHistory() const;

    // Shows the file's lines as they are now; keeps the reader's place when
    // nothing changed.
    void reload();

protected:
    void Layout() override;
    void CreateControls() override;
    bool Event_KeyDown(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The file's lines last shown, newest first.
    QStringList shown_;
};
