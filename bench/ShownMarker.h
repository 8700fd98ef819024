#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

// Prints "SHOWN" on standard output the first time the window is exposed, so
// that a driver outside the process can time exec to a window on screen. A
// raw write: no stdio buffering may delay the line.
class ShownMarker : public QObject {
public:
    explicit ShownMarker(QWidget* window)
        : QObject(window)
    {
        window->winId(); // makes sure the native window exists to filter
        window->windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!done_ && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            done_ = true;
            static const char line[] = "SHOWN\n";
            [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line, sizeof line - 1);
        }
        return false;
    }

private:
    bool done_ = false;
};
