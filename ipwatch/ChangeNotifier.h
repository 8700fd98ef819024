#pragma once

#include "ipwatch/MailSettings.h"
#include "ipwatch/OutcomeMessage.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NotificationChannel;
struct LookupOutcome;

// Decides when a notice is due. At each check it takes what the lookup
// printed; when that is a public address other than the last one a server
// accepted, it has the channel deliver a notice, with the settings as they
// are at that moment, and tries again at every later check (or when asked,
// after the settings changed) until a server has accepted one. It knows no
// window: windows show what it reports.
//
// A permanent refusal (5xx) waits for the user: after a refused login no
// login is made again with the same server, user name and password, and
// after a refused message (or every recipient refused) nothing is sent
// again until the settings or the address change. Providers lock accounts
// that keep logging in with a wrong password, and nothing would change
// between two attempts. Temporary failures (4xx, the network) are retried
// at every check.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    // Asked only when a notice is due, so that settings are read (and
    // whatever holds them consulted) no more often than needed.
    using SettingsSource = std::function<MailSettings()>;

    ChangeNotifier(std::unique_ptr<NotificationChannel> channel, QObject* parent = nullptr);
    ~ChangeNotifier() override;

    // The last address a server accepted a notice of: what a check
    // compares against. Empty until one was.
    QString lastAddress() const { return lastAddress_; }
    // Starts from an address notified before (by an earlier run): a check
    // that finds it again is no change and sends nothing.
    void setLastAddress(const QString& address);
    // The public address the last successful check found; empty before.
    QString currentAddress() const { return lastSeen_; }
    // A notice of currentAddress() has yet to be accepted by a server.
    bool noticeDue() const { return !lastSeen_.isEmpty() && lastSeen_ != lastAddress_; }
    // The last attempt was refused for good and nothing changed since:
    // checks attempt nothing until the settings or the address change.
    bool waitingForChange() const { return waiting_.has_value(); }

    // One check with what the lookup printed. True when it started sending
    // a notice.
    bool check(const QString& lookupOutput, const SettingsSource& settings);
    // The same with what a check of several services settled on.
    bool check(const LookupOutcome& outcome, const SettingsSource& settings);
    // Tries the notice that is due now, without a new check (the settings
    // changed since the last attempt). True when it started sending.
    bool attemptDue(const SettingsSource& settings);

    // Asked when the server refused an account's token: whether a new token
    // is on its way (the notice then goes when it comes, instead of waiting
    // for the user to sign in again).
    void setTokenRefusalHandler(std::function<bool()> handler) { tokenRefused_ = std::move(handler); }

signals:
    // What the lookup printed is no public address; nothing was sent.
    // output is what it printed, for the record.
    void checkFailed(const QString& reason, const QString& output);
    // The check found `address`; `changed` when it differs from the
    // address the previous successful check found. `sources` names the
    // services that gave it ("a y b"), when known.
    void checked(const QString& address, bool changed, const QString& sources);
    // A notice of `address` is on its way to `recipients`.
    void sendStarted(const QString& address, const QString& recipients);
    // A server accepted the notice of `address` for `recipients`: those it
    // did not refuse (see recipientRefused). `note` says how it crossed the
    // network, when the user should know; usually empty.
    void sent(const QString& address, const QString& recipients, const OutcomeMessage& note);
    // The notice of `address` could not go out; the next check tries again.
    void kept(const QString& address, const OutcomeMessage& why);
    // The server refused the notice of `address`. A 5xx refusal is not
    // tried again until the settings or the address change.
    void refused(const QString& address, int code, const QString& reply);
    // One recipient was refused; the others may still have the notice.
    void recipientRefused(const QString& recipient, int code, const QString& reply);
    // A notice of `address` is due but no attempt was made. Said once for
    // the same address and reason, however often it is asked again.
    void notAttempted(const QString& address, const OutcomeMessage& why);
    // The address changed to `address` while an earlier refusal waits for
    // the user (`why` is that refusal): nothing is attempted. Said once
    // per address.
    void stillWaiting(const QString& address, const OutcomeMessage& why);
    // The attempt under way has ended.
    void sendFinished();

private:
    // A refusal that waits for a change: what was refused, and a digest of
    // the settings it was refused with (the password never kept in clear).
    struct Refusal {
        bool login = false;
        QString address;
        QByteArray settings;
        OutcomeMessage why;
        // The last address stillWaiting() was said of.
        QString saidOf;
    };
    static QByteArray loginDigest(const MailSettings& mail);

    static QByteArray messageDigest(const MailSettings& mail);

    std::unique_ptr<NotificationChannel> channel_;
    std::function<bool()> tokenRefused_;
    QString lastAddress_;
    QString lastSeen_;
    // The notice under way: its address, who it goes to, who refused it,
    // and the settings it went out with.
    QString sendingAddress_;
    QStringList sendingTo_;
    QStringList refusedTo_;
    QByteArray sendingLogin_;
    QByteArray sendingMessage_;
    std::optional<Refusal> waiting_;
    // What notAttempted() said last (address and reason), until an attempt.
    QString notAttemptedSaid_;
};
