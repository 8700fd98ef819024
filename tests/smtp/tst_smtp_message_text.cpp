// The pure parts of the SMTP client: message data, envelope addresses,
// the Date line, reply framing, the server field and its port's
// encryption, what tells refusals apart, and the authentication lines.

#include "smtp/MessageData.h"
#include "smtp/Refusal.h"
#include "smtp/ServerAddress.h"
#include "smtp/SmtpDialogue.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimeZone>
#include <QtTest>

namespace {

// The offset counts seconds east of UTC, so west is negative: -5 * 3600 gives -0500. A fixed
// offset keeps the expected texts free of the machine's own time zone and of daylight saving.
QDateTime at(int y, int mo, int d, int h, int mi, int s, int offsetSeconds)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(offsetSeconds));
}

// Records what the dialogue would write and report.
class Recorder : public smtp::Dialogue::Events {
public:
    // One entry per send() call, in order. The tests read last() as the newest command, so two
    // commands joined in one call would show up as a single entry.
    QList<QByteArray> sent;
    // Callbacks become short texts in the order they arrive, which lets a test compare the last
    // one or count one kind. Reply texts and messages are not kept.
    QStringList events;
    void send(const QByteArray& bytes) override { sent << bytes; }
    void connectionEstablished(const QString&) override { events << QStringLiteral("established"); }
    void messageSent(const EmailMessagePtr&) override { events << QStringLiteral("sent"); }
    void mailSent() override { events << QStringLiteral("mailsent"); }
    void serverError(int code, const QString&, const EmailMessagePtr&) override
    {
        events << QStringLiteral("servererror %1").arg(code);
    }
    void recipientRefused(const QString& address, int code, const QString&, const EmailMessagePtr&) override
    {
        events << QStringLiteral("refused %1 %2").arg(address).arg(code);
    }
    // The event text says only that it failed. The failure itself is kept beside it, so that
    // overlongCommandLine() can check its kind.
    void failed(const smtp::Failure& failure) override
    {
        events << QStringLiteral("failed");
        lastFailure = failure;
    }
    smtp::Failure lastFailure;
};

// Feeds one or more whole replies, and notes a request for TLS as an event.
void receive(smtp::Dialogue& dialogue, Recorder& recorder, const QByteArray& replies)
{
    // Only the request for TLS is looked at in the result. No handshake takes place here, so the
    // next reply fed goes straight to the dialogue while it still waits for one; the row "reply
    // during TLS handshake" depends on that.
    if (dialogue.receive(replies).next == smtp::Dialogue::Next::StartTls)
        recorder.events << QStringLiteral("starttls");
}

} // namespace

// Qt Test runs each private slot as a test. A slot named like another plus _data fills a table
// first, and the test then runs once per row. QFETCH finds a column by its name and needs exactly
// the type given to addColumn, so both slots must change together.
class TestSmtpMessageText : public QObject {
    Q_OBJECT

private slots:
    // The rows fix how one address field becomes the path in angle brackets: text in brackets wins
    // over the rest, blanks around it go, and the result has its own brackets even when the field
    // had none or never closed them.
    void envelopeAddress_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "a@example.org"
                               << "<a@example.org>";
        QTest::newRow("spaces around") << "  a@example.org \t"
                                       << "<a@example.org>";
        QTest::newRow("display name") << "Ana Pérez <a@example.org>"
                                      << "<a@example.org>";
        QTest::newRow("first brackets win") << "x <a@example.org> <b@example.org>"
                                            << "<a@example.org>";
        QTest::newRow("unclosed bracket") << "Ana <a@example.org"
                                          << "<a@example.org>";
        // An empty field still yields a path, "<>", which SMTP uses for a null sender. Recipients
        // follow another rule: envelopeRecipients_data() expects blank ones to vanish.
        QTest::newRow("empty is the null path") << ""
                                                << "<>";
        // CR and LF each turn into one blank, hence the two blanks before RSET. Left in place,
        // they would end the command line and the server would read RSET as a command of its own.
        QTest::newRow("line break cannot add a command") << "a@example.org\r\nRSET"
                                                         << "<a@example.org  RSET>";
    }

    void envelopeAddress()
    {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QCOMPARE(smtp::envelopeAddress(field), expected);
    }

    void envelopeRecipients_data()
    {
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QStringList>("cc");
        QTest::addColumn<QStringList>("bcc");
        QTest::addColumn<QStringList>("expected");
        // BCC addresses belong in the envelope, since the server delivers by it. The rows of
        // messageData_data() show the other half: the header never names them.
        QTest::newRow("To, CC, BCC in that order")
            << QStringList{"t@x.org"} << QStringList{"Copy <c@x.org>"} << QStringList{"b@x.org"}
            << QStringList{"<t@x.org>", "<c@x.org>", "<b@x.org>"};
        QTest::newRow("comma removed: one run-together address")
            << QStringList{"a@x.org, b@x.org"} << QStringList{} << QStringList{} << QStringList{"<a@x.org b@x.org>"};
        QTest::newRow("empty fields give no recipient")
            << QStringList{""} << QStringList{"  "} << QStringList{} << QStringList{};
        QTest::newRow("several calls, several recipients") << QStringList{"a@x.org", "b@x.org"} << QStringList{""}
                                                           << QStringList{} << QStringList{"<a@x.org>", "<b@x.org>"};
    }

    // The lists go in through the message's own Add methods, one call per entry, so the test
    // covers how the message stores its recipients as well as how they are read back.
    void envelopeRecipients()
    {
        QFETCH(QStringList, to);
        QFETCH(QStringList, cc);
        QFETCH(QStringList, bcc);
        QFETCH(QStringList, expected);
        EmailMessage message;
        for (const QString& a : to)
            message.AddRecipient(a);
        for (const QString& a : cc)
            message.AddCCRecipient(a);
        for (const QString& a : bcc)
            message.AddBCCRecipient(a);
        QCOMPARE(smtp::envelopeRecipients(message), expected);
    }

    // The day of the month has no leading zero while hours, minutes and seconds have two digits: 5
    // March at 9:07:03 gives "5 Mar 2024 09:07:03".
    void dateValue_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one hour east") << at(2024, 3, 5, 9, 7, 3, 3600) << "Tue, 5 Mar 2024 09:07:03 +0100";
        QTest::newRow("UTC") << at(2023, 12, 31, 23, 59, 59, 0) << "Sun, 31 Dec 2023 23:59:59 +0000";
        QTest::newRow("five hours west") << at(2024, 1, 1, 0, 0, 0, -5 * 3600) << "Mon, 1 Jan 2024 00:00:00 -0500";
        // 5 * 3600 + 1800 is 19800 seconds, or 330 minutes: 5 hours and 30 minutes, written +0530.
        // The last two digits are minutes, not a fraction of an hour.
        QTest::newRow("half hour east") << at(2024, 6, 15, 12, 30, 0, 5 * 3600 + 1800)
                                        << "Sat, 15 Jun 2024 12:30:00 +0530";
        // -12600 seconds is three and a half hours west. The sign has to come off before hours and
        // minutes are split; dividing with rounding down would give 4 hours instead of -0330.
        QTest::newRow("half hour west") << at(2024, 2, 29, 18, 5, 9, -(3 * 3600 + 1800))
                                        << "Thu, 29 Feb 2024 18:05:09 -0330";
        QTest::newRow("quarter hours") << at(2024, 9, 4, 7, 8, 9, 5 * 3600 + 2700) << "Wed, 4 Sep 2024 07:08:09 +0545";
    }

    void dateValue()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, expected);
        QCOMPARE(smtp::dateValue(when), expected);
    }

    // English names whatever the user's language.
    void dateValueIgnoresLocale()
    {
        // A default-constructed QLocale copies the current default, which is what has to be put
        // back below.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        const QString date = smtp::dateValue(at(2024, 8, 7, 1, 2, 3, 7200));
        // The old default returns before the first check. A failing QCOMPARE leaves the function
        // at once, and the Spanish default would then stay on for the tests that follow.
        QLocale::setDefault(saved);
        QCOMPARE(date, QStringLiteral("Wed, 7 Aug 2024 01:02:03 +0200"));
        // The current time in the machine's own zone has no fixed text to compare with, so only
        // its shape is checked: English names, a day of one or two digits and a signed offset of
        // four digits.
        QVERIFY(QRegularExpression(QStringLiteral(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{1,2} )"
                                                  R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                                  R"(\d{4} \d\d:\d\d:\d\d [+-]\d{4}$)"))
                    .match(smtp::dateValue(QDateTime::currentDateTime()))
                    .hasMatch());
    }

    void dotStuffed_data()
    {
        // Byte columns need an explicit QByteArray in each row, because Qt Test stores a plain
        // string literal as a QString and the types would no longer match.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        // No text means no line before the final dot, not an empty one. messageData() for an empty
        // body therefore ends with the header's blank line and the dot alone.
        QTest::newRow("empty") << QByteArray() << QByteArray(".\r\n");
        // The closing dot counts only on a line of its own, so a last line without an end gets CR
        // LF first. A text that already ends in CR LF gets no second one, as the next row shows.
        QTest::newRow("no line end") << QByteArray("a") << QByteArray("a\r\n.\r\n");
        QTest::newRow("CR LF kept") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n.\r\n");
        QTest::newRow("lone LF and CR") << QByteArray("a\nb\rc") << QByteArray("a\r\nb\r\nc\r\n.\r\n");
        // The first CR stands alone and ends "a"; the CR LF after it is one further line end. That
        // makes one empty line between a and b, not two.
        QTest::newRow("CR before CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb\r\n.\r\n");
        // A dot at the start of a line gets a second one, which the receiver takes off again.
        // Without it the line holding only "." would end the message early. The dot inside "b.c"
        // is left alone.
        QTest::newRow("leading dots doubled")
            << QByteArray(".a\n.\n..\nb.c") << QByteArray("..a\r\n..\r\n...\r\nb.c\r\n.\r\n");
        QTest::newRow("empty lines kept") << QByteArray("a\n\n\nb") << QByteArray("a\r\n\r\n\r\nb\r\n.\r\n");
    }

    void dotStuffed()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(smtp::dotStuffed(text), expected);
    }

    // Each row gives the complete bytes after DATA, so the order of the header lines is part of
    // the check: a header moved, added or renamed means changing each expected text here.
    void messageData_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("transfer");
        QTest::addColumn<QByteArray>("expected");
        // The enum travels through an int column and is cast back where the test calls
        // messageData().
        const int eightBit = int(smtp::BodyTransfer::EightBit);
        const QByteArray date = "Date: Tue, 5 Mar 2024 09:07:03 +0100\r\n";
        const QByteArray mime = "Message-ID: <1@x.org>\r\nMIME-Version: 1.0\r\n";
        // The blank before the display name survives, hence two blanks after "From:". The body is
        // pure ASCII, so it is labelled 7bit although 8-bit transfer is allowed.
        QTest::newRow("notification") << " Lunetra <f@x.org>"
                                      << "Tu IP"
                                      << "203.0.113.7"
                                      << "t@x.org" << eightBit
                                      << date
                + "Subject: Tu IP\r\nFrom:  Lunetra <f@x.org>\r\nTo: t@x.org\r\nCC: c@x.org\r\n"
                  "X-Mailer: Orvik SMTP\r\nContent-type: text/plain; charset=UTF-8\r\n"
                  "Content-transfer-encoding: 7bit\r\n"
                + mime + "\r\n203.0.113.7\r\n.\r\n";
        // A subject of one blank counts as empty, like the empty sender and recipient. An empty
        // body also drops both Content lines. The CC line stays because the test adds that address
        // in each row.
        QTest::newRow("empty fields and body: no line for them")
            << ""
            << " "
            << ""
            << "" << eightBit << date + "CC: c@x.org\r\nX-Mailer: Orvik SMTP\r\n" + mime + "\r\n.\r\n";
        // RFC 2047: headers stay ASCII; the address itself is never encoded.
        QTest::newRow("UTF-8: encoded words in headers, 8bit body") << "Ana Pérez <f@x.org>"
                                                                    << "Dirección cambió ✓"
                                                                    << "línea\n.punto"
                                                                    << "\"José\" <t@x.org>" << eightBit
                                                                    << date
                + "Subject: =?UTF-8?B?RGlyZWNjacOzbiBjYW1iacOzIOKckw==?=\r\n"
                  "From: =?UTF-8?B?QW5hIFDDqXJleg==?= <f@x.org>\r\nTo: =?UTF-8?B?Sm9zw6k=?= <t@x.org>\r\n"
                  "CC: c@x.org\r\nX-Mailer: Orvik SMTP\r\n"
                  "Content-type: text/plain; charset=UTF-8\r\nContent-transfer-encoding: 8bit\r\n"
                + mime + "\r\n" + QString::fromUtf8("línea\r\n..punto\r\n.\r\n").toUtf8();
        // Encoded words may replace a display name but not an address, so a bare non-ASCII address
        // goes out as raw UTF-8. The label of the body looks at the body alone: "b" is still 7bit.
        QTest::newRow("non-ASCII address alone is left as it is")
            << "josé@x.org"
            << "a"
            << "b"
            << "t@x.org" << eightBit
            << date + QString::fromUtf8("Subject: a\r\nFrom: josé@x.org\r\n").toUtf8()
                + "To: t@x.org\r\nCC: c@x.org\r\nX-Mailer: Orvik SMTP\r\n"
                  "Content-type: text/plain; charset=UTF-8\r\nContent-transfer-encoding: 7bit\r\n"
                + mime + "\r\nb\r\n.\r\n";
        // Each CR, LF or tab becomes one blank, so CR LF in the sender leaves two and the lone CR
        // in the recipient leaves one. NUL, escape and DEL disappear, which turns the subject's
        // tail into "1[2J !". QStringLiteral is needed for that subject: a plain literal would
        // stop at the NUL.
        QTest::newRow("line breaks and control characters in fields cannot add headers")
            << "f@x.org\r\nBcc: e@x.org" << QStringLiteral("hi\nX-Evil: 1\u0000\u001b[2J\u007f\t!") << "b"
            << "t@x.org\rBcc: e@x.org" << eightBit
            << date
                + "Subject: hi X-Evil: 1[2J !\r\nFrom: f@x.org  Bcc: e@x.org\r\nTo: t@x.org Bcc: e@x.org\r\n"
                  "CC: c@x.org\r\nX-Mailer: Orvik SMTP\r\nContent-type: text/plain; charset=UTF-8\r\n"
                  "Content-transfer-encoding: 7bit\r\n"
                + mime + "\r\nb\r\n.\r\n";
        // RFC 6152: a server that takes no 8-bit data gets the body in 7 bits.
        QTest::newRow("8-bit body in 7 bits: quoted-printable") << "f@x.org"
                                                                << "a"
                                                                << "línea\n.punto"
                                                                << "t@x.org" << int(smtp::BodyTransfer::SevenBit)
                                                                << date
                + "Subject: a\r\nFrom: f@x.org\r\nTo: t@x.org\r\nCC: c@x.org\r\nX-Mailer: Orvik SMTP\r\n"
                  "Content-type: text/plain; charset=UTF-8\r\nContent-transfer-encoding: quoted-printable\r\n"
                + mime + "\r\nl=C3=ADnea\r\n..punto\r\n.\r\n";
        // Quoted-printable is used only when the body needs it. For ASCII the bytes and the label
        // are the same as with 8-bit transfer.
        QTest::newRow("ASCII body in 7 bits: as it is") << "f@x.org"
                                                        << "a"
                                                        << "b"
                                                        << "t@x.org" << int(smtp::BodyTransfer::SevenBit)
                                                        << date
                + "Subject: a\r\nFrom: f@x.org\r\nTo: t@x.org\r\nCC: c@x.org\r\nX-Mailer: Orvik SMTP\r\n"
                  "Content-type: text/plain; charset=UTF-8\r\nContent-transfer-encoding: 7bit\r\n"
                + mime + "\r\nb\r\n.\r\n";
    }

    void messageData()
    {
        QFETCH(QString, from);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, to);
        QFETCH(int, transfer);
        QFETCH(QByteArray, expected);
        EmailMessage message;
        message.FromAddress = from;
        message.Subject = subject;
        message.BodyPlainText = body;
        // A fixed id, like the fixed time in the call below, makes the output repeatable down to
        // the byte.
        message.MessageId = QStringLiteral("<1@x.org>");
        message.Headers.AppendHeader(QStringLiteral("X-Mailer"), QStringLiteral("Orvik SMTP"));
        message.AddRecipient(to);
        message.AddCCRecipient(QStringLiteral("c@x.org"));
        // Each row has this hidden recipient and no expected text holds it. As the whole output is
        // compared, a BCC address that leaks into the header fails all of them.
        message.AddBCCRecipient(QStringLiteral("hidden@x.org"));
        // One hour east of UTC matches the "+0100" in the Date line that the rows share.
        QCOMPARE(smtp::messageData(message, at(2024, 3, 5, 9, 7, 3, 3600), smtp::BodyTransfer(transfer)), expected);
    }

    // RFC 2045 section 6.7: lines of at most 76 characters, nothing but
    // printable ASCII, no white space at a line's end; decoding gives the
    // text back.
    void quotedPrintable_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ASCII as it is") << QByteArray("a b\tc") << QByteArray("a b\tc");
        // The equals sign starts an escape, so it must itself be escaped as =3D. Other bytes
        // outside printable ASCII follow one by one: ñ is C3 B1 in UTF-8 and becomes =C3=B1.
        QTest::newRow("equals sign and UTF-8") << QString::fromUtf8("1=ñ").toUtf8() << QByteArray("1=3D=C3=B1");
        // A blank or tab is escaped only as the last character of a line, where mail systems may
        // strip it. The end of the text counts too, hence the final "c=20". Inside a line both
        // stay as they are.
        QTest::newRow("white space at a line's end") << QByteArray("a \r\nb\t\nc ") << QByteArray("a=20\nb=09\nc=20");
        // CR LF, a lone CR and a lone LF each come out as one LF. The encoder leaves CR LF to a
        // later step: the quoted-printable row of messageData_data() has full line ends again.
        QTest::newRow("line ends kept, empty lines too") << QByteArray("a\r\n\rb\n") << QByteArray("a\n\nb\n");
        // The "=" of a soft break counts toward the 76 characters, so only 75 of the 80 fit on the
        // first line and 5 go on the next.
        QTest::newRow("long line: soft breaks")
            << QByteArray(80, 'x') << QByteArray(75, 'x') + "=\n" + QByteArray(5, 'x');
        // No soft break follows the last character, so a line may use the full 76 here.
        QTest::newRow("76 characters fit") << QByteArray(76, 'x') << QByteArray(76, 'x');
        // After 74 characters the escape =C3 would reach column 77. The break comes before it, and
        // the first line is 75 long with its "=".
        QTest::newRow("an escape is never split")
            << QByteArray(74, 'x') + "\xc3\xb1" << QByteArray(74, 'x') + "=\n=C3=B1";
    }

    void quotedPrintable()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        const QByteArray encoded = smtp::quotedPrintable(text);
        QCOMPARE(encoded, expected);
        // Splitting at LF takes the line ends out of the count. The limits are tested again on
        // each line, so a wrong expected text in a row cannot hide a breach.
        for (const QByteArray& line : encoded.split('\n')) {
            QVERIFY(line.size() <= 76);
            QVERIFY(!line.endsWith(' ') && !line.endsWith('\t'));
            // A tab is allowed, but after the check above only inside a line. A byte above 126
            // fails whether char is signed or not: it is either negative or too large.
            for (const char c : line)
                QVERIFY(c == '\t' || (c >= 32 && c <= 126));
        }
    }

    // Whatever the fields hold, no header line goes out without a value:
    // every combination of empty, blank and filled fields, recipients and
    // headers of its own, with and without a Message-ID.
    void noHeaderLineWithoutAValue()
    {
        // Besides a null and a blank text, the list holds some that become empty only after
        // cleaning: tab with CR LF, and a lone control character. A check for empty made before
        // the cleaning would miss those.
        const QStringList values{QString(), QStringLiteral(" "), QStringLiteral("\t\r\n"), QStringLiteral("\u0001"),
            QStringLiteral("a@x.org"), QStringLiteral("Ána <a@x.org>"), QStringLiteral("Nueva IP")};
        // The fixed seed gives the same 2000 messages on each run, so a failure can be repeated.
        QRandomGenerator random(24);
        const auto any = [&] { return values.at(random.bounded(values.size())); };
        for (int i = 0; i < 2000; ++i) {
            EmailMessage message;
            message.FromAddress = any();
            message.Subject = any();
            message.BodyPlainText = random.bounded(2) ? any() : QString();
            if (random.bounded(2))
                message.MessageId = QStringLiteral("<1@x.org>");
            // Zero to two extra headers. Three times in four the name is X-Mailer; otherwise it is
            // drawn from the same values, so blank names and names with control characters or
            // blanks occur too.
            for (int n = random.bounded(3); n > 0; --n)
                message.Headers.AppendHeader(random.bounded(4) ? QStringLiteral("X-Mailer") : any(), any());
            for (int n = random.bounded(3); n > 0; --n)
                message.AddRecipient(any());
            for (int n = random.bounded(3); n > 0; --n)
                message.AddCCRecipient(any());
            const QByteArray data = smtp::messageData(message, at(2024, 3, 5, 9, 7, 3, 3600));
            // The first blank line ends the header. The body is cut off here, since its lines need
            // no colon.
            const QByteArray head = data.left(data.indexOf("\r\n\r\n"));
            // Folded lines (RFC 5322 section 2.2.3) go on the header above.
            for (const QByteArray& line : head.split('\n')) {
                // The cut above took the CR LF of the last header line, so that one has no CR to
                // remove while the others do.
                const QByteArray text = line.chopped(line.endsWith('\r') ? 1 : 0);
                if (text.startsWith(' '))
                    continue;
                // The position must be above zero, so a line that starts with ": " has no name and
                // fails as well. On failure the whole message is printed.
                const qsizetype colon = text.indexOf(": ");
                QVERIFY2(colon > 0 && !text.mid(colon + 2).trimmed().isEmpty(), data.constData());
                if (text.startsWith("To: ") || text.startsWith("CC: "))
                    for (const QByteArray& address : text.mid(colon + 2).split(','))
                        QVERIFY2(!address.trimmed().isEmpty(), data.constData());
            }
        }
    }

    // Long values: several words of at most 75 characters, folded, each
    // decoding to whole characters, together giving back the text.
    void encodedWords_data()
    {
        // A word of 75 characters has 12 for its frame, leaving 63; base64 comes in fours, so 60
        // characters or 45 bytes fit. That is 22 two-byte characters, 15 three-byte ones or 11
        // four-byte ones. The 100 ñ make 200 bytes and need at least five words, and the other
        // rows are longer than 45 bytes too.
        QTest::addColumn<QString>("text");
        QTest::newRow("two-byte characters") << QString(100, QChar(u'ñ'));
        QTest::newRow("three-byte characters, odd length") << QString(61, QChar(u'€'));
        // Each of these is also two QChars in a QString, so cutting the text between QChars can
        // break a character before it is even turned into UTF-8.
        QTest::newRow("four-byte characters") << QString::fromUtf8("😀").repeated(30);
        QTest::newRow("mixed") << QStringLiteral("Dirección IP de casa (Málaga) ").repeated(4);
    }

    void encodedWords()
    {
        QFETCH(QString, text);
        const QString folded = smtp::encodedWords(text);
        QString decoded;
        // Words are separated by a line end and one blank, which is how a header line is folded.
        // Readers drop white space between neighbouring encoded words, so blanks of the text must
        // be inside the words; the "mixed" row ends in one.
        const QStringList words = folded.split(QStringLiteral("\r\n "));
        QVERIFY(words.size() > 1);
        for (const QString& word : words) {
            QVERIFY2(word.size() <= 75, qPrintable(word));
            QVERIFY(word.startsWith(QLatin1String("=?UTF-8?B?")) && word.endsWith(QLatin1String("?=")));
            // The frame is 10 characters in front, "=?UTF-8?B?", and 2 behind, so the base64 part
            // is the size less 12.
            const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1());
            // Stateless makes half a character at the end of a word an error at once. A decoder
            // with state would keep it and wait for more bytes, and the split would go unseen.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString part = utf8(bytes);
            QVERIFY2(!utf8.hasError() && !part.contains(QChar::ReplacementCharacter), "a word splits a character");
            decoded += part;
        }
        // The joined parts must match to the last blank, so nothing may be lost or trimmed where
        // one word ends and the next starts.
        QCOMPARE(decoded, text);
    }

    void newMessageId_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("domain");
        // The domain comes from inside the brackets and is put in lower case.
        QTest::newRow("sender's domain") << "Ana <ana@Example.org>"
                                         << "example.org";
        // A Message-ID is to stay ASCII, so an international domain appears in its "xn--" form.
        QTest::newRow("international domain") << "ana@málaga.example"
                                              << "xn--mlaga-xqa.example";
        QTest::newRow("no domain: this machine") << "ana" << QSysInfo::machineHostName();
    }

    void newMessageId()
    {
        QFETCH(QString, from);
        QFETCH(QString, domain);
        const QString id = smtp::newMessageId(from);
        // Two parts of digits and small letters, a dot between them, then the domain. The pattern
        // also keeps out blanks, line breaks and nested brackets from the sender's field.
        QVERIFY2(QRegularExpression(QStringLiteral("^<[0-9a-z]+\\.[0-9a-z]+@[A-Za-z0-9.-]+>$")).match(id).hasMatch(),
            qPrintable(id));
        // The machine's name can be empty when the system gives none. Only the pattern above is
        // checked then.
        if (!domain.isEmpty())
            QCOMPARE(id.section(QLatin1Char('@'), 1).chopped(1), domain);
        // The same sender asked twice in a row must get two ids, so a clock reading alone would
        // not do if both calls fall in the same tick.
        QVERIFY(smtp::newMessageId(from) != id);
    }

    void addressLiteral_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<QString>("expected");
        QTest::newRow("IPv4") << "192.0.2.1" << false << "[192.0.2.1]";
        QTest::newRow("IPv6") << "2001:db8::1" << true << "[IPv6:2001:db8::1]";
        // The part after "%" names a network interface of this machine. It means nothing to the
        // server and has no place in an address literal, so it is dropped.
        QTest::newRow("IPv6 with scope") << "fe80::1%eth0" << true << "[IPv6:fe80::1]";
    }

    void addressLiteral()
    {
        QFETCH(QString, address);
        QFETCH(bool, ipv6);
        QFETCH(QString, expected);
        QCOMPARE(smtp::addressLiteral(address, ipv6), expected);
    }

    void replyReader_data()
    {
        // The chunks are what the network delivers, cut anywhere. The three lists after them run
        // in parallel, one entry for each complete reply.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QList<QByteArray>>("texts");
        QTest::addColumn<QList<bool>>("consistent");
        QTest::addColumn<bool>("overflow");
        QTest::newRow("one line") << QList<QByteArray>{"220 hi\r\n"} << QList<int>{220}
                                  << QList<QByteArray>{"220 hi\r\n"} << QList<bool>{true} << false;
        // The cuts fall between CR and LF and inside the code "250". The last chunk ends one reply
        // and also holds the next, so one feed can yield more than one reply.
        QTest::newRow("several lines, split anywhere")
            << QList<QByteArray>{"250-a\r", "\n250-b\r\n25", "0 c\r\n354 go\r\n"} << QList<int>{250, 354}
            << QList<QByteArray>{"250-a\r\n250-b\r\n250 c\r\n", "354 go\r\n"} << QList<bool>{true, true} << false;
        // Waiting is neither a reply nor an overflow: the reader gives nothing until the rest
        // arrives.
        QTest::newRow("half a line waits")
            << QList<QByteArray>{"250 o"} << QList<int>{} << QList<QByteArray>{} << QList<bool>{} << false;
        QTest::newRow("unfinished multi-line reply waits")
            << QList<QByteArray>{"250-a\r\n"} << QList<int>{} << QList<QByteArray>{} << QList<bool>{} << false;
        // Three digits and nothing else end a reply just as a code with a blank does, and a bare
        // LF is accepted as a line end. The text keeps the line end as received.
        QTest::newRow("bare code and bare LF") << QList<QByteArray>{"250\n"} << QList<int>{250}
                                               << QList<QByteArray>{"250\n"} << QList<bool>{true} << false;
        // A line without a code is a complete reply with code 0, so a server that speaks something
        // else gets an answer instead of endless waiting.
        QTest::newRow("no code") << QList<QByteArray>{"hello\r\n"} << QList<int>{0} << QList<QByteArray>{"hello\r\n"}
                                 << QList<bool>{true} << false;
        // Code parsing takes digits only. A general number parser would read "+25" and " 25" as
        // 25.
        QTest::newRow("sign or blank in the code is no code")
            << QList<QByteArray>{"+25 a\r\n 25 b\r\n"} << QList<int>{0, 0}
            << QList<QByteArray>{"+25 a\r\n", " 25 b\r\n"} << QList<bool>{true, true} << false;
        // RFC 5321 section 4.2.1: the code is the last line's, and every
        // line must carry it.
        QTest::newRow("lines with different codes")
            << QList<QByteArray>{"250-ok\r\n550 no\r\n"} << QList<int>{550} << QList<QByteArray>{"250-ok\r\n550 no\r\n"}
            << QList<bool>{false} << false;
        QTest::newRow("a last line without a code")
            << QList<QByteArray>{"250-ok\r\nfine\r\n"} << QList<int>{0} << QList<QByteArray>{"250-ok\r\nfine\r\n"}
            << QList<bool>{false} << false;
        // The hyphen in "251-b" keeps the reply open whatever its code. The mark must be cleared
        // with each reply, or "250 d" would inherit it.
        QTest::newRow("a differing middle line spoils only its own reply")
            << QList<QByteArray>{"250-a\r\n251-b\r\n250 c\r\n250 d\r\n"} << QList<int>{250, 250}
            << QList<QByteArray>{"250-a\r\n251-b\r\n250 c\r\n", "250 d\r\n"} << QList<bool>{false, true} << false;
        // 9000 bytes without a line end are over the limit for one line. Without a limit the
        // buffer would grow as long as the server sends.
        QTest::newRow("endless line") << QList<QByteArray>{QByteArray(9000, 'x')} << QList<int>{} << QList<QByteArray>{}
                                      << QList<bool>{} << true;
        // Here each line is short and correct, 15 bytes, but the last line never comes. 7000 of
        // them make 105000 bytes, so the reply as a whole needs a limit besides the one for a
        // line.
        QByteArray endless;
        for (int i = 0; i < 7000; ++i)
            endless += "250-more text\r\n";
        QTest::newRow("endless reply") << QList<QByteArray>{endless} << QList<int>{} << QList<QByteArray>{}
                                       << QList<bool>{} << true;
    }

    void replyReader()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, codes);
        QFETCH(QList<QByteArray>, texts);
        QFETCH(QList<bool>, consistent);
        QFETCH(bool, overflow);
        smtp::ReplyReader reader;
        QList<int> gotCodes;
        QList<QByteArray> gotTexts;
        QList<bool> gotConsistent;
        for (const QByteArray& chunk : chunks) {
            reader.feed(chunk);
            // The reader is emptied after each chunk, as its owner would do. Replies are collected
            // over all chunks, so the result must not depend on where the cuts were.
            while (auto r = reader.next()) {
                gotCodes << r->code;
                gotTexts << r->text;
                gotConsistent << r->consistent;
            }
        }
        QCOMPARE(gotCodes, codes);
        QCOMPARE(gotTexts, texts);
        QCOMPARE(gotConsistent, consistent);
        QCOMPARE(reader.overflowed(), overflow);
    }

    // Without a port the field means 25. The refused rows have port 0 as a marker, which works
    // because 0 is itself not a valid port.
    void parseServerField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port"); // 0: the field is refused
        QTest::newRow("name, blanks around") << " mail.example.org "
                                             << "mail.example.org" << 25;
        QTest::newRow("name and port") << "mail.example.org:587"
                                       << "mail.example.org" << 587;
        QTest::newRow("IPv4 and port") << "192.0.2.1:465"
                                       << "192.0.2.1" << 465;
        // More than one colon without brackets is a bare IPv6 address, so the last group is not a
        // port. "::1" means a host on port 25, not port 1.
        QTest::newRow("bare IPv6 loopback") << "::1"
                                            << "::1" << 25;
        QTest::newRow("bare IPv6") << "2001:db8::1"
                                   << "2001:db8::1" << 25;
        QTest::newRow("IPv6 in brackets") << "[2001:db8::1]"
                                          << "2001:db8::1" << 25;
        // Brackets are the only way to give an IPv6 address a port. They are taken off the host.
        QTest::newRow("IPv6 in brackets and port") << "[::1]:2525"
                                                   << "::1" << 2525;
        QTest::newRow("lowest port") << "h:1"
                                     << "h" << 1;
        QTest::newRow("highest port") << "h:65535"
                                      << "h" << 65535;
        QTest::newRow("port zero") << "h:0"
                                   << "" << 0;
        QTest::newRow("port too high") << "h:65536"
                                       << "" << 0;
        // This number does not fit in 32 bits either, so a parser that wraps around instead of
        // failing would be caught.
        QTest::newRow("port far too high") << "h:99999999999"
                                           << "" << 0;
        QTest::newRow("port not a number") << "h:smtp"
                                           << "" << 0;
        // Number parsers tend to accept a sign or a leading blank. The field takes digits only, as
        // this row and the next show.
        QTest::newRow("signed port") << "h:+25"
                                     << "" << 0;
        QTest::newRow("blank inside the port") << "h: 25"
                                               << "" << 0;
        // A colon promises a port. An empty one is refused and does not fall back to 25.
        QTest::newRow("empty port") << "h:"
                                    << "" << 0;
        QTest::newRow("bad port after brackets") << "[::1]:x"
                                                 << "" << 0;
        QTest::newRow("no host") << ":25"
                                 << "" << 0;
        QTest::newRow("empty brackets") << "[]:25"
                                        << "" << 0;
        QTest::newRow("empty") << ""
                               << "" << 0;
        QTest::newRow("blanks only") << "  "
                                     << "" << 0;
        // Without the closing bracket it is unclear whether 25 is a port or part of the address,
        // so the field is refused, not guessed.
        QTest::newRow("unclosed bracket") << "[::1:25"
                                          << "" << 0;
        QTest::newRow("text after the bracket") << "[::1]25"
                                                << "" << 0;
    }

    void parseServerField()
    {
        QFETCH(QString, field);
        QFETCH(QString, host);
        QFETCH(int, port);
        const smtp::ServerAddress address = smtp::parseServerField(field);
        // On refusal only the presence of an error text is checked, not its wording, so messages
        // can be reworded without touching the rows.
        QCOMPARE(address.valid(), port != 0);
        if (port != 0) {
            QCOMPARE(address.host, host);
            QCOMPARE(int(address.port), port);
        } else {
            QVERIFY(!address.error.isEmpty());
        }
    }

    // The port decides the encryption: 465 TLS from the first byte, 25
    // STARTTLS when offered, any other STARTTLS or nothing.
    void securityForPort_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("security");
        QTest::newRow("25") << 25 << int(smtp::Security::Opportunistic);
        QTest::newRow("465") << 465 << int(smtp::Security::Implicit);
        QTest::newRow("587") << 587 << int(smtp::Security::RequireStartTls);
        QTest::newRow("2525") << 2525 << int(smtp::Security::RequireStartTls);
        // The neighbours of 25 and 465 show that the rule compares for equality; a range such as
        // "up to 25" would fail here.
        QTest::newRow("24, beside 25") << 24 << int(smtp::Security::RequireStartTls);
        QTest::newRow("466, beside 465") << 466 << int(smtp::Security::RequireStartTls);
        QTest::newRow("1") << 1 << int(smtp::Security::RequireStartTls);
        QTest::newRow("65535") << 65535 << int(smtp::Security::RequireStartTls);
    }

    void securityForPort()
    {
        QFETCH(int, port);
        QFETCH(int, security);
        // The rows stay within 1 to 65535, so the cast to 16 bits loses nothing. Both sides are
        // compared as int, matching the column.
        QCOMPARE(int(smtp::securityForPort(quint16(port))), security);
        // The field's port reaches the same rule.
        QCOMPARE(int(smtp::securityForPort(smtp::parseServerField(QStringLiteral("h:%1").arg(port)).port)), security);
    }

    // Servers end a refusal with queue ids and per-session tokens; the
    // code and the enhanced status code (RFC 3463) are what stays.
    void refusalIdentity_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("enhanced");
        QTest::newRow("one line") << 535 << "535 5.7.8 Authentication failed\r\n"
                                  << "5.7.8";
        // Both lines carry 5.7.8. The address and the token after it must have no effect on the
        // identity.
        QTest::newRow("several lines, token at the end")
            << 535 << "535-5.7.8 Username and Password not accepted.\r\n535 5.7.8 https://example.org a1b2c3 - smtp\r\n"
            << "5.7.8";
        // The first line has a code but no enhanced one, so the search goes on to the next line
        // instead of stopping there.
        QTest::newRow("only a later line has one") << 550 << "550-Sorry\r\n550 5.1.1 no such user\r\n"
                                                   << "5.1.1";
        QTest::newRow("three-digit parts") << 554 << "554 5.123.456 policy"
                                           << "5.123.456";
        QTest::newRow("at the end of the line") << 550 << "550 5.1.1"
                                                << "5.1.1";
        QTest::newRow("blanks before it") << 550 << "550   5.1.1 x\r\n"
                                          << "5.1.1";
        QTest::newRow("none") << 554 << "554 go away\r\n"
                              << "";
        // The first digit of both codes has to agree: 4 means a temporary failure while 550 is a
        // permanent one. A pair that contradicts itself counts as having no enhanced code.
        QTest::newRow("class differs from the code") << 550 << "550 4.1.1 odd\r\n"
                                                     << "";
        // Each of the last two parts has at most three digits. Taking just "5.1.123" out of it
        // would invent a code the server never sent.
        QTest::newRow("four-digit part") << 550 << "550 5.1.1234 x\r\n"
                                         << "";
        // "5.1" has two parts where three are required.
        QTest::newRow("two dots only") << 550 << "550 5.1 x\r\n"
                                       << "";
        // A blank or the end of the line must follow the code; the rows above show both.
        QTest::newRow("glued to the text") << 550 << "550 5.1.1abc\r\n"
                                           << "";
        // The enhanced code is looked for only right after the reply code and its blanks, so
        // numbers in the free text, such as part of an address, are not mistaken for one.
        QTest::newRow("not at the start of the text") << 550 << "550 user 5.1.1 unknown\r\n"
                                                      << "";
        // This line does not start with the reply code, so what it holds is not read as an
        // enhanced code.
        QTest::newRow("no code on the line") << 550 << "5.1.1 bare\r\n"
                                             << "";
        QTest::newRow("empty") << 421 << ""
                               << "";
    }

    void refusalIdentity()
    {
        QFETCH(int, code);
        QFETCH(QString, reply);
        QFETCH(QString, enhanced);
        const smtp::RefusalIdentity identity = smtp::refusalIdentity(code, reply);
        // The code is the one passed in, even for the row with an empty reply, where the text
        // could not supply it.
        QCOMPARE(identity.code, code);
        QCOMPARE(identity.enhancedCode, enhanced);
    }

    // What tells two refusals apart, and what does not.
    void refusalIdentityCompares()
    {
        const auto id
            = [](int code, const char* reply) { return smtp::refusalIdentity(code, QString::fromUtf8(reply)); };
        // Only the token at the end differs, as it would between two attempts for the same cause.
        // They must count as the same refusal.
        QVERIFY(id(535, "535 5.7.8 Error: authentication failed id=a1\r\n")
            == id(535, "535 5.7.8 Error: authentication failed id=b2\r\n"));
        QVERIFY(id(550, "550 5.1.1 mailbox x unknown\r\n") != id(550, "550 5.7.1 relaying denied\r\n"));
        QVERIFY(id(550, "550 5.1.1 x\r\n") != id(553, "553 5.1.1 x\r\n"));
        // Without an enhanced code the reply code alone decides, so quite different words compare
        // equal.
        QVERIFY(id(554, "554 no enhanced code, token 1\r\n") == id(554, "554 other words, token 2\r\n"));
        // Having an enhanced code and having none are different identities, even under the same
        // reply code.
        QVERIFY(id(554, "554 5.7.1 x\r\n") != id(554, "554 x\r\n"));
    }

    // Credentials of any length go out on one line each, and round-trip.
    void authenticationLines_data()
    {
        // The server's answer to the client's hello, given whole, since it decides which mechanism
        // the dialogue picks.
        QTest::addColumn<QByteArray>("mechanisms");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("PLAIN, short") << QByteArray("250-hi\r\n250 AUTH PLAIN\r\n") << "ana"
                                      << "s3cret";
        // 240 bytes of user, 300 of password and two NULs make 542 bytes, or 724 characters in
        // base64. That is too long to go on the AUTH command line.
        QTest::newRow("PLAIN, long, non-ASCII") << QByteArray("250-hi\r\n250 AUTH PLAIN\r\n")
                                                << QString(120, QChar(u'ñ')) << QString(300, QLatin1Char('p'));
        // Both mechanisms are offered and the test expects LOGIN to be chosen. The password is 600
        // bytes and makes one line of 800 base64 characters.
        QTest::newRow("LOGIN, long") << QByteArray("250-hi\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n")
                                     << QString(200, QLatin1Char('u')) << QString(200, QChar(u'€'));
    }

    void authenticationLines()
    {
        QFETCH(QByteArray, mechanisms);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QList<EmailMessagePtr> queue{std::make_shared<EmailMessage>()};
        Recorder recorder;
        smtp::Dialogue dialogue(queue, recorder,
            {user, password, QStringLiteral("[127.0.0.1]"), true, {}, smtp::Security::Opportunistic, true});
        receive(dialogue, recorder, "220 hi\r\n");
        receive(dialogue, recorder, mechanisms);
        QList<QByteArray> credentials;
        // The test takes the same path as the dialogue: LOGIN has two separate answers, PLAIN a
        // single one holding both values.
        if (mechanisms.contains("LOGIN")) {
            QCOMPARE(recorder.sent.last(), QByteArray("AUTH LOGIN\r\n"));
            // The first challenge is answered with the user and the second with the password. Each
            // answer is read before the next reply is fed, because last() moves on.
            receive(dialogue, recorder, "334 VXNlcm5hbWU6\r\n");
            credentials << recorder.sent.last();
            receive(dialogue, recorder, "334 UGFzc3dvcmQ6\r\n");
            credentials << recorder.sent.last();
            QCOMPARE(credentials.size(), 2);
            // chopped(2) takes off the CR LF before decoding.
            QCOMPARE(QByteArray::fromBase64(credentials[0].chopped(2)), user.toUtf8());
            QCOMPARE(QByteArray::fromBase64(credentials[1].chopped(2)), password.toUtf8());
        } else {
            // Too long for one command line, the response waits for the
            // server's empty challenge (RFC 4954 section 4).
            QByteArray response = recorder.sent.last();
            QVERIFY(response.startsWith("AUTH PLAIN"));
            credentials << response;
            // The bare command means the response did not fit and follows after the 334. Otherwise
            // it is on the same line behind "AUTH PLAIN ", 11 characters, as for the short row.
            if (response == "AUTH PLAIN\r\n") {
                receive(dialogue, recorder, "334 \r\n");
                response = recorder.sent.last();
                credentials << response;
            } else {
                response = response.mid(11);
            }
            // PLAIN joins three fields with NUL: an identity to act for, left empty here, then
            // user and password. That is why the expected bytes start with a NUL.
            QCOMPARE(QByteArray::fromBase64(response.chopped(2)), '\0' + user.toUtf8() + '\0' + password.toUtf8());
        }
        // Only the first line is held to the command limit, the AUTH command or, for LOGIN, the
        // short of it; the later answers to a challenge may be longer.
        QVERIFY(credentials.first().size() <= smtp::Dialogue::MaxCommandLine);
        for (const QByteArray& line : credentials) {
            QVERIFY(line.endsWith("\r\n"));
            // Base64 encoders often wrap long output. A break inside would make the server take
            // the rest as a new line, so each line has exactly one CR and one LF, at its end.
            QCOMPARE(line.count('\n'), 1);
            QCOMPARE(line.count('\r'), 1);
        }
        // Acceptance must lead straight on to the mail, which shows the server's 235 was taken as
        // the answer to the credentials.
        receive(dialogue, recorder, "235 ok\r\n");
        QVERIFY(recorder.sent.last().startsWith("MAIL FROM: "));
    }

    // An address too long for one command line never reaches the server
    // cut or whole: the attempt ends as a setting error, the message kept.
    void overlongCommandLine_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QByteArray>("lastSent");
        // 526 characters, over the limit of 512 before any command word is added.
        const QString longAddress = QString(520, QLatin1Char('a')) + QStringLiteral("@x.org");
        QTest::newRow("sender") << longAddress << "t@x.org" << QByteArray("QUIT\r\n");
        QTest::newRow("recipient") << "f@x.org" << longAddress << QByteArray("QUIT\r\n");
        // "RCPT TO: <" is 10 characters and ">" with CR LF is 3, together the 13; "@x.org" is the
        // 6. That leaves 493 letters, and the line is exactly 512 long.
        QTest::newRow("longest that fits") << "f@x.org" << QString(512 - 13 - 6, QLatin1Char('a')) + "@x.org"
                                           << QByteArray("RCPT TO: <") + QByteArray(493, 'a') + "@x.org>\r\n";
    }

    void overlongCommandLine()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QByteArray, lastSent);
        auto message = std::make_shared<EmailMessage>();
        message->FromAddress = from;
        message->AddRecipient(to);
        QList<EmailMessagePtr> queue{message};
        Recorder recorder;
        smtp::Dialogue dialogue(queue, recorder,
            {QString(), QString(), QStringLiteral("[127.0.0.1]"), true, {}, smtp::Security::Opportunistic, true});
        // Greeting, answer to the hello and answer to the sender arrive in one piece. With an
        // overlong sender the dialogue has already sent QUIT when the third reply comes, and must
        // send nothing after it.
        receive(dialogue, recorder, "220 hi\r\n250 ok\r\n250 ok\r\n");
        QCOMPARE(recorder.sent.last(), lastSent);
        // The expected last line also tells which case it is: QUIT stands for an address that was
        // refused here, and the row that fits is still waiting for the server's answer.
        const bool refused = lastSent == "QUIT\r\n";
        QCOMPARE(dialogue.finished(), refused);
        if (refused) {
            QCOMPARE(recorder.lastFailure.kind, smtp::Failure::Kind::InvalidSetting);
            // The dialogue works on this queue, so a message given up for good would be missing
            // from it. A wrong setting can be corrected, and the message is still there to send.
            QCOMPARE(queue.size(), 1);
        }
        // The limit holds for the lines before the failing one too, and for the longest that fits,
        // where one character more would break it.
        for (const QByteArray& line : recorder.sent)
            QVERIFY(line.size() <= smtp::Dialogue::MaxCommandLine);
    }

    // Replies that reach the dialogue out of turn never wedge it: each
    // sequence ends with the dialogue finished and one final event.
    void everyDialogueEnds_data()
    {
        // The replies are fed one by one, then "lost" says whether the connection drops, and
        // "last" is the event that must come at the end.
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<QString>("last");
        QTest::newRow("554 greeting, RSET refused")
            << QList<QByteArray>{"554 go away\r\n", "503 no\r\n"} << false << "failed";
        // The same greeting as above, but the server goes on answering, so the session closes in
        // order and ends with mailsent instead of failed.
        QTest::newRow("554 greeting, RSET accepted")
            << QList<QByteArray>{"554 go away\r\n", "250 ok\r\n", "221 bye\r\n"} << false << "mailsent";
        // After "220 go" the dialogue asks for TLS and expects no more plain text. A reply that
        // arrives then must end the attempt and not be taken as the answer to a later command.
        QTest::newRow("reply during TLS handshake")
            << QList<QByteArray>{"220 hi\r\n", "250-hi\r\n250-STARTTLS\r\n250 ok\r\n", "220 go\r\n", "250 sneaky\r\n"}
            << false << "failed";
        // The last 250 brings the dialogue to QUIT, when the work is done. Many servers just close
        // then, so the loss must end it normally; in the next row the same loss comes in the
        // middle and fails.
        QTest::newRow("lost after QUIT is no failure")
            << QList<QByteArray>{"220 hi\r\n", "250 ok\r\n", "550 no\r\n", "250 ok\r\n"} << true << "mailsent";
        QTest::newRow("lost mid-dialogue") << QList<QByteArray>{"220 hi\r\n", "250 ok\r\n"} << true << "failed";
    }

    void everyDialogueEnds()
    {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(bool, lost);
        QFETCH(QString, last);
        QList<EmailMessagePtr> queue{std::make_shared<EmailMessage>()};
        Recorder recorder;
        smtp::Dialogue dialogue(queue, recorder,
            {QStringLiteral("u"), QString(), QStringLiteral("[127.0.0.1]"), true, {}, smtp::Security::Opportunistic,
                true});
        for (const QByteArray& r : replies)
            receive(dialogue, recorder, r);
        // An empty Failure is enough, as the rows check only which event follows and not its
        // details.
        if (lost)
            dialogue.connectionLost(smtp::Failure{});
        QVERIFY(dialogue.finished());
        QCOMPARE(recorder.events.last(), last);
        // Exactly one of the two final events: none would leave the owner waiting, and both would
        // report one attempt twice. Other events, such as a server error, may come before it.
        QCOMPARE(
            recorder.events.count(QStringLiteral("failed")) + recorder.events.count(QStringLiteral("mailsent")), 1);
    }
};

// A main without a GUI is enough, so the test runs without a display. The class with Q_OBJECT is
// defined in this source file, which is why the generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestSmtpMessageText)
#include "tst_smtp_message_text.moc"
