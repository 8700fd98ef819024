#pragma once

#include "smtp/EmailMessage.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

// Sends the queued messages through one SMTP connection. SendMail only
// starts the work; the outcome arrives as signals on the event loop.
//
// Every SendMail ends in MailSent (the queue is worked through) or Error
// (the server could not be reached, the connection broke or went silent
// for the no-reply timeout, or TLS could not be set up); a message stays
// queued until the server accepts it (MessageSent) or refuses it
// (ServerError).
class SMTPSocket : public QObject {
    Q_OBJECT
public:
    explicit SMTPSocket(QObject* parent = nullptr);
    ~SMTPSocket() override;

    QString Address;
    int Port = 0; // 0 means 25
    QString Username;
    QString Password;
    QList<EmailMessagePtr> Messages;

    // While a connection is open this opens no second one: messages added
    // meanwhile go out on it, or on a new one right after it closes.
    void SendMail();
    // True from SendMail until the connection is closed.
    bool isConnected() const;

    // How long the client waits for a connection or a complete reply
    // before it gives up with Error. 60 s unless a test shortens it.
    void setNoReplyTimeout(int milliseconds);

    // Where the Date line takes the time from; local time by default.
    void setClock(std::function<QDateTime()> clock);

    // Test-only: certificate authorities trusted for STARTTLS besides the
    // system's. Affects connections started afterwards.
    static void setExtraCaCertificatesForTesting(const QList<QSslCertificate>& certificates);

signals:
    void ConnectionEstablished(const QString& greeting);
    void MessageSent(EmailMessagePtr message);
    void MailSent();
    void Error();
    void ServerError(int code, const QString& reply, EmailMessagePtr message);

private:
    class Connection;
    void startConnection();
    void connectionClosed(bool sendAgain);

    std::unique_ptr<Connection> connection_;
    bool sendAgain_ = false;
    int noReplyTimeout_ = 60000;
    std::function<QDateTime()> clock_;
};

Q_DECLARE_METATYPE(EmailMessagePtr)
