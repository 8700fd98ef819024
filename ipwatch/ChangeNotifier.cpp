#include "ipwatch/ChangeNotifier.h"

#include "ipwatch/LookupOutcome.h"
#include "ipwatch/NoticeReasons.h"
#include "ipwatch/NotificationChannel.h"

ChangeNotifier::ChangeNotifier(std::unique_ptr<NotificationChannel> channel, QObject* parent)
    : QObject(parent)
    , channel_(std::move(channel))
{
    connect(channel_.get(), &NotificationChannel::delivered, this, [this](const QString& address) {
        // Only an accepted notice counts: until then every check tries again.
        lastAddress_ = address;
        emit sent(address, sendingTo_);
    });
    connect(channel_.get(), &NotificationChannel::kept, this,
        [this](const QString& reason) { emit kept(sendingAddress_, reason); });
    connect(channel_.get(), &NotificationChannel::refused, this, &ChangeNotifier::refused);
    connect(channel_.get(), &NotificationChannel::recipientRefused, this, &ChangeNotifier::recipientRefused);
    connect(channel_.get(), &NotificationChannel::finished, this, &ChangeNotifier::sendFinished);
}

ChangeNotifier::~ChangeNotifier() = default;

void ChangeNotifier::setLastAddress(const QString& address)
{
    lastAddress_ = address;
    lastSeen_ = address;
}

bool ChangeNotifier::check(const QString& lookupOutput, const SettingsSource& settings)
{
    return check(singleAnswerOutcome(QString(), lookupOutput), settings);
}

bool ChangeNotifier::check(const LookupOutcome& outcome, const SettingsSource& settings)
{
    if (!outcome.address) {
        // An error page or a silent service says nothing about the address:
        // mailing it would be a wrong notice, and forgetting the last one
        // would send the unchanged address again once the service is back.
        emit checkFailed(outcome.problem, outcome.output);
        return false;
    }
    const bool changed = *outcome.address != lastSeen_;
    lastSeen_ = *outcome.address;
    emit checked(lastSeen_, changed, outcome.sourceText());
    return attemptDue(settings);
}

bool ChangeNotifier::attemptDue(const SettingsSource& settings)
{
    if (lastSeen_.isEmpty())
        return false;
    const QString current = lastSeen_;
    if (current == lastAddress_) {
        // Back at the address last notified: a notice of one in between
        // that never went out is no longer news.
        channel_->discardKept();
        return false;
    }
    // One attempt at a time; a check during it finds out next time.
    if (channel_->busy())
        return false;

    const MailSettings mail = settings();
    if (const QString reason = reasonNotToSend(mail); !reason.isEmpty()) {
        emit notAttempted(current, reason);
        return false;
    }
    sendingAddress_ = current;
    sendingTo_ = mail.recipientsText();
    channel_->send(current, mail);
    emit sendStarted(current, sendingTo_);
    return true;
}
