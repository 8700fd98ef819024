// The Historial window alone, with the program's application object, for
// tests that look at it from outside the process (over AT-SPI). The main
// window is what opens it in the program.
#include "app/App.h"
#include "app/WindowHistorial.h"
#include "menus/MenuBar1.h"

int main(int argc, char** argv)
{
    App app(argc, argv);
    MenuBar1::instance();
    auto* window = SharedInstance<WindowHistorial>::get();
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    return App::exec();
}
