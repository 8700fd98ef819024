#include "smtp/SMTPSocket.h"

#include "smtp/MessageData.h"
#include "smtp/SmtpDialogue.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <optional>

namespace {

QList<QSslCertificate>& extraCaCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

std::optional<smtp::Security>& securityOverride()
{
    static std::optional<smtp::Security> security;
    return security;
}

QString localAddressLiteral(const QHostAddress& local)
{
    bool isIPv4 = false;
    const quint32 v4 = local.toIPv4Address(&isIPv4);
    if (isIPv4)
        return smtp::addressLiteral(QHostAddress(v4).toString(), false);
    return smtp::addressLiteral(local.toString(), true);
}

} // namespace

// One connection and the dialogue held on it. It lives from SendMail until
// the socket is closed, and reports the dialogue's events as the owner's
// signals.
class SMTPSocket::Connection : public QObject, public smtp::Dialogue::Events {
public:
    Connection(SMTPSocket& owner, const std::optional<QString>& tlsFailed)
        : owner_(owner)
        , tlsFailed_(tlsFailed)
    {
        socket_ = new QSslSocket(this);
        // Bounds what a single read can pull in; the reader bounds the rest.
        socket_->setReadBufferSize(smtp::Dialogue::MaxReadSize);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { lost(failure(smtp::Failure::Kind::Timeout)); });
        QObject::connect(socket_, &QSslSocket::connected, this, [this] { connected(); });
        QObject::connect(socket_, &QSslSocket::readyRead, this, [this] { readReplies(); });
        QObject::connect(socket_, &QSslSocket::encrypted, this, [this] {
            timer_.start(owner_.noReplyTimeout_);
            handshaking_ = false;
            dialogue_->tlsEstablished();
            // What was decrypted with the handshake (the greeting, on an
            // implicit TLS port) waited for this.
            if (socket_->bytesAvailable() > 0)
                readReplies();
        });
        QObject::connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            QStringList reasons;
            for (const QSslError& error : errors)
                reasons << error.errorString();
            if (dialogue_ && dialogue_->opportunistic()) {
                // Encrypted all the same: better than the clear text the
                // message would otherwise cross the network in.
                unverified_ = reasons.join(QLatin1String("; "));
                socket_->ignoreSslErrors();
                return;
            }
            certificateErrors_ << reasons;
        });
        QObject::connect(socket_, &QSslSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { lost(socketFailure(error)); });
        QObject::connect(
            socket_, &QSslSocket::disconnected, this, [this] { lost(failure(smtp::Failure::Kind::ConnectionLost)); });
    }

    ~Connection() override
    {
        // Closing the socket below must not call back into a dying owner.
        socket_->disconnect(this);
    }

    void start()
    {
        using Kind = smtp::Failure::Kind;
        const smtp::ServerAddress server = owner_.serverAddress();
        if (!server.valid()) {
            failed(failure(Kind::InvalidSetting, server.error));
            return finish();
        }
        security_ = securityOverride().value_or(smtp::securityForPort(server.port));
        if (security_ == smtp::Security::Implicit && !QSslSocket::supportsSsl()) {
            smtp::Failure noTls = failure(Kind::NoEncryption, QStringLiteral("no TLS support on this machine"));
            noTls.cause = smtp::Failure::Cause::NoTlsHere;
            failed(noTls);
            return finish();
        }
        if (!extraCaCertificates().isEmpty()) {
            QSslConfiguration configuration = socket_->sslConfiguration();
            configuration.addCaCertificates(extraCaCertificates());
            socket_->setSslConfiguration(configuration);
        }
        timer_.start(owner_.noReplyTimeout_);
        if (security_ == smtp::Security::Implicit) {
            handshaking_ = true;
            socket_->connectToHostEncrypted(server.host, server.port);
        } else {
            socket_->connectToHost(server.host, server.port);
        }
    }

private:
    void connected()
    {
        // Each command goes out in one write; small segments would otherwise
        // wait for delayed acknowledgements.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        smtp::Dialogue::Settings settings;
        settings.username = owner_.Username;
        settings.password = owner_.Password;
        settings.accessToken = owner_.AccessToken;
        settings.addressLiteral = localAddressLiteral(socket_->localAddress());
        settings.tlsAvailable = QSslSocket::supportsSsl();
        settings.clock = owner_.clock_;
        settings.security = security_;
        settings.peerIsLoopback = socket_->peerAddress().isLoopback();
        settings.tlsFailed = tlsFailed_;
        dialogue_.emplace(owner_.Messages, *this, std::move(settings));
        timer_.start(owner_.noReplyTimeout_);
    }

    void readReplies()
    {
        // A slot that spins an event loop must not run the dialogue twice
        // at once; what arrives meanwhile is read by the loop below.
        if (reading_ || closing_ || !dialogue_)
            return;
        reading_ = true;
        while (!closing_ && !handshaking_ && socket_->bytesAvailable() > 0) {
            const smtp::Dialogue::Step step = dialogue_->receive(socket_->readAll());
            if (step.replied)
                timer_.start(owner_.noReplyTimeout_);
            if (step.next == smtp::Dialogue::Next::StartTls) {
                socket_->readAll();
                handshaking_ = true;
                socket_->startClientEncryption();
            } else if (step.next == smtp::Dialogue::Next::Close) {
                close();
                break;
            }
        }
        reading_ = false;
    }

    smtp::Failure failure(smtp::Failure::Kind kind, const QString& detail = {}) const
    {
        smtp::Failure out;
        out.kind = kind;
        out.detail = detail;
        return out;
    }

    // Qt's socket errors in our terms, decided here and nowhere else.
    smtp::Failure socketFailure(QAbstractSocket::SocketError error) const
    {
        using Kind = smtp::Failure::Kind;
        const QString detail = socket_->errorString();
        if (!certificateErrors_.isEmpty())
            return failure(Kind::CertificateInvalid, certificateErrors_.join(QLatin1String("; ")));
        switch (error) {
        case QAbstractSocket::HostNotFoundError:
            return failure(Kind::HostNotFound, detail);
        case QAbstractSocket::ConnectionRefusedError:
            return failure(Kind::ConnectionRefused, detail);
        case QAbstractSocket::SocketTimeoutError:
            return failure(Kind::Timeout, detail);
        case QAbstractSocket::SslHandshakeFailedError: {
            smtp::Failure handshake = failure(Kind::ConnectionLost, detail);
            handshake.cause = smtp::Failure::Cause::TlsHandshake;
            return handshake;
        }
        default:
            return failure(Kind::ConnectionLost, detail);
        }
    }

    // The connection broke, went silent, or the peer is no SMTP server.
    void lost(const smtp::Failure& why)
    {
        if (closing_)
            return;
        // Nothing secret rides on this connection, and the message still
        // waits in the queue: a new connection takes it in the clear, as it
        // would go to a server that offers no TLS. Only once.
        if (handshaking_ && dialogue_ && dialogue_->opportunistic() && !tlsFailed_) {
            clearRetry_ = why.detail.isEmpty() ? QStringLiteral("no reply during the TLS handshake") : why.detail;
            return finish();
        }
        if (dialogue_)
            dialogue_->connectionLost(why);
        else
            failed(why);
        finish();
    }

    // Lets the last command (QUIT) reach the server, then closes.
    void close()
    {
        timer_.start(owner_.noReplyTimeout_);
        socket_->disconnectFromHost();
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            finish();
    }

    void finish()
    {
        if (closing_)
            return;
        closing_ = true;
        timer_.stop();
        socket_->abort();
        owner_.connectionClosed(!failed_, clearRetry_);
    }

    smtp::Protection protection() const
    {
        using Kind = smtp::Protection::Kind;
        if (dialogue_->encrypted())
            return {unverified_.isEmpty() ? Kind::Verified : Kind::Unverified, unverified_};
        if (const std::optional<QString> why = dialogue_->clearAfterTls())
            return {Kind::ClearAfterTlsFailure, *why};
        return {Kind::Clear, QString()};
    }

    // smtp::Dialogue::Events
    void send(const QByteArray& bytes) override { socket_->write(bytes); }
    void connectionEstablished(const QString& greeting) override { emit owner_.ConnectionEstablished(greeting); }
    void messageSent(const EmailMessagePtr& message) override
    {
        owner_.protection_ = protection();
        emit owner_.MessageSent(message);
    }
    void mailSent() override { emit owner_.MailSent(); }
    void serverError(int code, const QString& reply, const EmailMessagePtr& message) override
    {
        emit owner_.ServerError(code, reply, message);
    }
    void recipientRefused(
        const QString& address, int code, const QString& reply, const EmailMessagePtr& message) override
    {
        emit owner_.RecipientRefused(address, code, reply, message);
    }
    void failed(const smtp::Failure& failure) override
    {
        if (failed_)
            return;
        failed_ = true;
        smtp::Failure named = failure;
        named.host = owner_.Address;
        emit owner_.Error(named);
    }

    SMTPSocket& owner_;
    QSslSocket* socket_ = nullptr;
    QTimer timer_;
    std::optional<smtp::Dialogue> dialogue_;
    bool reading_ = false;
    bool handshaking_ = false;
    smtp::Security security_ = smtp::Security::Opportunistic;
    QStringList certificateErrors_;
    // Why the certificate could not be verified, where that was let pass.
    QString unverified_;
    // The handshake of the connection before this one failed.
    std::optional<QString> tlsFailed_;
    // This one's failed: a new connection follows in the clear.
    std::optional<QString> clearRetry_;
    bool closing_ = false;
    bool failed_ = false;
};

SMTPSocket::SMTPSocket(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<EmailMessagePtr>("EmailMessagePtr");
    qRegisterMetaType<smtp::Failure>();
}

SMTPSocket::~SMTPSocket() = default;

void SMTPSocket::SendMail()
{
    if (connection_) {
        sendAgain_ = true;
        return;
    }
    startConnection();
}

bool SMTPSocket::isConnected() const { return connection_ != nullptr; }

void SMTPSocket::setNoReplyTimeout(int milliseconds) { noReplyTimeout_ = milliseconds; }

void SMTPSocket::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

void SMTPSocket::setExtraCaCertificatesForTesting(const QList<QSslCertificate>& certificates)
{
    extraCaCertificates() = certificates;
}

void SMTPSocket::setSecurityForTesting(std::optional<smtp::Security> security) { securityOverride() = security; }

smtp::ServerAddress SMTPSocket::serverAddress() const
{
    if (Port == 0)
        return smtp::parseServerField(Address);
    smtp::ServerAddress out;
    out.host = Address.trimmed();
    if (out.host.startsWith(QLatin1Char('[')) && out.host.endsWith(QLatin1Char(']')))
        out.host = out.host.mid(1, out.host.size() - 2);
    if (Port < 0 || Port > 65535)
        out.error = QStringLiteral("invalid port %1").arg(Port);
    else if (out.host.isEmpty())
        out.error = QStringLiteral("no server name");
    else
        out.port = quint16(Port);
    return out;
}

void SMTPSocket::startConnection(const std::optional<QString>& tlsFailed)
{
    sendAgain_ = false;
    connection_ = std::make_unique<Connection>(*this, tlsFailed);
    // Started from the event loop, so that no signal can fire inside
    // SendMail even when the connection fails at once.
    QMetaObject::invokeMethod(
        connection_.get(), [this] { connection_->start(); }, Qt::QueuedConnection);
}

void SMTPSocket::connectionClosed(bool sendAgain, const std::optional<QString>& tlsFailed)
{
    // The connection is inside one of its own slots: let it unwind first.
    connection_.release()->deleteLater();
    if (tlsFailed)
        return startConnection(tlsFailed);
    if (sendAgain && sendAgain_ && !Messages.isEmpty())
        startConnection();
    sendAgain_ = false;
    if (!connection_)
        emit Disconnected();
}
