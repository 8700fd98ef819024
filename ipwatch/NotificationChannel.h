#pragma once

#include "ipwatch/MailSettings.h"
#include "ipwatch/OutcomeMessage.h"

#include <QObject>
#include <QString>

// A way of telling the user that the address changed. The change notifier
// decides when and with which settings; a channel only delivers and reports
// each outcome as a signal. Another way of telling the user is another
// subclass.
class NotificationChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts delivering a notice of `address` and returns at once; the
    // outcome arrives later as signals, never from inside this call. A
    // notice kept from an earlier attempt is replaced: only the latest
    // address matters.
    virtual void send(const QString& address, const MailSettings& settings) = 0;
    // True from send() until the attempt has ended.
    virtual bool busy() const = 0;
    // Forgets a notice kept from an earlier attempt.
    virtual void discardKept() = 0;

signals:
    // A server accepted the notice of `address`; `note` says how it crossed
    // the network when the user should know (protectionMessage()).
    void delivered(const QString& address, const OutcomeMessage& note);
    // The notice could not go out now (network, a temporary refusal);
    // why says so, in words for the user.
    void kept(const OutcomeMessage& why);
    // The server refused the notice of `address`; reply is its answer,
    // exactly as received.
    void refused(const QString& address, int code, const QString& reply);
    // One recipient was refused; the others may still get the notice.
    void recipientRefused(const QString& recipient, int code, const QString& reply);
    // The attempt has ended, whatever its outcome.
    void finished();
};
