#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// A tooltip that shows text exactly as it is. The toolkit renders a tooltip
// that looks like markup as rich text, and text from outside (a server's
// reply) must never be interpreted: nested tables alone can keep the
// layout busy for minutes.
QString plainToolTip(const QString& text);

// Shows text in a message box that does not block: the event loop, timers and
// sockets go on while it is open. The text is never interpreted as markup.
QMessageBox* MsgBox(const QString& text, const QString& title = QString());

// Like MsgBox, but in front of the window the user is looking at: anchor's
// window when it is visible (or being built), else the active window. The box belongs to that window, so
// the window manager keeps it above it, and it is raised and activated.
// detail (a library's own words, often English) follows text on a line of its
// own; the empty detail adds nothing.
QMessageBox* MsgBoxOver(
    QWidget* anchor, const QString& text, const QString& detail = QString(), const QString& title = QString());

// Asks question (with explanation below it, when given) in a box that
// belongs to window and blocks that window only: the rest of the program,
// its timers and sockets go on, and this returns at once. answered gets
// the button the user chose; Escape and the close button choose
// escapeButton. The toolkit's standard buttons carry its own (translated)
// words. The box closes with its window.
QMessageBox* AskOver(QWidget* window, const QString& question, const QString& explanation,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escapeButton,
    std::function<void(QMessageBox::StandardButton)> answered);
