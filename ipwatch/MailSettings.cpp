#include "ipwatch/MailSettings.h"

QStringList MailSettings::recipients() const
{
    QStringList out;
    for (const QString& address : {recipient.trimmed(), copyRecipient.trimmed()})
        if (!address.isEmpty())
            out << address;
    return out;
}

QString MailSettings::recipientsText() const { return recipients().join(QLatin1String(", ")); }
