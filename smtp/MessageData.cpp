#include "smtp/MessageData.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace smtp {

namespace {

bool keptInLine(QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7f; }

} // namespace

QString singleLine(const QString& text)
{
    // Nearly every value is fine as it is: share it rather than copy it.
    if (std::all_of(text.begin(), text.end(), keptInLine))
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\t')
            out.append(QLatin1Char(' '));
        else if (keptInLine(c))
            out.append(c);
    }
    return out;
}

namespace {

bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

QString encodedWords(const QString& text)
{
    // 75 characters less "=?UTF-8?B?" and "?=" leave 63 for Base64: 15
    // groups of four, 45 bytes of text.
    constexpr qsizetype MaxBytes = 45;
    QStringList words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character and stays in one word.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        i += length - 1;
        if (chunk.size() + bytes.size() > MaxBytes) {
            words << QLatin1String("=?UTF-8?B?") + QLatin1String(chunk.toBase64()) + QLatin1String("?=");
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words << QLatin1String("=?UTF-8?B?") + QLatin1String(chunk.toBase64()) + QLatin1String("?=");
    // RFC 5322 section 2.2.3: folding puts a line end before white space;
    // RFC 2047 section 6.2: white space between encoded words is dropped.
    return words.join(QLatin1String("\r\n "));
}

QString headerValue(const QString& name, const QString& value)
{
    const QString text = singleLine(value);
    if (isAscii(text))
        return text;
    const bool addresses = name.compare(QLatin1String("From"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("To"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("CC"), Qt::CaseInsensitive) == 0;
    if (!addresses)
        return encodedWords(text);
    QStringList out;
    for (const QString& entry : text.split(QLatin1String(", "))) {
        const qsizetype open = entry.indexOf(QLatin1Char('<'));
        QString display = open < 0 ? QString() : entry.left(open).trimmed();
        if (display.size() >= 2 && display.startsWith(QLatin1Char('"')) && display.endsWith(QLatin1Char('"')))
            display = display.mid(1, display.size() - 2);
        // RFC 2047 section 5: an encoded word may stand for a display
        // name, never for any part of an address.
        if (display.isEmpty() || isAscii(display))
            out << entry;
        else
            out << encodedWords(display) + QLatin1Char(' ') + entry.mid(open).trimmed();
    }
    return out.join(QLatin1String(", "));
}

QString newMessageId(const QString& fromField)
{
    QString address = envelopeAddress(fromField);
    address = address.mid(1, address.size() - 2);
    QString domain = address.section(QLatin1Char('@'), -1);
    if (!address.contains(QLatin1Char('@')) || domain.isEmpty())
        domain = QSysInfo::machineHostName();
    // The IDNA conversion costs more than the rest of the message: only
    // a name that needs it goes through it.
    domain = isAscii(domain) ? domain.toLower() : QString::fromLatin1(QUrl::toAce(domain));
    domain.removeIf([](QChar c) {
        return !(
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' || c == u'-');
    });
    if (domain.isEmpty())
        domain = QStringLiteral("localhost");
    const quint64 random = QRandomGenerator::system()->generate64();
    return QStringLiteral("<%1.%2@%3>")
        .arg(QString::number(random, 36), QString::number(QDateTime::currentMSecsSinceEpoch(), 36), domain);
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
    const char* line = text.constData();
    const char* const end = line + text.size();
    // A line at a time: the message is copied in a few pieces, not a
    // character at a time.
    while (line < end) {
        const char* const lineEnd = std::find_if(line, end, [](char c) { return c == '\r' || c == '\n'; });
        if (*line == '.')
            out.append('.');
        out.append(line, lineEnd - line);
        out.append("\r\n");
        if (lineEnd == end)
            break;
        // A CR LF pair is one line end; a lone CR or LF is one too.
        line = lineEnd + (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n' ? 2 : 1);
    }
    out.append(".\r\n");
    return out;
}

bool hasEightBitBody(const EmailMessage& message) { return !isAscii(message.BodyPlainText); }

QByteArray quotedPrintable(const QByteArray& text)
{
    static const char hex[] = "0123456789ABCDEF";
    constexpr qsizetype MaxLine = 76;
    QByteArray out;
    out.reserve(text.size() * 3 / 2);
    qsizetype at = 0;
    while (at <= text.size()) {
        qsizetype end = at;
        while (end < text.size() && text.at(end) != '\r' && text.at(end) != '\n')
            ++end;
        qsizetype column = 0;
        for (qsizetype i = at; i < end; ++i) {
            const auto byte = static_cast<unsigned char>(text.at(i));
            const bool last = i + 1 == end;
            // Spaces and tabs at a line's end may be lost on the way.
            const bool literal = (byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last);
            const char encoded[] = {'=', hex[byte >> 4], hex[byte & 15]};
            const QByteArray piece = literal ? QByteArray(1, char(byte)) : QByteArray(encoded, 3);
            // A soft line break is "=" at the end of a line that goes on.
            if (column + piece.size() > (last ? MaxLine : MaxLine - 1)) {
                out.append("=\n");
                column = 0;
            }
            out.append(piece);
            column += piece.size();
        }
        if (end == text.size())
            break;
        out.append('\n');
        at = end + (text.at(end) == '\r' && end + 1 < text.size() && text.at(end + 1) == '\n' ? 2 : 1);
        if (at == text.size())
            break;
    }
    return out;
}

QByteArray messageData(const EmailMessage& message, const QDateTime& when, BodyTransfer transfer)
{
    QString text;
    // A header line without a value ("CC: " with no copy recipient) is
    // not allowed (RFC 5322 section 3.6: an address list holds at least
    // one address), and says nothing: such a header is left out.
    const auto header = [&text](const QString& name, const QString& value) {
        const QString line = singleLine(name).trimmed();
        if (line.isEmpty() || singleLine(value).trimmed().isEmpty())
            return;
        text += line + QLatin1String(": ") + headerValue(name, value) + QLatin1String("\r\n");
    };
    header(QStringLiteral("Date"), dateValue(when));
    header(QStringLiteral("Subject"), message.Subject);
    header(QStringLiteral("From"), message.FromAddress);
    const auto addresses = [](const QStringList& entries) {
        QStringList given;
        for (const QString& entry : entries)
            if (!singleLine(entry).trimmed().isEmpty())
                given << entry;
        return given.join(QLatin1String(", "));
    };
    header(QStringLiteral("To"), addresses(message.recipients()));
    header(QStringLiteral("CC"), addresses(message.ccRecipients()));
    for (const auto& [name, value] : message.Headers.items())
        header(name, value);
    const bool ascii = isAscii(message.BodyPlainText);
    const bool quoted = !ascii && transfer == BodyTransfer::SevenBit;
    if (!message.BodyPlainText.isEmpty()) {
        header(QStringLiteral("Content-type"), QStringLiteral("text/plain; charset=UTF-8"));
        // The body goes as it is where it can: 8bit (RFC 2045 section 2.8)
        // tells the reader that it holds more than ASCII, in lines short
        // enough.
        header(QStringLiteral("Content-transfer-encoding"),
            ascii        ? QStringLiteral("7bit")
                : quoted ? QStringLiteral("quoted-printable")
                         : QStringLiteral("8bit"));
    }
    if (!message.MessageId.isEmpty())
        header(QStringLiteral("Message-ID"), message.MessageId);
    header(QStringLiteral("MIME-Version"), QStringLiteral("1.0"));
    text += QLatin1String("\r\n");
    if (quoted)
        return dotStuffed(text.toUtf8() + quotedPrintable(message.BodyPlainText.toUtf8()));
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
