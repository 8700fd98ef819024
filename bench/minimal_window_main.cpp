// A Qt Widgets window of the main window's size that does nothing else: what
// start-up time, peak memory and idle CPU are measured against.
#include "ShownMarker.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(300, 70);
    window.show();
    new ShownMarker(&window);
    return QApplication::exec();
}
