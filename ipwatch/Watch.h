#pragma once

#include "ipwatch/History.h"
#include "ipwatch/MailSettings.h"
#include "ipwatch/NotifiedAddressFile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class AccountTokenSource;
class AddressLookup;
class ChangeNotifier;
class MailSettingsSource;
class NetworkChangeWatcher;
class PasswordSource;
class QTimer;
struct LookupOutcome;
class SMTPSocket;
class WatchStatus;

// The watch as a whole, living as long as the program and apart from every
// window: the five-minute timer, the address lookup (in the background), the
// notifier with its mail channel, the history, the address last notified
// (kept across runs) and the sources of the saved mail settings and of the
// password. Windows show what it reports and ask it for a check; nothing it
// does creates, shows or hides a window.
//
// Besides the five-minute rhythm, a check runs a few seconds after the
// computer's network changed (once the burst of changes has settled), and
// after a check that found no address the next one comes sooner, then
// later and later, until one finds it.
class Watch : public QObject {
    Q_OBJECT
public:
    static constexpr int periodMs = 300000;

    struct Schedule {
        std::chrono::milliseconds period{periodMs};
        // After one failed check; doubled after each further one, up to period.
        std::chrono::milliseconds firstRetry{30000};
        // A change of network is acted on once no other came for this long,
        // and never later than settleAtMost after the first of the burst.
        std::chrono::milliseconds settle{2000};
        std::chrono::milliseconds settleAtMost{10000};
    };

    Watch(std::unique_ptr<MailSettingsSource> settings, std::unique_ptr<PasswordSource> password,
        QObject* parent = nullptr);
    // The same with the history and the kept address elsewhere (tests).
    Watch(std::unique_ptr<MailSettingsSource> settings, std::unique_ptr<PasswordSource> password, History history,
        NotifiedAddressFile kept, QObject* parent = nullptr);
    ~Watch() override;

    // Starts the timer and the first check, and the watch on the network
    // once that check has ended; later calls do nothing.
    void start();
    bool started() const { return started_; }
    // A check now, as at a tick: a lookup, then a notice if one is due. A
    // check asked for while a lookup runs joins it: one lookup, one check.
    void refresh();
    bool lookingUp() const;

    // The public address the main window shows: what the last successful
    // check found, and before the first one has ended, the first public
    // address a service gave (confirming it gates the notice, not the
    // display). Empty until then. A failed check leaves it as it was.
    QString address() const { return shown_; }
    QString statusText() const;

    // The settings a notice would go out with now: the saved ones, and the
    // password when a user name needs one.
    MailSettings noticeSettings();

    QTimer* timer() const { return timer_; }
    SMTPSocket* socket() const { return socket_; }
    ChangeNotifier* notifier() const { return notifier_; }
    WatchStatus* status() const { return status_; }
    AddressLookup* lookup() const { return lookup_; }
    MailSettingsSource* settingsSource() const { return settings_.get(); }
    PasswordSource* passwordSource() const { return password_.get(); }
    const NotifiedAddressFile& keptAddress() const { return kept_; }
    // Null until the first check after start() has ended.
    NetworkChangeWatcher* networkWatcher() const { return network_; }

    // Tests shorten the waits rather than wait minutes.
    void setScheduleForTesting(const Schedule& schedule);
    const Schedule& schedule() const { return schedule_; }
    // Failed checks since the last one that found the address.
    int failedInARow() const { return failedInARow_; }

    // The source of an account's access token, for notices that sign in
    // with an account; the watch owns it. Without one every notice signs
    // in with the password.
    void setTokenSource(std::unique_ptr<AccountTokenSource> tokens);
    AccountTokenSource* tokenSource() const { return tokens_.get(); }

signals:
    // A lookup began; checkFinished follows once its answer was checked.
    void checkStarted();
    void checkFinished();
    // The address to show (address()), at the end of every check that
    // found one, whether or not it changed, and when a first answer is
    // shown before it is confirmed.
    void addressShown(const QString& address);
    void statusChanged(const QString& text);
    // A notice is on its way; sendFinished when that attempt has ended.
    void sendStarted();
    void sendFinished();

private:
    void lookupFinished(const LookupOutcome& outcome);
    void answered(const QString& output);
    void show(const QString& address, bool confirmed);
    void scheduleAfter(bool found);
    void watchNetwork();
    void networkChanged();
    void checkAfterNetworkChange();
    void settingsChanged();
    void attemptDue();

    std::unique_ptr<MailSettingsSource> settings_;
    std::unique_ptr<PasswordSource> password_;
    NotifiedAddressFile kept_;
    History lookupHistory_;
    Schedule schedule_;
    QTimer* timer_;
    QTimer* settle_;
    QElapsedTimer burst_;
    AddressLookup* lookup_;
    NetworkChangeWatcher* network_ = nullptr;
    SMTPSocket* socket_;
    ChangeNotifier* notifier_;
    WatchStatus* status_;
    bool started_ = false;
    // The network changed while a lookup ran: its answer may be from before.
    bool checkAgain_ = false;
    int failedInARow_ = 0;
    QString attempted_;
    QString shown_;
    // shown_ is a first answer that no check has confirmed yet.
    bool shownUnconfirmed_ = false;
    std::unique_ptr<AccountTokenSource> tokens_;
};
