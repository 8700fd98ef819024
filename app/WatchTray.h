#pragma once

#include <QObject>

class QMenu;
class QSystemTrayIcon;
class Watch;

// The program's icon in the desktop's system tray, for the watch that goes
// on without its main window. Its menu brings the window back, asks for a
// check now, or quits as "Salir" in the menu bar does; a click on the icon
// brings the window back too. Its tooltip is the status line's text.
class WatchTray : public QObject {
    Q_OBJECT
public:
    explicit WatchTray(Watch* watch, QObject* parent = nullptr);
    ~WatchTray() override;

    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_; }

private:
    QMenu* menu_;
    QSystemTrayIcon* icon_;
};
