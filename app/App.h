#pragma once

#include <QApplication>
#include <QTranslator>

class AccountSignIn;
class DesktopNotifier;
class PasswordKeeper;
class SavedMailSettings;
class Watch;
class WatchTray;

// The application object. Besides the toolkit's defaults it makes sure no
// exception leaves an event handler, and it releases the shared windows and
// the menu bar before the toolkit goes away. It also gives every window the
// program's icon and the toolkit's own texts in Spanish.
//
// It builds and owns the watch, with the saved mail settings and the
// password keeper as its sources, and the account sign-in as the source of
// an account's access token; windows are handed them. The watch is
// started by whoever starts the program (main), not by building it. What
// the watch did that the user should hear of goes to the desktop's
// notifications too, whatever window is open.
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    ~App() override;

    static App* instance() { return static_cast<App*>(QCoreApplication::instance()); }

    Watch* watch() const { return watch_; }
    SavedMailSettings* savedSettings() const { return savedSettings_; }
    PasswordKeeper* passwordKeeper() const { return passwordKeeper_; }
    // Signing in with an account, for the watch and the Preferences window.
    AccountSignIn* accountSignIn() const { return accountSignIn_; }

    // The main window closed and the watch goes on: where the desktop has a
    // system tray, the program's icon is put there (and stays until the
    // program ends). Nothing happens where there is none.
    void watchWithoutWindow();
    // The tray icon, once a closed main window put it there; else nullptr.
    WatchTray* tray() const { return tray_; }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void showAlert(const QString& summary, const QString& body, bool waitsForUser);

    QTranslator toolkitTexts_;
    SavedMailSettings* savedSettings_ = nullptr;
    PasswordKeeper* passwordKeeper_ = nullptr;
    AccountSignIn* accountSignIn_ = nullptr;
    Watch* watch_ = nullptr;
    WatchTray* tray_ = nullptr;
    // Built with the first notice: no session-bus work at start-up.
    DesktopNotifier* desktopNotifier_ = nullptr;
};
