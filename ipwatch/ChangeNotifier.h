#pragma once

#include "ipwatch/MailSettings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class NotificationChannel;

// The watch behind the main window: at each check it compares what the
// lookup printed with the last address stored, and when they differ it has
// the channel deliver a notice. It knows no window; windows show what it
// reports.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    // Asked only when a notice is to be sent, so that settings are read
    // (and whatever holds them is consulted) no more often than needed.
    using SettingsSource = std::function<MailSettings()>;

    ChangeNotifier(std::unique_ptr<NotificationChannel> channel, QObject* parent = nullptr);
    ~ChangeNotifier() override;

    // The last address value stored: what the next check compares against.
    QString lastAddress() const { return lastAddress_; }
    void setLastAddress(const QString& address) { lastAddress_ = address; }

    // One check with what the lookup printed. A changed address is sent
    // with the settings from `settings` and stored at once, without
    // waiting for the outcome; an unchanged one gives a notice kept from
    // an earlier failure another try.
    void check(const QString& lookupOutput, const SettingsSource& settings);

signals:
    // A delivery has started.
    void sendStarted();
    // A server accepted the notice of `address`.
    void sent(const QString& address);
    // The notice could not go out and waits for the next check.
    void kept(const QString& reason);
    // The server refused the notice of `address`.
    void refused(const QString& address, int code, const QString& reply);
    // Everything due has been worked through.
    void sendFinished();

private:
    std::unique_ptr<NotificationChannel> channel_;
    QString lastAddress_;
};
