#include "ipwatch/SmtpChannel.h"

#include "ipwatch/NotificationMessage.h"
#include "ipwatch/OutcomeMessage.h"
#include "smtp/MessageData.h"
#include "smtp/SMTPSocket.h"

namespace {

int& portOverride()
{
    static int port = 0;
    return port;
}
} // namespace

void SmtpChannel::setPortForTesting(int port) { portOverride() = port; }

SmtpChannel::SmtpChannel(SMTPSocket* socket, QObject* parent)
    : NotificationChannel(parent)
    , socket_(socket)
{
    connect(socket_, &SMTPSocket::MessageSent, this, [this](const EmailMessagePtr& message) {
        if (message == kept_)
            kept_.reset();
        emit delivered(message->BodyPlainText, protectionMessage(socket_->protection()));
    });
    connect(socket_, &SMTPSocket::MailSent, this, &SmtpChannel::finished);
    connect(socket_, &SMTPSocket::Error, this, [this](const smtp::Failure& failure) {
        emit kept(failureMessage(failure));
        emit finished();
    });
    connect(
        socket_, &SMTPSocket::RecipientRefused, this, [this](const QString& recipient, int code, const QString& reply) {
            emit recipientRefused(recipient, code, reply);
        });
    connect(socket_, &SMTPSocket::ServerError, this,
        [this](int code, const QString& reply, const EmailMessagePtr& message) {
            emit refused(message ? message->BodyPlainText : QString(), code, reply);
        });
}

void SmtpChannel::send(const QString& address, const MailSettings& settings)
{
    // The last word before the socket: whoever asks checks first (the
    // notifier and a test message see it in reasonNotToSend), and a token
    // still never goes to a server of another provider.
    if (settings.signIn != SignIn::Password && !settings.tokenMayGoTo(settings.server)) {
        QMetaObject::invokeMethod(
            this,
            [this, why = reasonNotToSend(settings)] {
                emit kept(why);
                emit finished();
            },
            Qt::QueuedConnection);
        return;
    }
    // The field may name a port ("host:587"); without one it is 25.
    socket_->Address = settings.server;
    socket_->Port = portOverride();
    socket_->Username = settings.username;
    // An account's token and the password never travel together: the
    // account signs in with XOAUTH2 alone.
    if (settings.signIn == SignIn::Password) {
        socket_->Password = settings.password.value_or(QString());
        socket_->AccessToken.reset();
    } else {
        socket_->Password.clear();
        socket_->AccessToken = settings.password.value_or(QString());
    }
    // A retry of a kept notice is the same message to its receiver, who
    // can then tell it from a new notice (RFC 5322 section 3.6.4): it keeps
    // its Message-ID while taking the settings as they are now. A new
    // address is a new message.
    const EmailMessagePtr message = notificationMessage(address, settings);
    message->MessageId
        = kept_ && kept_->BodyPlainText == address ? kept_->MessageId : smtp::newMessageId(message->FromAddress);
    kept_ = message;
    socket_->Messages.clear();
    socket_->Messages.append(message);
    socket_->SendMail();
}

bool SmtpChannel::busy() const { return socket_->isConnected(); }

void SmtpChannel::discardKept()
{
    if (!busy()) {
        socket_->Messages.clear();
        kept_.reset();
    }
}
