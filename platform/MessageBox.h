#pragma once

#include <QString>

class QMessageBox;

// Shows text in a message box that does not block: the event loop, timers and
// sockets go on while it is open. The text is never interpreted as markup.
QMessageBox* MsgBox(const QString& text, const QString& title = QString());
