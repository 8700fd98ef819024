#pragma once

#include <QString>

// The mail settings a notice is sent with, as the user has them at the moment
// of sending (saved or not). A plain value: whoever holds one holds a copy.
struct MailSettings {
    QString server;
    QString username;
    QString password;
    QString sender;
    QString subject;
    QString recipient;
    QString copyRecipient;
};
