/*
 * Each call builds a new shared message; both recipient fields are handed on even when blank,
 * without the filtering that MailSettings::recipients() does.
 */
#include "ipwatch/NotificationMessage.h"

EmailMessagePtr notificationMessage(const QString& address, const MailSettings& settings)
{
    auto message = std::make_shared<EmailMessage>();
    message->FromAddress = settings.sender;
    message->Subject = settings.subject;
    message->BodyPlainText = address;
    message->Headers.AppendHeader(QStringLiteral("X-Mailer"), QStringLiteral("Orvik SMTP"));
    message->AddRecipient(settings.recipient.trimmed());
    message->AddCCRecipient(settings.copyRecipient.trimmed());
    return message;
}
