// The main window's answers to the program's own menu commands.
#include "about/WindowAbout.h"
#include "app/WindowIP.h"
#include "prefs/WindowPreferencias.h"

namespace {
// Shows the window that SharedInstance<W> hands out, then raises and activates it, so that one
// already open behind others comes forward.
template <typename W> bool showShared()
{
    W* window = SharedInstance<W>::get();
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}
} // namespace

// These names must equal the item names in MenuBar1, which looks handlers up by them.
void WindowIP::AddMenuHandlers()
{
    AddMenuHandler(QStringLiteral("MenuItemPreferencias"), [this] { return _MenuItemPreferencias_Action(); });
    AddMenuHandler(QStringLiteral("Acercade"), [this] { return _Acercade_Action(); });
}

bool WindowIP::_MenuItemPreferencias_Action() { return showShared<WindowPreferencias>(); }

bool WindowIP::_Acercade_Action() { return showShared<WindowAbout>(); }
