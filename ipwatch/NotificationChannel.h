#pragma once

#include "ipwatch/MailSettings.h"

#include <QObject>
#include <QString>

// A way of telling the user that the address changed. The change notifier
// decides when; a channel only delivers, keeps what could not go out, and
// reports each outcome as a signal. Another way of telling the user is
// another subclass.
class NotificationChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts delivering a notice of `address` and returns at once; the
    // outcome arrives later as signals, never from inside this call.
    virtual void send(const QString& address, const MailSettings& settings) = 0;
    // Starts delivering again what an earlier attempt had to keep, with
    // the settings it was given then. False when nothing is kept or an
    // attempt is already under way.
    virtual bool retryKept() = 0;

signals:
    // A server accepted the notice of `address`.
    void delivered(const QString& address);
    // The notice could not go out now and is kept for a later attempt.
    void kept(const QString& reason);
    // The server refused the notice of `address`; reply is its answer,
    // exactly as received.
    void refused(const QString& address, int code, const QString& reply);
    // Everything due has been worked through (delivered or refused).
    void finished();
};
