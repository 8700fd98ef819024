// The program's start-up as app/main.cpp does it, with two differences for
// measuring: the lookup reads the page named by LUNETRA_BENCH_PAGE_URL (a page
// on the loopback interface, asked as two services, so that the first check
// is settled as with the default list: a second answer confirms the first),
// or runs LUNETRA_BENCH_LOOKUP_LINE instead to show what the rest of
// start-up costs; and "SHOWN" is printed once the main window is exposed.
#include "ShownMarker.h"

#include "app/App.h"
#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/Watch.h"
#include "menus/MenuBar1.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    if (const char* line = std::getenv("LUNETRA_BENCH_LOOKUP_LINE"))
        IPLookup::setCommandLineForTesting(QString::fromUtf8(line));
    else if (const char* page = std::getenv("LUNETRA_BENCH_PAGE_URL"))
        IPLookup::setUrlsForTesting({QString::fromUtf8(page) + "a", QString::fromUtf8(page) + "b"});
    App app(argc, argv);
    MenuBar1::instance();
    new ShownMarker(SharedInstance<WindowIP>::get());
    app.watch()->start();
    return App::exec();
}
