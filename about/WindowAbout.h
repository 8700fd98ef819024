#pragma once

#include "platform/Window.h"

class QLabel;
class QWidget;

// The credits window: the maker's logo, the program's name and version, a
// credit line and two links.
class WindowAbout : public Window {
    Q_OBJECT
public:
    WindowAbout();

    QWidget* RoundRectangleEmail() const;
    QWidget* RoundRectangleWeb() const;
    QLabel* Label1() const;
    QLabel* ImageWell1() const;
    QLabel* Labelweb() const;
    QLabel* Label4() const;
    QLabel* Labelemail() const;
    // The program's name and version, under the logo.
    QLabel* LabelNameVersion() const;

    // Each hands its link to the desktop's URL handler without looking at the
    // outcome, and returns false.
    bool RoundRectangleEmail_MouseDown(int x, int y);
    bool RoundRectangleWeb_MouseDown(int x, int y);
    bool Labelweb_MouseDown(int x, int y);
    bool Labelemail_MouseDown(int x, int y);

protected:
    void Layout() override;
    void CreateControls() override;
    bool Event_KeyDown(QKeyEvent* event) override;

private:
    void _CreateControls0();
};
