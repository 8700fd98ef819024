#pragma once

#include "smtp/EmailMessage.h"
#include "smtp/Failure.h"
#include "smtp/Protection.h"
#include "smtp/ServerAddress.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Sends the queued messages through one SMTP connection. SendMail only
// starts the work; the outcome arrives as signals on the event loop.
//
// Every SendMail ends in exactly one MailSent (the queue is worked
// through) or one Error (the attempt failed; smtp::Failure says why: the
// server could not be reached, the connection broke or went silent for the
// no-reply timeout, TLS could not be set up, the server answered 4xx "try
// again later", or a setting cannot be sent). A message stays queued until
// the server accepts it (MessageSent) or refuses it with 5xx (ServerError);
// a recipient refused with 5xx is reported by RecipientRefused and the
// message still goes to the others, and counts as sent when at least one
// accepted it.
class SMTPSocket : public QObject {
    Q_OBJECT
public:
    explicit SMTPSocket(QObject* parent = nullptr);
    ~SMTPSocket() override;

    // The server. With Port 0, Address is the server field as the user
    // typed it ("host", "host:port", "[IPv6]:port", a bare IPv6 address;
    // see smtp::parseServerField), 25 when it names no port. With any other
    // Port, Address is the host alone. The port decides the encryption:
    // 465 TLS from the first byte, 25 STARTTLS when offered, any other
    // STARTTLS or nothing. A field that cannot be used ends SendMail with
    // Error of kind InvalidSetting.
    //
    // On port 25 without a user name or token nothing secret rides on the
    // connection: STARTTLS is still taken when offered, a certificate that
    // cannot be verified still gives an encrypted session, and a handshake
    // that fails altogether is followed by a new connection in the clear
    // (see protection()). Everywhere else the certificate must be valid
    // for the server's name.
    QString Address;
    int Port = 0;
    QString Username;
    QString Password;
    // Set for an account: its access token, with which the client signs in
    // as Username through XOAUTH2, only inside TLS and only to a server
    // that offers XOAUTH2 (Error of kind NoEncryption or AccountNotOffered
    // otherwise, AccountRefused when the server refuses the token).
    // Password is then never sent, and no message goes out unsigned.
    std::optional<QString> AccessToken;
    QList<EmailMessagePtr> Messages;

    // While a connection is open this opens no second one: messages added
    // meanwhile go out on it, or on a new one right after it closes.
    void SendMail();
    // True from SendMail until the connection is closed.
    bool isConnected() const;

    // How the last message sent crossed the network; read it when
    // MessageSent fires.
    smtp::Protection protection() const { return protection_; }

    // How long the client waits for a connection or a complete reply
    // before it gives up with Error. 60 s unless a test shortens it.
    void setNoReplyTimeout(int milliseconds);

    // Where the Date line takes the time from; local time by default.
    void setClock(std::function<QDateTime()> clock);

    // The host and port SendMail would connect to, from Address and Port.
    smtp::ServerAddress serverAddress() const;

    // Test-only: certificate authorities trusted for TLS besides the
    // system's. Affects connections started afterwards.
    static void setExtraCaCertificatesForTesting(const QList<QSslCertificate>& certificates);
    // Test-only: local test servers listen on ports the system picks; this
    // gives them the encryption rules of a real port (nullopt: by port).
    static void setSecurityForTesting(std::optional<smtp::Security> security);

signals:
    void ConnectionEstablished(const QString& greeting);
    void MessageSent(EmailMessagePtr message);
    void MailSent();
    void Error(const smtp::Failure& failure);
    void ServerError(int code, const QString& reply, EmailMessagePtr message);
    void RecipientRefused(const QString& address, int code, const QString& reply, EmailMessagePtr message);
    // The connection is closed and no other follows: isConnected() is false
    // from here, and the next SendMail opens a new one.
    void Disconnected();

private:
    class Connection;
    void startConnection(const std::optional<QString>& tlsFailed = std::nullopt);
    // tlsFailed: the handshake failed on a connection that may go on in
    // the clear; a new one follows at once, without STARTTLS.
    void connectionClosed(bool sendAgain, const std::optional<QString>& tlsFailed);

    std::unique_ptr<Connection> connection_;
    smtp::Protection protection_;
    bool sendAgain_ = false;
    int noReplyTimeout_ = 60000;
    std::function<QDateTime()> clock_;
};

Q_DECLARE_METATYPE(EmailMessagePtr)
