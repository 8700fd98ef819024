#include "app/App.h"

#include "about/WindowAbout.h"
#include "app/WindowHistorial.h"
#include "app/WatchTray.h"
#include "app/WindowIP.h"
#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/NoticeAlerts.h"
#include "ipwatch/Watch.h"
#include "menus/MenuBar1.h"
#include "platform/Browser.h"
#include "platform/DeferredIcon.h"
#include "platform/DesktopNotifier.h"
#include "platform/Dispatch.h"
#include "prefs/AccountSignIn.h"
#include "prefs/PasswordKeeper.h"
#include "prefs/SavedMailSettings.h"
#include "prefs/WindowPreferencias.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QSystemTrayIcon>

App::App(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("lunetra"));
    setApplicationDisplayName(QStringLiteral("Lunetra"));
    setOrganizationDomain(QStringLiteral("quenvale.example.com"));
    setDesktopFileName(QStringLiteral("com.quenvale.lunetra"));
    // The main window decides what its closing does; other windows closing
    // must not end the program.
    setQuitOnLastWindowClosed(false);

    // The program speaks only Spanish, so the toolkit's own texts (standard
    // buttons, a text field's context menu) follow it rather than the
    // user's locale. Without the translation package they stay in English.
    if (toolkitTexts_.load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&toolkitTexts_);

    // Embedded: the window shows its icon wherever the program runs from.
    // No 256 px one: the X11 platform plugin drops sizes above 128 from a
    // window icon.
    QList<IconFile> icons;
    for (int size : {48, 64, 128})
        icons.append({QSize(size, size), QStringLiteral(":/icons/%1x%1/apps/com.quenvale.lunetra.png").arg(size)});
    setWindowIcon(deferredIcon(icons));

    auto settings = std::make_unique<SavedMailSettings>();
    auto keeper = std::make_unique<PasswordKeeper>();
    savedSettings_ = settings.get();
    passwordKeeper_ = keeper.get();
    watch_ = new Watch(std::move(settings), std::move(keeper), this);
    auto accounts = std::make_unique<AccountSignIn>(openInBrowser);
    accountSignIn_ = accounts.get();
    watch_->setTokenSource(std::move(accounts));
    presentNotices(watch_);
    SharedInstance<WindowPreferencias>::setFactory(
        [this] { return new WindowPreferencias(savedSettings_, passwordKeeper_, accountSignIn_); });
}

void App::presentNotices(Watch* watch)
{
    // What was shown of another watch's refusals says nothing of this one's.
    shownRefusal_.reset();
    unseenRefusal_.reset();
    ChangeNotifier* notifier = watch->notifier();
    connect(new NoticeAlerts(notifier, watch), &NoticeAlerts::alert, this, &App::showAlert);
    connect(notifier, &ChangeNotifier::refused, this, [this](const QString&, int code, const QString& reply) {
        refusalReported({refusalMessage(code, reply), code, reply});
    });
    connect(notifier, &ChangeNotifier::recipientRefused, this,
        [this](const QString& recipient, int code, const QString& reply) {
            refusalReported({recipientRefusalMessage(recipient, code, reply), code, reply});
        });
    // A refusal shown once is not shown again until something else happens.
    connect(notifier, &ChangeNotifier::sent, this, [this] {
        shownRefusal_.reset();
        unseenRefusal_.reset();
    });
}

App::~App()
{
    SharedInstance<WindowPreferencias>::release();
    SharedInstance<WindowAbout>::release();
    SharedInstance<WindowHistorial>::release();
    SharedInstance<WindowIP>::release();
    MenuBar1::release();
    SharedInstance<WindowPreferencias>::setFactory(nullptr);
    // While the toolkit's tray and bus connections still exist.
    delete tray_;
    delete desktopNotifier_;
    // Before the toolkit goes: its timers and sockets belong to this thread.
    delete watch_;
}

void App::watchWithoutWindow()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!tray_)
        tray_ = new WatchTray(watch_, this);
    tray_->icon()->show();
}

WindowIP* App::mainWindowOnScreen()
{
    WindowIP* window = SharedInstance<WindowIP>::existing();
    return window && window->isVisible() && !window->isMinimized() ? window : nullptr;
}

void App::refusalReported(const Refusal& refusal)
{
    // A box per attempt would bury the desktop. Servers put queue ids,
    // times and session tokens in the text, so the same refusal is the
    // same code and enhanced status code (RFC 3463), whatever the rest says.
    const smtp::RefusalIdentity identity = smtp::refusalIdentity(refusal.code, refusal.reply);
    if (shownRefusal_ == identity)
        return;
    unseenRefusal_ = refusal;
    showUnseenRefusal();
}

void App::showUnseenRefusal()
{
    WindowIP* window = mainWindowOnScreen();
    if (!window || !unseenRefusal_)
        return;
    const Refusal refusal = *std::exchange(unseenRefusal_, std::nullopt);
    shownRefusal_ = smtp::refusalIdentity(refusal.code, refusal.reply);
    dispatch([&] { window->showRefusal(refusal.why, refusal.code, refusal.reply); });
}

void App::showAlert(const QString& summary, const QString& body, bool critical, bool refusal)
{
    // On screen, the window's box says it; a notification too would say it twice.
    if (refusal && mainWindowOnScreen())
        return;
    if (alertSink_)
        return alertSink_(summary, body, critical);
    if (!desktopNotifier_) {
        const QString id = desktopFileName();
        desktopNotifier_ = new DesktopNotifier({applicationDisplayName(), id, id}, this);
    }
    desktopNotifier_->show(
        summary, body, critical ? DesktopNotifier::Urgency::Critical : DesktopNotifier::Urgency::Normal);
}

bool App::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    dispatch([&] { result = QApplication::notify(receiver, event); });
    return result;
}
