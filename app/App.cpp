#include "app/App.h"

#include "about/WindowAbout.h"
#include "app/WindowIP.h"
#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"
#include "prefs/WindowPreferencias.h"

App::App(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("lunetra"));
    setApplicationDisplayName(QStringLiteral("Lunetra"));
    setOrganizationDomain(QStringLiteral("quenvale.example.com"));
    setDesktopFileName(QStringLiteral("com.quenvale.lunetra"));
    // Closing the main window quits explicitly; other windows closing must not.
    setQuitOnLastWindowClosed(false);
}

App::~App()
{
    SharedInstance<WindowPreferencias>::release();
    SharedInstance<WindowAbout>::release();
    SharedInstance<WindowIP>::release();
    MenuBar1::release();
}

bool App::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    dispatch([&] { result = QApplication::notify(receiver, event); });
    return result;
}
