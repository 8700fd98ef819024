#pragma once

#include "ipwatch/NotificationChannel.h"

class SMTPSocket;

// Notices as e-mail through an SMTP socket owned by someone else (the main
// window's Socket1). A notice that could not go out stays in the socket's
// queue until the next send() replaces it.
class SmtpChannel : public NotificationChannel {
    Q_OBJECT
public:
    explicit SmtpChannel(SMTPSocket* socket, QObject* parent = nullptr);

    void send(const QString& address, const MailSettings& settings) override;
    bool busy() const override;
    void discardKept() override;

    // Users always send on port 25; tests reach a local server elsewhere.
    static void setPortForTesting(int port);

private:
    SMTPSocket* socket_;
};
