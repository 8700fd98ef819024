#include "ipwatch/ChangeNotifier.h"

#include "ipwatch/LookupOutcome.h"
#include "ipwatch/OutcomeMessage.h"
#include "ipwatch/NotificationChannel.h"
#include "ipwatch/PublicAddress.h"
#include "smtp/MessageData.h"

#include <QCryptographicHash>

ChangeNotifier::ChangeNotifier(std::unique_ptr<NotificationChannel> channel, QObject* parent)
    : QObject(parent)
    , channel_(std::move(channel))
{
    connect(channel_.get(), &NotificationChannel::delivered, this,
        [this](const QString& address, const OutcomeMessage& note) {
            // Only an accepted notice counts: until then every check tries again.
            lastAddress_ = address;
            waiting_.reset();
            QStringList accepted;
            for (const QString& recipient : sendingTo_)
                if (!refusedTo_.contains(smtp::envelopeAddress(recipient).mid(1).chopped(1)))
                    accepted << recipient;
            emit sent(address, accepted.join(QLatin1String(", ")), note);
        });
    connect(channel_.get(), &NotificationChannel::kept, this, [this](const OutcomeMessage& why) {
        if (why.wait != OutcomeMessage::Wait::SignInAgain)
            return emit kept(sendingAddress_, why);
        // An account's token refused by the server: once renewed at once,
        // the notice goes with the new token.
        if (tokenRefused_ && tokenRefused_()) {
            OutcomeMessage renewing = why;
            renewing.wait = OutcomeMessage::Wait::NextCheck;
            renewing.nextStep = QStringLiteral("Se está renovando el acceso con la cuenta; el aviso se enviará en cuanto llegue.");
            renewing.offersPreferences = false;
            return emit kept(sendingAddress_, renewing);
        }
        // The same token would be refused again; a renewal when it runs
        // out, or a new sign-in, may not be.
        waiting_ = Refusal{true, sendingAddress_, sendingLogin_, why, {}};
        emit kept(sendingAddress_, why);
    });
    connect(channel_.get(), &NotificationChannel::refused, this,
        [this](const QString& address, int code, const QString& reply) {
            if (code >= 500 && code < 600) {
                const bool login = isLoginRefusal(code);
                waiting_
                    = Refusal{login, address, login ? sendingLogin_ : sendingMessage_, refusalMessage(code, reply), {}};
            }
            emit refused(address, code, reply);
        });
    connect(channel_.get(), &NotificationChannel::recipientRefused, this,
        [this](const QString& recipient, int code, const QString& reply) {
            refusedTo_ << recipient;
            emit recipientRefused(recipient, code, reply);
        });
    connect(channel_.get(), &NotificationChannel::finished, this, &ChangeNotifier::sendFinished);
}

ChangeNotifier::~ChangeNotifier() = default;

QByteArray ChangeNotifier::loginDigest(const MailSettings& mail)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {mail.server.trimmed(), mail.username, mail.password.value_or(QString())}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return hash.result();
}

QByteArray ChangeNotifier::messageDigest(const MailSettings& mail)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(loginDigest(mail));
    for (const QString& part : {mail.sender, mail.subject, mail.recipient, mail.copyRecipient}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return hash.result();
}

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
    if (waiting_) {
        const bool unchanged = waiting_->login
            ? waiting_->settings == loginDigest(mail)
            : waiting_->settings == messageDigest(mail) && waiting_->address == current;
        if (unchanged) {
            // The refusal already said that nothing more is tried; a new
            // address is news of its own, not mailed for the same reason.
            if (current != waiting_->address && current != waiting_->saidOf) {
                waiting_->saidOf = current;
                emit stillWaiting(current, waiting_->why);
            }
            return false;
        }
        waiting_.reset();
    }
    // The token source reports the renewed token; the notice goes then.
    if (mail.credentialPending)
        return false;
    if (const OutcomeMessage why = reasonNotToSend(mail); !why.isEmpty()) {
        // Asked again by every source that changed (the settings, the
        // password) and every check: the same reason is one event.
        const QString said = current + u'\n' + why.oneLine() + u'\n' + why.nextStep;
        if (said != notAttemptedSaid_) {
            notAttemptedSaid_ = said;
            emit notAttempted(current, why);
        }
        return false;
    }
    notAttemptedSaid_.clear();
    sendingAddress_ = current;
    sendingTo_ = mail.recipients();
    refusedTo_.clear();
    sendingLogin_ = loginDigest(mail);
    sendingMessage_ = messageDigest(mail);
    channel_->send(current, mail);
    emit sendStarted(current, mail.recipientsText());
    return true;
}
