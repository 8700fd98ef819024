#include "ipwatch/SmtpChannel.h"

#include "ipwatch/NotificationMessage.h"
#include "smtp/MessageData.h"
#include "smtp/SMTPSocket.h"

namespace {

// Why a notice could not go out, in words a user understands.
QString describe(const smtp::Failure& failure)
{
    using Kind = smtp::Failure::Kind;
    using Cause = smtp::Failure::Cause;
    switch (failure.kind) {
    case Kind::HostNotFound:
        return QStringLiteral("no se encuentra el servidor %1").arg(failure.host);
    case Kind::ConnectionRefused:
        return QStringLiteral("el servidor no acepta la conexión");
    case Kind::Timeout:
        return QStringLiteral("el servidor no responde");
    case Kind::ConnectionLost:
        return QStringLiteral("se cortó la conexión con el servidor");
    case Kind::CertificateInvalid:
        return QStringLiteral("el certificado del servidor no es válido para %1").arg(failure.host);
    case Kind::NoEncryption:
        switch (failure.cause) {
        case Cause::PortNeedsTls:
            return QStringLiteral("el servidor no ofrece cifrado, y este puerto no se usa sin él");
        case Cause::TlsRefused:
            return QStringLiteral("el servidor rechazó el cifrado (%1)").arg(failure.code);
        case Cause::NoTlsHere:
            return QStringLiteral("este equipo no tiene cifrado TLS, y la conexión lo necesita");
        case Cause::TokenNeedsTls:
            return QStringLiteral("el servidor no ofrece cifrado, y el acceso con la cuenta no se usa sin él");
        case Cause::PasswordNeedsTls:
        case Cause::None:
            break;
        }
        return QStringLiteral("el servidor no ofrece cifrado, y la contraseña no se envía sin él");
    case Kind::TemporaryRefusal:
        if (failure.cause == Cause::TlsRefused)
            return QStringLiteral("el servidor rechazó el cifrado por ahora (%1)").arg(failure.code);
        return failure.code == 421 ? QStringLiteral("el servidor está ocupado (421)")
                                   : QStringLiteral("el servidor pide que se intente más tarde (%1)").arg(failure.code);
    case Kind::NotSmtp:
        return QStringLiteral("el servidor no responde como un servidor de correo");
    case Kind::InvalidSetting:
        return QStringLiteral("un ajuste del correo no se puede usar tal como está (%1)").arg(failure.detail);
    case Kind::AccountRefused:
        return QStringLiteral("el acceso con la cuenta fue rechazado (%1); vuelve a iniciar sesión con la cuenta en "
                              "Edición → Preferencias")
            .arg(failure.code);
    case Kind::AccountNotOffered:
        return QStringLiteral("el servidor %1 no admite el acceso con una cuenta (XOAUTH2)").arg(failure.host);
    }
    return QStringLiteral("no se pudo entregar al servidor de correo");
}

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
        emit delivered(message->BodyPlainText);
    });
    connect(socket_, &SMTPSocket::MailSent, this, &SmtpChannel::finished);
    connect(socket_, &SMTPSocket::Error, this, [this](const smtp::Failure& failure) {
        emit kept(describe(failure));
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
    message->MessageId = kept_ && kept_->BodyPlainText == address ? kept_->MessageId
                                                                  : smtp::newMessageId(message->FromAddress);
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
