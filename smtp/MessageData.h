#pragma once

#include "smtp/EmailMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Pure text helpers of the SMTP client: no I/O, no clock, no locale.
namespace smtp {

// CR, LF and TAB become spaces, so a field can never start a new header
// line or a new SMTP command; the other control characters (C0 and DEL)
// are dropped: no server or mail program expects them in a header or a
// command.
QString singleLine(const QString& text);

// `text` as RFC 2047 encoded words in UTF-8 ("=?UTF-8?B?...?="), each at
// most 75 characters and never splitting a character, folded onto
// continuation lines (CR LF space) between words.
QString encodedWords(const QString& text);

// A header value ready for the wire: ASCII stays as it is; non-ASCII
// becomes encoded words. In an address header (From, To, CC) only the
// display name is encoded, never the address in "<" and ">".
QString headerValue(const QString& name, const QString& value);

// A new "<random.time@domain>": the domain of the sender's address, or
// failing that this machine's host name.
QString newMessageId(const QString& fromField);

// The address put in "<" and ">" for MAIL FROM and RCPT TO: trimmed, and
// when it holds a "<", only the text up to the next ">" (RFC 5321 section 4.1.2
// has no room for display names). An empty address gives "<>".
QString envelopeAddress(const QString& field);

// The RCPT TO addresses of a message: To, CC, then BCC, each entry split at
// commas and put in envelope form; entries that leave an empty address are
// skipped, since "RCPT TO: <>" is refused by every server.
QStringList envelopeRecipients(const EmailMessage& message);

// The Date header value (RFC 5322 section 3.3) in English whatever the
// user's locale, with the offset of `when` as sign and four digits:
// "Tue, 5 Mar 2024 09:07:03 +0100".
QString dateValue(const QDateTime& when);

// Makes every line end CR LF, doubles a leading "." on each line
// (RFC 5321 section 4.5.2) and appends the closing "." line.
QByteArray dotStuffed(const QByteArray& text);

// The body holds more than ASCII: as it is, it needs a server that takes
// 8-bit data (8BITMIME, RFC 6152).
bool hasEightBitBody(const EmailMessage& message);

// Lines of text as quoted-printable (RFC 2045 section 6.7): what is not
// printable ASCII becomes "=XX", white space at a line's end too, and a
// line longer than 76 characters is cut with soft line breaks. Line ends
// (CR LF, a lone CR or LF) stay line ends, written as LF.
QByteArray quotedPrintable(const QByteArray& text);

enum class BodyTransfer {
    // A body of more than ASCII goes as it is, as 8bit.
    EightBit,
    // A body of more than ASCII goes as quoted-printable.
    SevenBit,
};

// The whole DATA payload for `message`, dated `when`, ready for one write.
// A header whose value is empty or blank (no copy recipient, no subject,
// the Message-ID while the message has none) is left out.
QByteArray messageData(
    const EmailMessage& message, const QDateTime& when, BodyTransfer transfer = BodyTransfer::EightBit);

// "[127.0.0.1]" or "[IPv6:::1]" (RFC 5321 section 4.1.3).
QString addressLiteral(const QString& localAddress, bool isIPv6);

} // namespace smtp
