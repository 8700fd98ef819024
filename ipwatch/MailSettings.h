#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The mail settings a message is sent with: the saved ones for a notice, a
// window's fields for a test. A plain value: whoever holds one holds a copy.
struct MailSettings {
    QString server;
    QString username;
    // nullopt while the password cannot be read (a locked or unreachable
    // credential store): unknown, which is not the same as empty.
    std::optional<QString> password;
    QString sender;
    QString subject;
    QString recipient;
    QString copyRecipient;
    // False while the server, the sender or the recipient is still empty
    // (a built-in example counts as empty): nobody chose where the notice
    // would go, or whom it comes from.
    bool setUp = true;
    // Why the password is unknown, in words for the user; empty otherwise.
    QString passwordProblem;
    // Why the saved settings could not be read, in words for the user;
    // empty when they were.
    QString unreadable;

    // The recipient and the copy recipient, trimmed, the empty ones left out.
    QStringList recipients() const;
    // The same as "recipient, copy recipient".
    QString recipientsText() const;
};
