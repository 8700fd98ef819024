#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Pop-up notices on the desktop through the freedesktop notification
// service (org.freedesktop.Notifications on the session bus, protocol
// version 1.2).
//
// Nothing here waits: every call to the service is asynchronous, so a
// desktop without the service, or without a session bus, costs one failed
// call and no pause. Failures are reported by dropped(), never thrown and
// never shown.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // The urgency levels the service knows (hint "urgency").
    enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };
    Q_ENUM(Urgency)

    // Who the notices come from, as the notification server shows it.
    struct Sender {
        QString name; // "app_name"
        QString icon; // "app_icon": an icon theme name or a file URI
        QString desktopEntry; // hint "desktop-entry": the .desktop file's name without ".desktop"
    };

    // On the session bus.
    explicit DesktopNotifier(Sender sender, QObject* parent = nullptr);
    // On another bus (tests).
    DesktopNotifier(Sender sender, const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Asks the service to show a notice. body is plain text: where the
    // server reads markup in bodies, its <, > and & are escaped so that a
    // text from outside (a server's reply) shows as written. Returns at
    // once; shown() or dropped() follows.
    void show(const QString& summary, const QString& body, Urgency urgency = Urgency::Normal);

signals:
    // The service took the notice and gave it this id.
    void shown(uint id);
    // The notice did not reach the service: no session bus, no service, or
    // the service answered with an error. why is D-Bus's error text.
    void dropped(const QString& why);

private:
    struct Notice {
        QString summary;
        QString body;
        Urgency urgency;
    };

    void askCapabilities();
    void capabilitiesAnswered(QDBusPendingCallWatcher* call);
    void send(const Notice& notice);

    Sender sender_;
    QDBusConnection bus_;
    // Whether the server renders markup in bodies; unknown until it said.
    std::optional<bool> bodyMarkup_;
    bool asking_ = false;
    // Notices that wait for the server's capabilities.
    QList<Notice> waiting_;
};
