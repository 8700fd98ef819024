#pragma once

#include "ipwatch/OutcomeMessage.h"
#include "smtp/Refusal.h"

#include <QApplication>
#include <QTranslator>

#include <functional>
#include <optional>

class AccountSignIn;
class DesktopNotifier;
class PasswordKeeper;
class SavedMailSettings;
class Watch;
class WatchTray;
class WindowIP;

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
// notifications; a refusal goes to the main window's box instead while
// that window is on screen, and waits for it while it is not.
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

    // What a watch reports that the user should hear of goes to the
    // desktop's notifications and to the main window's box. Done for the
    // application's own watch; tests do it for a watch of their own.
    void presentNotices(Watch* watch);
    // Tests see the desktop's notifications here instead (summary, body,
    // critical); an empty function restores the desktop's.
    using AlertSink = std::function<void(const QString&, const QString&, bool)>;
    void setAlertSinkForTesting(AlertSink sink) { alertSink_ = std::move(sink); }

    // The main window, when it is open, shown and not minimised: where a
    // refusal is shown in a box, and then not on the desktop.
    static WindowIP* mainWindowOnScreen();
    // Shows in the main window's box a refusal that came while the window
    // was not on screen; nothing when there is none or it is not on screen.
    void showUnseenRefusal();

private:
    // A refusal the main window shows in a box.
    struct Refusal {
        OutcomeMessage why;
        int code = 0;
        QString reply;
    };

    void showAlert(const QString& summary, const QString& body, bool critical, bool refusal);
    void refusalReported(const Refusal& refusal);

    QTranslator toolkitTexts_;
    SavedMailSettings* savedSettings_ = nullptr;
    PasswordKeeper* passwordKeeper_ = nullptr;
    AccountSignIn* accountSignIn_ = nullptr;
    Watch* watch_ = nullptr;
    WatchTray* tray_ = nullptr;
    // Built with the first notice: no session-bus work at start-up.
    DesktopNotifier* desktopNotifier_ = nullptr;
    // The refusal last shown in a box: the same one is not shown again
    // until a notice goes out. And one that waits for the window.
    std::optional<smtp::RefusalIdentity> shownRefusal_;
    std::optional<Refusal> unseenRefusal_;
    AlertSink alertSink_;
};
