#include "app/App.h"
#include "app/WindowIP.h"
#include "menus/MenuBar1.h"

int main(int argc, char** argv)
{
    App app(argc, argv);
    MenuBar1::instance();
    SharedInstance<WindowIP>::get();
    return App::exec();
}
