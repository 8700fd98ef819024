#pragma once

#include "ipwatch/NotificationChannel.h"
#include "smtp/EmailMessage.h"

class SMTPSocket;

// Notices as e-mail through an SMTP socket owned by someone else (the main
// window's Socket1). A notice that could not go out stays in the socket's
// queue until the next send() replaces it; a notice of the same address
// replaces it with the same Message-ID, so every attempt is one message.
// An account's token goes only to a server of its provider
// (MailSettings::tokenMayGoTo); a send elsewhere is kept, and nothing is
// connected to.
class SmtpChannel : public NotificationChannel {
    Q_OBJECT
public:
    explicit SmtpChannel(SMTPSocket* socket, QObject* parent = nullptr);

    void send(const QString& address, const MailSettings& settings) override;
    bool busy() const override;
    void discardKept() override;

    // Tests reach a local server on this port whatever the server field
    // says; 0 restores the field's own port.
    static void setPortForTesting(int port);

private:
    SMTPSocket* socket_;
    // The last notice handed to the socket until a server accepts it or it
    // is discarded, refused or not: its Message-ID goes to the next notice
    // of the same address.
    EmailMessagePtr kept_;
};
