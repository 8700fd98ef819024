#pragma once

#include "ipwatch/MailSettings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NotificationChannel;

// The watch behind the main window. At each check it takes what the lookup
// printed; when that is a public address other than the last one notified,
// it has the channel deliver a notice, with the settings as they are at that
// check, and tries again at every later check until a server has accepted
// one. It knows no window: windows show what it reports.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    // Asked only when a notice is due, so that settings are read (and
    // whatever holds them consulted) no more often than needed.
    using SettingsSource = std::function<MailSettings()>;

    ChangeNotifier(std::unique_ptr<NotificationChannel> channel, QObject* parent = nullptr);
    ~ChangeNotifier() override;

    // The last address notified: what a check compares against.
    QString lastAddress() const { return lastAddress_; }
    void setLastAddress(const QString& address) { lastAddress_ = address; }

    // The watch starts with what the first lookup printed, kept as it is
    // (the first check then finds the trimmed address different and sends
    // it) and reported like a check, but nothing is sent now.
    void start(const QString& lookupOutput);

    // One check with what the lookup printed. True when it started sending
    // a notice.
    bool check(const QString& lookupOutput, const SettingsSource& settings);

signals:
    // What the lookup printed is no public address; nothing was sent.
    void checkFailed(const QString& reason);
    // The check found `address`; `changed` when it differs from the
    // address the previous successful check found.
    void checked(const QString& address, bool changed);
    // A notice of `address` is on its way to `recipients`.
    void sendStarted(const QString& address, const QString& recipients);
    // A server accepted the notice of `address` for `recipients`.
    void sent(const QString& address, const QString& recipients);
    // The notice of `address` could not go out; the next check tries again.
    void kept(const QString& address, const QString& reason);
    // The server refused the notice of `address`; the next check tries
    // again, with the settings as they are then.
    void refused(const QString& address, int code, const QString& reply);
    // One recipient was refused; the others may still have the notice.
    void recipientRefused(const QString& recipient, int code, const QString& reply);
    // A notice of `address` is due but no attempt was made.
    void notAttempted(const QString& address, const QString& reason);
    // The attempt under way has ended.
    void sendFinished();

private:
    // Reports what a lookup printed as a check; the address, if it is one.
    std::optional<QString> report(const QString& lookupOutput);

    std::unique_ptr<NotificationChannel> channel_;
    QString lastAddress_;
    QString lastSeen_;
    // The notice under way: its address and who it goes to.
    QString sendingAddress_;
    QString sendingTo_;
};
