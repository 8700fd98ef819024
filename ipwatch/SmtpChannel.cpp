#include "ipwatch/SmtpChannel.h"

#include "ipwatch/NotificationMessage.h"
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
    connect(socket_, &SMTPSocket::MessageSent, this,
        [this](const EmailMessagePtr& message) { emit delivered(message->BodyPlainText); });
    connect(socket_, &SMTPSocket::MailSent, this, &SmtpChannel::finished);
    connect(socket_, &SMTPSocket::Error, this, [this] {
        emit kept(QStringLiteral("no se pudo entregar al servidor de correo"));
        emit finished();
    });
    connect(socket_, &SMTPSocket::ServerError, this,
        [this](int code, const QString& reply, const EmailMessagePtr& message) {
            emit refused(message ? message->BodyPlainText : QString(), code, reply);
        });
}

void SmtpChannel::send(const QString& address, const MailSettings& settings)
{
    socket_->Address = settings.server;
    socket_->Port = portOverride() ? portOverride() : 25;
    socket_->Username = settings.username;
    socket_->Password = settings.password.value_or(QString());
    socket_->Messages.clear();
    socket_->Messages.append(notificationMessage(address, settings));
    socket_->SendMail();
}

bool SmtpChannel::busy() const { return socket_->isConnected(); }

void SmtpChannel::discardKept()
{
    if (!busy())
        socket_->Messages.clear();
}
