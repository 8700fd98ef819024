#include "ipwatch/Watch.h"

#include "ipwatch/AccountTokenSource.h"
#include "ipwatch/AddressLookup.h"
#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/NoticeLog.h"
#include "ipwatch/OutcomeMessage.h"
#include "ipwatch/PublicAddress.h"
#include "ipwatch/SettingsSources.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/WatchStatus.h"
#include "platform/NetworkChanges.h"
#include "smtp/SMTPSocket.h"

#include <QTimer>

#include <algorithm>

Watch::Watch(std::unique_ptr<MailSettingsSource> settings, std::unique_ptr<PasswordSource> password, QObject* parent)
    : Watch(std::move(settings), std::move(password), History(), NotifiedAddressFile(), parent)
{
}

Watch::Watch(std::unique_ptr<MailSettingsSource> settings, std::unique_ptr<PasswordSource> password, History history,
    NotifiedAddressFile kept, QObject* parent)
    : QObject(parent)
    , settings_(std::move(settings))
    , password_(std::move(password))
    , kept_(std::move(kept))
    , lookupHistory_(history)
    , timer_(new QTimer(this))
    , settle_(new QTimer(this))
    , lookup_(new AddressLookup(this))
    , socket_(new SMTPSocket(this))
    , notifier_(new ChangeNotifier(std::make_unique<SmtpChannel>(socket_), this))
    , status_(new WatchStatus(notifier_, this))
{
    timer_->setObjectName(QStringLiteral("Timer1"));
    socket_->setObjectName(QStringLiteral("Socket1"));
    timer_->setSingleShot(false);
    timer_->setInterval(periodMs);
    settle_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &Watch::refresh);
    connect(settle_, &QTimer::timeout, this, &Watch::checkAfterNetworkChange);
    connect(lookup_, &AddressLookup::finished, this, &Watch::lookupFinished);
    connect(
        lookup_, &AddressLookup::answered, this, [this](const QString&, const QString& output) { answered(output); });

    new NoticeLog(notifier_, std::move(history), this);
    connect(status_, &WatchStatus::changed, this, &Watch::statusChanged);
    connect(notifier_, &ChangeNotifier::checked, this,
        [this](const QString& address, bool, const QString&) { show(address, true); });
    connect(notifier_, &ChangeNotifier::checkFailed, this, [this] {
        // An answer nobody confirmed is not the address: the field goes
        // back to what the status line names, nothing.
        if (shownUnconfirmed_)
            show(QString(), true);
    });
    connect(notifier_, &ChangeNotifier::sendStarted, this, [this](const QString& address) {
        attempted_ = address;
        emit sendStarted();
    });
    connect(notifier_, &ChangeNotifier::sent, this, [this](const QString& address) { kept_.save(address); });
    notifier_->setTokenRefusalHandler([this] { return tokens_ && tokens_->accessTokenRefused(); });
    connect(notifier_, &ChangeNotifier::sendFinished, this, [this] {
        emit sendFinished();
        // The address changed again while the attempt was under way: that
        // one is news now, not at the next tick.
        if (notifier_->noticeDue() && notifier_->currentAddress() != attempted_)
            QMetaObject::invokeMethod(this, &Watch::attemptDue, Qt::QueuedConnection);
    });
    // Queued: a source may report from inside the very call that asked it
    // (a store that answers at once), and an attempt must not start inside
    // another.
    connect(settings_.get(), &MailSettingsSource::changed, this, &Watch::settingsChanged, Qt::QueuedConnection);
    connect(password_.get(), &PasswordSource::changed, this, &Watch::attemptDue, Qt::QueuedConnection);
}

Watch::~Watch() = default;

void Watch::start()
{
    if (started_)
        return;
    started_ = true;
    if (const std::optional<QString> address = kept_.load()) {
        notifier_->setLastAddress(*address);
    }
    status_->setMailSetUp(settings_->saved());
    timer_->start(schedule_.period);
    refresh();
}

void Watch::watchNetwork()
{
    network_ = new NetworkChangeWatcher(this);
    connect(network_, &NetworkChangeWatcher::changed, this, &Watch::networkChanged);
}

void Watch::setScheduleForTesting(const Schedule& schedule)
{
    schedule_ = schedule;
    if (timer_->isActive() && failedInARow_ == 0)
        timer_->start(schedule_.period);
}

void Watch::refresh()
{
    // An answer equal to the address the watch has needs no second one.
    if (!lookup_->start(notifier_->currentAddress()))
        return;
    status_->setLookingUp(true);
    emit checkStarted();
}

bool Watch::lookingUp() const { return lookup_->running(); }

QString Watch::statusText() const { return status_->text(); }

MailSettings Watch::noticeSettings()
{
    MailSettings settings = settings_->saved();
    if (tokens_)
        settings.signIn = tokens_->method();
    // Nothing secret is asked for (a keyring may prompt) while the notice
    // could not go anywhere anyway.
    if (!settings.unreadable.isEmpty() || !settings.setUp)
        return settings;
    if (settings.signIn != SignIn::Password) {
        // The account signs in, whatever the user name field says; without
        // one signed in, that field still names who the notice waits for.
        if (const QString account = tokens_->account(); !account.isEmpty())
            settings.username = account;
        tokens_->describeProvider(&settings);
        // Nothing is renewed for a server the token may not go to: the
        // notice waits for the server to change (reasonNotToSend says so).
        if (!settings.tokenMayGoTo(settings.server))
            return settings;
        settings.password = tokens_->accessToken();
        settings.passwordProblem = tokens_->unknownReason();
        settings.credentialPending = !settings.password && tokens_->pending();
        settings.signInNeeded = !settings.password && tokens_->needsSignIn();
    } else if (!settings.username.isEmpty()) {
        settings.password = password_->password();
        settings.passwordProblem = password_->unknownReason();
    }
    return settings;
}

void Watch::lookupFinished(const LookupOutcome& outcome)
{
    // The check reports at once; the line changes once, to its outcome.
    status_->lookupEnded();
    if (const QString note = outcome.serviceNote(); !note.isEmpty())
        lookupHistory_.append(History::Kind::ServiceProblem, note);
    notifier_->check(outcome, [this] { return noticeSettings(); });
    scheduleAfter(outcome.address.has_value());
    emit checkFinished();
    // Only now: what it loads and asks (the system bus, the network
    // manager) must not hold up the window and the first answer.
    if (started_ && !network_)
        watchNetwork();
    if (checkAgain_) {
        checkAgain_ = false;
        QMetaObject::invokeMethod(this, &Watch::refresh, Qt::QueuedConnection);
    }
}

void Watch::answered(const QString& output)
{
    // A first answer is shown at once: the second one, which only the
    // notice waits for, may be seconds away. Once an address is shown,
    // only a check's outcome replaces it, so that a service that
    // contradicts the others never flickers through the field.
    if (!shown_.isEmpty())
        return;
    if (const std::optional<QString> address = publicAddress(output))
        show(*address, false);
}

void Watch::show(const QString& address, bool confirmed)
{
    shown_ = address;
    shownUnconfirmed_ = !confirmed;
    status_->setUnconfirmed(confirmed ? QString() : address);
    emit addressShown(address);
}

void Watch::scheduleAfter(bool found)
{
    if (!started_)
        return;
    if (found) {
        // Back to the regular rhythm, counted from this success.
        if (std::exchange(failedInARow_, 0) > 0)
            timer_->start(schedule_.period);
        return;
    }
    // Sooner after a failure (no network yet at log-in, a service down for
    // a moment), later and later while it lasts, never later than usual.
    const int doublings = std::min(failedInARow_++, 20);
    timer_->start(std::min(schedule_.firstRetry * (std::chrono::milliseconds::rep{1} << doublings), schedule_.period));
}

void Watch::networkChanged()
{
    // Changes come in bursts (a link, then an address, then a route): one
    // check once they have settled, when the new network is likelier to
    // carry it.
    if (!settle_->isActive())
        burst_.start();
    const auto left = schedule_.settleAtMost - std::chrono::milliseconds(burst_.elapsed());
    settle_->start(std::clamp(left, std::chrono::milliseconds(0), schedule_.settle));
}

void Watch::checkAfterNetworkChange()
{
    if (lookup_->running()) {
        checkAgain_ = true;
        return;
    }
    refresh();
}

void Watch::settingsChanged()
{
    status_->setMailSetUp(settings_->saved());
    attemptDue();
}

void Watch::attemptDue()
{
    // A lookup under way ends in a check of its own.
    if (lookup_->running() || !notifier_->noticeDue())
        return;
    notifier_->attemptDue([this] { return noticeSettings(); });
}

void Watch::setTokenSource(std::unique_ptr<AccountTokenSource> tokens)
{
    if (tokens_)
        tokens_->disconnect(this);
    tokens_ = std::move(tokens);
    // Queued, as the password source is: a renewal may end inside the very
    // call that asked for the token.
    if (tokens_)
        connect(tokens_.get(), &AccountTokenSource::changed, this, &Watch::attemptDue, Qt::QueuedConnection);
}
