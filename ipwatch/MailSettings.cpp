#include "ipwatch/MailSettings.h"

#include <QStringList>

QString MailSettings::recipientsText() const
{
    QStringList out;
    for (const QString& address : {recipient.trimmed(), copyRecipient.trimmed()})
        if (!address.isEmpty())
            out << address;
    return out.join(QLatin1String(", "));
}
