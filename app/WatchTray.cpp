/*
 * Builds the tray icon with its menu and connects both ways: menu choices and clicks go out to the
 * watch, the main window or the application, and the watch's status text comes back as the
 * tooltip. Showing the icon is left to the caller.
 */
#include "app/WatchTray.h"

#include "app/WindowIP.h"
#include "ipwatch/Watch.h"
#include "platform/Dispatch.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
void showMainWindow()
{
    dispatch([] { bringToFront(SharedInstance<WindowIP>::get()); });
}
} // namespace

WatchTray::WatchTray(Watch* watch, QObject* parent)
    : QObject(parent)
    // No parent widget: a menu shown from the tray belongs to no window.
    , menu_(new QMenu())
    , icon_(new QSystemTrayIcon(QApplication::windowIcon(), this))
{
    menu_->setObjectName(QStringLiteral("TrayMenu"));
    QAction* show = menu_->addAction(QStringLiteral("&Mostrar Lunetra"));
    show->setObjectName(QStringLiteral("TrayShow"));
    connect(show, &QAction::triggered, this, showMainWindow);
    QAction* refresh = menu_->addAction(QStringLiteral("&Refrescar"));
    refresh->setObjectName(QStringLiteral("TrayRefresh"));
    connect(refresh, &QAction::triggered, watch, &Watch::refresh);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("&Salir"));
    quit->setObjectName(QStringLiteral("TrayQuit"));
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::exit(0); });

    icon_->setObjectName(QStringLiteral("TrayIcon"));
    icon_->setContextMenu(menu_);
    const auto describe = [this](const QString& status) {
        icon_->setToolTip(QApplication::applicationDisplayName() + QStringLiteral(": ") + status);
    };
    // The signal reports later changes only, so the present status is set by hand first.
    describe(watch->statusText());
    connect(watch, &Watch::statusChanged, icon_, describe);
    connect(icon_, &QSystemTrayIcon::activated, this, [](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that opens the menu, must not raise the window.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showMainWindow();
    });
}

// The menu has no parent and setContextMenu takes no ownership, so it is deleted here; the icon
// follows as a child object.
WatchTray::~WatchTray() { delete menu_; }
