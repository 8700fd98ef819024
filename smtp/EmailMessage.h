#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

// Extra header lines of a message, written after the standard ones in the
// order they were appended.
class EmailHeaders {
public:
    void AppendHeader(const QString& name, const QString& value);
    const QList<QPair<QString, QString>>& items() const { return items_; }

private:
    QList<QPair<QString, QString>> items_;
};

class EmailMessage {
public:
    QString FromAddress;
    QString Subject;
    QString BodyPlainText;
    EmailHeaders Headers;
    // "<...@...>". A message that has none when it first goes out gets a new
    // unique one then, which stays with this object only: whoever retries a
    // message with a new object (as the notice channel does) carries the
    // Message-ID over, or the receiver sees a new message.
    QString MessageId;

    // Each call adds one recipient; commas are removed so that the text
    // names a single address in the To/CC header.
    void AddRecipient(const QString& address);
    void AddCCRecipient(const QString& address);
    void AddBCCRecipient(const QString& address);

    const QStringList& recipients() const { return to_; }
    const QStringList& ccRecipients() const { return cc_; }
    const QStringList& bccRecipients() const { return bcc_; }

private:
    QStringList to_;
    QStringList cc_;
    QStringList bcc_;
};

using EmailMessagePtr = std::shared_ptr<EmailMessage>;
