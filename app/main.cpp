#include "app/App.h"
#include "app/WindowIP.h"
#include "ipwatch/Watch.h"
#include "menus/MenuBar1.h"
#include "platform/SingleInstance.h"

int main(int argc, char** argv)
{
    App app(argc, argv);
    // Two instances would both mail every change: a second start only brings
    // the running one's window forward. Checked before any window exists.
    SingleInstance instance(App::desktopFileName());
    if (!instance.claim([] { bringToFront(SharedInstance<WindowIP>::get()); }))
        return 0;
    MenuBar1::instance();
    SharedInstance<WindowIP>::get();
    // After the window: it is on screen while the first lookup runs.
    app.watch()->start();
    return App::exec();
}
