#include "smtp/MessageData.h"

#include <QTimeZone>

#include <cstdlib>

namespace smtp {

QString singleLine(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

QString envelopeAddress(const QString& field)
{
    QString address = singleLine(field).trimmed();
    const qsizetype open = address.indexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = address.indexOf(QLatin1Char('>'), open + 1);
        address = close < 0 ? address.mid(open + 1) : address.mid(open + 1, close - open - 1);
    }
    return QLatin1Char('<') + address + QLatin1Char('>');
}

QStringList envelopeRecipients(const EmailMessage& message)
{
    QStringList out;
    for (const QStringList* list : {&message.recipients(), &message.ccRecipients(), &message.bccRecipients()}) {
        for (const QString& entry : *list) {
            for (const QString& part : entry.split(QLatin1Char(','))) {
                const QString address = envelopeAddress(part);
                if (address != QLatin1String("<>"))
                    out.append(address);
            }
        }
    }
    return out;
}

QString dateValue(const QDateTime& when)
{
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = when.date();
    const QTime time = when.time();
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QString::asprintf("%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", days[date.dayOfWeek() - 1], date.day(),
        months[date.month() - 1], date.year(), time.hour(), time.minute(), time.second(), offset < 0 ? '-' : '+',
        minutes / 60, minutes % 60);
}

QByteArray dotStuffed(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\r' || c == '\n') {
            // A CR LF pair is one line end; a lone CR or LF is one too.
            if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
                ++i;
            out.append("\r\n");
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out.append('.');
        out.append(c);
        lineStart = false;
    }
    if (!lineStart)
        out.append("\r\n");
    out.append(".\r\n");
    return out;
}

QByteArray messageData(const EmailMessage& message, const QDateTime& when)
{
    QString text;
    const auto header = [&text](const QString& name, const QString& value) {
        text += singleLine(name) + QLatin1String(": ") + singleLine(value) + QLatin1String("\r\n");
    };
    header(QStringLiteral("Date"), dateValue(when));
    header(QStringLiteral("Subject"), message.Subject);
    header(QStringLiteral("From"), message.FromAddress);
    header(QStringLiteral("To"), message.recipients().join(QLatin1String(", ")));
    header(QStringLiteral("CC"), message.ccRecipients().join(QLatin1String(", ")));
    for (const auto& [name, value] : message.Headers.items())
        header(name, value);
    if (!message.BodyPlainText.isEmpty()) {
        header(QStringLiteral("Content-type"), QStringLiteral("text/plain;"));
        header(QStringLiteral("Content-transfer-encoding"), QStringLiteral("7bit"));
    }
    text += QLatin1String("\r\n");
    text += message.BodyPlainText;
    return dotStuffed(text.toUtf8());
}

QString addressLiteral(const QString& localAddress, bool isIPv6)
{
    QString address = localAddress;
    // A scope suffix ("%eth0") has no place in an address literal.
    const qsizetype scope = address.indexOf(QLatin1Char('%'));
    if (scope >= 0)
        address.truncate(scope);
    return isIPv6 ? QLatin1String("[IPv6:") + address + QLatin1Char(']')
                  : QLatin1Char('[') + address + QLatin1Char(']');
}

} // namespace smtp
