// The SMTP client against a scripted server: each row is one whole
// conversation, and each ends by checking that the server played its
// script to the end.

#include "SmtpTestMessages.h"
#include "TestSupport.h"

#include <QTemporaryFile>
#include <QTimeZone>

namespace {

// The AUTH lines in the scripts are written out as literal text that goes with these two values. A
// change here has to be carried over to kLogin and to the rows that use AUTH PLAIN.
const QString kUser = QStringLiteral("ana");
const QString kPassword = QStringLiteral("s3cret");

// The offset is fixed at 3600 seconds, so the Date line ends in +0100 whatever time zone the
// machine running the test is in.
QDateTime fixedNow() { return QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3), QTimeZone(3600)); }

// MAIL FROM to the 250 after the data, for one testNotification().
QStringList delivery(const QString& subject)
{
    // Other tests reach into this list by position: entry 0 is MAIL FROM, entry 5 the reply to the
    // second RCPT, and entry 21, the last, the reply after the final dot. Adding or moving a line
    // here means adjusting refusedCopy, the mid(0, 21) calls and eightBitBody().
    return {QStringLiteral("C: MAIL FROM: <from@example.org>"), QStringLiteral("S: 250 2.1.0 ok"),
        QStringLiteral("C: RCPT TO: <to@example.org>"), QStringLiteral("S: 250 2.1.5 ok"),
        QStringLiteral("C: RCPT TO: <cc@example.org>"), QStringLiteral("S: 250 2.1.5 ok"), QStringLiteral("C: DATA"),
        QStringLiteral("S: 354 go ahead"), QStringLiteral("C: Date: Tue, 5 Mar 2024 09:07:03 +0100"),
        QStringLiteral("C: Subject: ") + subject, QStringLiteral("C: From: Lunetra <from@example.org>"),
        QStringLiteral("C: To: to@example.org"), QStringLiteral("C: CC: cc@example.org"),
        QStringLiteral("C: X-Mailer: Orvik SMTP"), QStringLiteral("C: Content-type: text/plain; charset=UTF-8"),
        QStringLiteral("C: Content-transfer-encoding: 7bit"),
        QStringLiteral("C: Message-ID: <") + subject + QStringLiteral("@example.org>"),
        QStringLiteral("C: MIME-Version: 1.0"), QStringLiteral("C: "), QStringLiteral("C: 203.0.113.8"),
        QStringLiteral("C: ."), QStringLiteral("S: 250 2.0.0 queued")};
}

// The client speaks only after this line, so most scripts start with it; the implicit TLS row puts
// the handshake in front.
const QStringList kGreeting{QStringLiteral("S: 220 mail.test ESMTP")};
// The signal carries the greeting as it was received, line end included, which is why the expected
// text ends in \r\n.
const QString kEstablished = QStringLiteral("established 220 mail.test ESMTP\r\n");
const QStringList kEhlo{QStringLiteral("C: EHLO [127.0.0.1]")};
const QStringList kHelo{QStringLiteral("C: HELO [127.0.0.1]")};
// Starts at the client's AUTH command and stops after its second answer. The server's verdict is
// left to each row, so the same list serves for 235 and for 535.
const QStringList kLogin{QStringLiteral("C: AUTH LOGIN"), QStringLiteral("S: 334 VXNlcm5hbWU6"),
    QStringLiteral("C: YW5h"), QStringLiteral("S: 334 UGFzc3dvcmQ6"), QStringLiteral("C: czNjcmV0")};
// The ending of a session that went well, with a 221 reply. Rows that end in an Error mostly use a
// bare QUIT followed by X:, where the server closes without answering.
const QStringList kQuit{QStringLiteral("C: QUIT"), QStringLiteral("S: 221 2.0.0 bye"), QStringLiteral("X:")};

// The scripted server playing one script; verdict() waits for its end.
class ScriptedServer {
public:
    // The script travels to the helper process through a temporary file, one entry to a line. If
    // the file can't be opened, server_ stays null and started() returns false, so a test has to
    // check that first.
    explicit ScriptedServer(const QStringList& script, const QStringList& args = {})
    {
        if (!file_.open())
            return;
        // UTF-8 matters to the row whose body line goes out as 8-bit data with an accented letter.
        file_.write(script.join(QLatin1Char('\n')).toUtf8() + '\n');
        // Closing flushes the text to disk before the other process opens it. The file itself
        // stays until file_ is destroyed.
        file_.close();
        server_ = std::make_unique<HelperServer>(
            QStringLiteral("scripted_smtp_server.py"), QStringList{file_.fileName()} + args);
    }

    bool started() const { return server_ && server_->started(); }
    // Reads server_ without a check, so it may be called only once started() has returned true.
    int port() const { return server_->port(); }

    // "DONE" when the script ran to its end, else the server's complaint.
    QByteArray verdict()
    {
        // Output is gathered over several reads because it can arrive in pieces. The loop waits in
        // steps of 100 ms for at most about ten seconds; after that it returns whatever has come,
        // possibly nothing, and the comparison with "DONE" fails.
        QByteArray output;
        QDeadlineTimer deadline(10000);
        while (!output.contains("DONE") && !output.contains("FAIL") && !deadline.hasExpired()) {
            server_->process().waitForReadyRead(100);
            output += server_->readOutput();
        }
        return output.trimmed();
    }

private:
    QTemporaryFile file_;
    // Declared after file_ and therefore destroyed before it, so the server object is gone by the
    // time the script file is removed.
    std::unique_ptr<HelperServer> server_;
};

} // namespace

// Each row gets a server, a socket and a log of its own. What rows do share is the certificate and
// two static settings of SMTPSocket, the extra CA certificates and the security override, so a
// test that depends on one of these must set it itself.
class TestSmtpConversation : public QObject {
    Q_OBJECT

private:
    TestCertificate certificate_;

private slots:
    void initTestCase()
    {
        // Made once for all rows. If either check fails, Qt Test runs none of the test functions,
        // since the TLS rows would have nothing to present or to trust.
        QVERIFY(certificate_.make());
        QVERIFY(!certificate_.certificates().isEmpty());
    }

    void conversation_data()
    {
        // The values of each row follow in this order: what is said on the wire, the user name
        // (empty for none), how many messages are queued, whether the client trusts the test
        // certificate, the silence bound, then the signals and the subjects left in the queue.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("trustCertificate");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<QStringList>("expectedQueue");

        const QString sent1 = QStringLiteral("sent m1");
        const QString mailSent = QStringLiteral("mailsent");
        // Longer than the 15000 ms conversation() waits, so a row that stalls fails there and does
        // not turn into a Timeout entry.
        const int normal = 20000;

        // PLAIN stands first in the offer, yet the script expects AUTH LOGIN: the order in which
        // the server lists them doesn't decide. The two greeting lines reach the signal as one
        // text.
        QTest::newRow("EHLO with a user; LOGIN chosen over PLAIN; multi-line greeting")
            << (QStringList{QStringLiteral("S: 220-mail.test ESMTP"), QStringLiteral("S: 220 second line")} + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250-AUTH PLAIN LOGIN"),
                       QStringLiteral("S: 250 8BITMIME")}
                   + kLogin + QStringList{QStringLiteral("S: 235 2.7.0 accepted")} + delivery("m1") + kQuit)
            << kUser << 1 << true << normal
            << QStringList{QStringLiteral("established 220-mail.test ESMTP\r\n220 second line\r\n"), sent1, mailSent}
            << QStringList{};

        QTest::newRow("EHLO without a user too; no AUTH offered, none sent")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 250 mail.test")} + delivery("m1") + kQuit)
            << QString() << 1 << true << normal << QStringList{kEstablished, sent1, mailSent} << QStringList{};

        // The last line of a reply has a space after the code where the others have a hyphen, and
        // keywords on it must count too. PLAIN sends name and password on the command line itself,
        // so there is no 334 round.
        QTest::newRow("PLAIN alone, on the last line of the reply")
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH PLAIN"),
                       QStringLiteral("C: AUTH PLAIN AGFuYQBzM2NyZXQ="), QStringLiteral("S: 235 ok")}
                   + delivery("m1") + kQuit)
            << kUser << 1 << true << normal << QStringList{kEstablished, sent1, mailSent} << QStringList{};

        // A user name is set, but with no AUTH keyword there is nothing to log in with. The
        // message is sent without a login and does not fail.
        QTest::newRow("no AUTH offered to EHLO") << (kGreeting + kEhlo
            + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 SIZE 1000000")} + delivery("m1")
            + kQuit) << kUser << 1 << true << normal
                                                 << QStringList{kEstablished, sent1, mailSent} << QStringList{};

        // Here a 5yz reply refuses the command and not the message, so the session goes on. HELO
        // brings no list of extensions, which is why no AUTH follows although a user name is set.
        QTest::newRow("502 to EHLO falls back to HELO")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 502 5.5.1 unknown command")} + kHelo
                   + QStringList{QStringLiteral("S: 250 mail.test")} + delivery("m1") + kQuit)
            << kUser << 1 << true << normal << QStringList{kEstablished, sent1, mailSent} << QStringList{};

        // The reply to HELO looks like an offer of LOGIN, and the script still goes straight to
        // MAIL FROM. Taking it as an offer would send the client back to the command that was just
        // refused.
        QTest::newRow("502 to AUTH falls back to HELO and never authenticates")
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH LOGIN"),
                       QStringLiteral("C: AUTH LOGIN"), QStringLiteral("S: 502 not here")}
                   + kHelo + QStringList{QStringLiteral("S: 250 AUTH LOGIN")} + delivery("m1") + kQuit)
            << kUser << 1 << true << normal << QStringList{kEstablished, sent1, mailSent} << QStringList{};

        // The answers go by their order and not by what the challenge says: first the user name,
        // then the password, and an empty line to the third challenge, when nothing is left to
        // give.
        QTest::newRow("challenges of other wording get the lined-up answers, then an empty line") << (kGreeting + kEhlo
            + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH LOGIN"),
                QStringLiteral("C: AUTH LOGIN"), QStringLiteral("S: 334 VXNlciBOYW1lAA=="), QStringLiteral("C: YW5h"),
                QStringLiteral("S: 334 UGFzc3dvcmQA"), QStringLiteral("C: czNjcmV0"), QStringLiteral("S: 334 Pz8="),
                QStringLiteral("C: "), QStringLiteral("S: 235 ok")}
            + delivery("m1") + kQuit) << kUser << 1 << true << normal << QStringList{kEstablished, sent1, mailSent}
                                                                                                  << QStringList{};

        // A permanent refusal of the login drops the message: it is reported by ServerError, the
        // queue ends up empty, and the session closes normally with MailSent. A refused access
        // token is treated differently, see xoauth2_data().
        QTest::newRow("535 after AUTH: server error, RSET, MailSent")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH LOGIN")}
                   + kLogin
                   + QStringList{QStringLiteral("S: 535 5.7.8 Authentication failed"), QStringLiteral("C: RSET"),
                       QStringLiteral("S: 250 2.0.0 reset")}
                   + kQuit)
            << kUser << 1 << true << normal
            << QStringList{kEstablished, QStringLiteral("servererror 535 m1 535 5.7.8 Authentication failed\r\n"),
                   mailSent}
            << QStringList{};

        // Starts with the reply to EHLO and stops at the first RCPT, so a row that uses it
        // supplies the reply to that command. The first two entries alone stop at MAIL FROM.
        const QStringList mailFrom{QStringLiteral("S: 250 mail.test"),
            QStringLiteral("C: MAIL FROM: <from@example.org>"), QStringLiteral("S: 250 ok"),
            QStringLiteral("C: RCPT TO: <to@example.org>")};

        // Each refused address gets its own RecipientRefused, and the second is still tried after
        // the first fails. With no recipient left there is no DATA; ServerError carries the last
        // reply, here the 553, and RSET clears the transaction that MAIL FROM opened.
        QTest::newRow("550 to every RCPT drops the message")
            << (kGreeting + kEhlo + mailFrom
                   + QStringList{QStringLiteral("S: 550 5.1.1 no such user"),
                       QStringLiteral("C: RCPT TO: <cc@example.org>"), QStringLiteral("S: 553 5.1.3 bad address"),
                       QStringLiteral("C: RSET"), QStringLiteral("S: 250 ok")}
                   + kQuit)
            << QString() << 1 << true << normal
            << QStringList{kEstablished, QStringLiteral("refused to@example.org 550 m1 550 5.1.1 no such user\r\n"),
                   QStringLiteral("refused cc@example.org 553 m1 553 5.1.3 bad address\r\n"),
                   QStringLiteral("servererror 553 m1 553 5.1.3 bad address\r\n"), mailSent}
            << QStringList{};

        // The main recipient still gets the notice when the copy's address
        // is refused.
        QStringList refusedCopy = delivery("m1");
        // Entry 5 of delivery() is the server's reply to the RCPT for the copy; the reply for the
        // main recipient, entry 3, stays 250.
        refusedCopy[5] = QStringLiteral("S: 550 5.1.1 no such user");
        // One accepted recipient is enough for DATA. The refusal shows up as a "refused" entry
        // only, without a ServerError, and the message counts as sent.
        QTest::newRow("550 to the CC only: delivered to the others")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 250 mail.test")} + refusedCopy + kQuit) << QString()
            << 1 << true << normal
            << QStringList{kEstablished, QStringLiteral("refused cc@example.org 550 m1 550 5.1.1 no such user\r\n"),
                   sent1, mailSent}
            << QStringList{};

        // 4yz means "try again later" at any step: the message waits at the
        // head of the queue, and the attempt ends with one Error.
        const auto temporary = [&](const QStringList& before, const QString& reply, bool quit) {
            // Puts the reply after the steps that led to it. With quit the client is expected to
            // take its leave; without it the script expects no further line from the client.
            return kGreeting + before + QStringList{QStringLiteral("S: ") + reply}
            + (quit ? QStringList{QStringLiteral("C: QUIT"), QStringLiteral("X:")} : QStringList{QStringLiteral("W:")});
        };
        // The code and the full reply are appended in each row, so the number is written twice:
        // once from the code field and once from the reply text.
        const QString busy = QStringLiteral("error TemporaryRefusal ");
        // EHLO comes before any message, so neither has been tried, and both stay in their old
        // order.
        QTest::newRow("451 to EHLO") << temporary(kEhlo, QStringLiteral("451 4.3.0 local problem"), true) << kUser << 2
                                     << true << normal
                                     << QStringList{kEstablished,
                                            busy + QStringLiteral("451 451 4.3.0 local problem\r\n")}
                                     << QStringList{QStringLiteral("m1"), QStringLiteral("m2")};
        // The counterpart of the 535 row: the same step fails, but a 4yz code keeps the message in
        // the queue and ends in Error, where 535 dropped it and ended in MailSent.
        QTest::newRow("454 to AUTH") << temporary(kEhlo
                + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH PLAIN"),
                    QStringLiteral("C: AUTH PLAIN AGFuYQBzM2NyZXQ=")},
            QStringLiteral("454 4.7.0 temporary authentication failure"), true)
                                     << kUser << 1 << true << normal
                                     << QStringList{kEstablished,
                                            busy + QStringLiteral("454 454 4.7.0 temporary authentication failure\r\n")}
                                     << QStringList{QStringLiteral("m1")};
        // The first RCPT ends the attempt: the copy's address isn't tried, no RSET is sent, and
        // there is no "refused" entry, because a temporary reply says nothing final about the
        // address.
        QTest::newRow("450 greylisting at RCPT")
            << temporary(kEhlo + mailFrom, QStringLiteral("450 4.2.0 greylisted, come back later"), true) << QString()
            << 1 << true << normal
            << QStringList{kEstablished, busy + QStringLiteral("450 450 4.2.0 greylisted, come back later\r\n")}
            << QStringList{QStringLiteral("m1")};
        // The first 21 of the 22 entries leave out the closing "250 2.0.0 queued", and the 451
        // takes its place. The text has been transferred in full by then, but without a 250 the
        // message still belongs to the client.
        QTest::newRow("451 after the data, second message not tried")
            << temporary(kEhlo + QStringList{QStringLiteral("S: 250 mail.test")} + delivery("m1").mid(0, 21),
                   QStringLiteral("451 4.3.0 queue full"), true)
            << QString() << 2 << true << normal
            << QStringList{kEstablished, busy + QStringLiteral("451 451 4.3.0 queue full\r\n")}
            << QStringList{QStringLiteral("m1"), QStringLiteral("m2")};
        // The two entries taken from mailFrom are the EHLO reply and the MAIL FROM command. A 421
        // announces that the server is closing the connection, so unlike after the other 4yz codes
        // no QUIT is expected.
        QTest::newRow("421 to MAIL FROM: nothing more to a server that hangs up")
            << temporary(kEhlo + mailFrom.mid(0, 2), QStringLiteral("421 4.4.5 too busy"), false) << QString() << 1
            << true << normal << QStringList{kEstablished, busy + QStringLiteral("421 421 4.4.5 too busy\r\n")}
            << QStringList{QStringLiteral("m1")};

        // Both lines of the 554 arrive in one signal, each with its line end. The refusal concerns
        // m1 alone: it leaves the queue, and m2 goes out on the same connection without a new
        // EHLO.
        QTest::newRow("multi-line refusal passed whole; the next message goes after RSET")
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250 mail.test"), QStringLiteral("C: MAIL FROM: <from@example.org>"),
                       QStringLiteral("S: 554-5.7.1 policy line one"), QStringLiteral("S: 554 5.7.1 policy line two"),
                       QStringLiteral("C: RSET"), QStringLiteral("S: 250 ok")}
                   + delivery("m2") + kQuit)
            << QString() << 2 << true << normal
            << QStringList{kEstablished,
                   QStringLiteral("servererror 554 m1 554-5.7.1 policy line one\r\n"
                                  "554 5.7.1 policy line two\r\n"),
                   QStringLiteral("sent m2"), mailSent}
            << QStringList{};

        // RFC 5321 section 4.2.1: every line of a reply carries the same
        // code. One that does not is neither an acceptance nor a refusal:
        // the message stays queued.
        const QString mixed = QStringLiteral("error NotSmtp 550 ");
        // The code reported is that of the last line: 550 here, and 220 in the greeting row below,
        // where the order is reversed. Going by the first line alone would count m1 as delivered;
        // going by the last alone would drop it.
        QTest::newRow("250- then 550 after the data: kept, not sent")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 250 mail.test")} + delivery("m1").mid(0, 21)
                   + QStringList{QStringLiteral("S: 250-2.0.0 queued"), QStringLiteral("S: 550 5.7.1 rejected"),
                       QStringLiteral("C: QUIT"), QStringLiteral("X:")})
            << QString() << 2 << true << normal
            << QStringList{kEstablished, mixed + QStringLiteral("250-2.0.0 queued\r\n550 5.7.1 rejected\r\n")}
            << QStringList{QStringLiteral("m1"), QStringLiteral("m2")};
        // No "refused" entry is expected, and the copy's address isn't tried: the client takes its
        // leave at once.
        QTest::newRow("250- then 550 to a RCPT: kept, not sent")
            << (kGreeting + kEhlo + mailFrom
                   + QStringList{QStringLiteral("S: 250-2.1.5 ok"), QStringLiteral("S: 550 5.1.1 no such user"),
                       QStringLiteral("C: QUIT"), QStringLiteral("X:")})
            << QString() << 1 << true << normal
            << QStringList{kEstablished, mixed + QStringLiteral("250-2.1.5 ok\r\n550 5.1.1 no such user\r\n")}
            << QStringList{QStringLiteral("m1")};
        // The greeting was not accepted, so there is no "established" entry, and the client says
        // QUIT without ever having sent EHLO. The prefix in mixed doesn't fit here because the
        // last line's code is 220.
        QTest::newRow("550- then 220 to the greeting: no refusal either")
            << (QStringList{QStringLiteral("S: 550-not yet"), QStringLiteral("S: 220 mail.test"),
                   QStringLiteral("C: QUIT"), QStringLiteral("X:")})
            << QString() << 1 << true << normal
            << QStringList{QStringLiteral("error NotSmtp 220 550-not yet\r\n220 mail.test\r\n")}
            << QStringList{QStringLiteral("m1")};

        // The fallback to HELO belongs to the start of the session. A 500 to DATA is a plain
        // refusal of this message: it is dropped, RSET follows, and the session ends in MailSent.
        QTest::newRow("500 outside the introduction is a server error")
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250 mail.test"), QStringLiteral("C: MAIL FROM: <from@example.org>"),
                       QStringLiteral("S: 250 ok"), QStringLiteral("C: RCPT TO: <to@example.org>"),
                       QStringLiteral("S: 250 ok"), QStringLiteral("C: RCPT TO: <cc@example.org>"),
                       QStringLiteral("S: 250 ok"), QStringLiteral("C: DATA"), QStringLiteral("S: 500 5.5.1 what"),
                       QStringLiteral("C: RSET"), QStringLiteral("S: 250 ok")}
                   + kQuit)
            << QString() << 1 << true << normal
            << QStringList{kEstablished, QStringLiteral("servererror 500 m1 500 5.5.1 what\r\n"), mailSent}
            << QStringList{};

        // The 553 has already removed m1 when RSET fails. Without a successful reset the old
        // transaction might still be open on the server, so m2 isn't started there and stays
        // queued. The 502 doesn't lead to HELO at this point.
        QTest::newRow("refused RSET: QUIT and Error")
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250 mail.test"), QStringLiteral("C: MAIL FROM: <from@example.org>"),
                       QStringLiteral("S: 553 5.1.8 bad sender"), QStringLiteral("C: RSET"),
                       QStringLiteral("S: 502 no"), QStringLiteral("C: QUIT"), QStringLiteral("X:")})
            << QString() << 2 << true << normal
            << QStringList{kEstablished, QStringLiteral("servererror 553 m1 553 5.1.8 bad sender\r\n"),
                   QStringLiteral("error NotSmtp 502 502 no\r\n")}
            << QStringList{QStringLiteral("m2")};

        // The text went out, but no reply came back, so the client can't tell whether the server
        // took it. The message is kept, and the entry has no code because there was no reply to
        // quote.
        QTest::newRow("connection dropped in DATA keeps the message")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 250 mail.test")} + delivery("m1").mid(0, 21)
                   + QStringList{QStringLiteral("X:")})
            << QString() << 1 << true << normal << QStringList{kEstablished, QStringLiteral("error ConnectionLost")}
            << QStringList{QStringLiteral("m1")};

        // The one row with a short silence bound, 1000 ms, so that Timeout comes well within the
        // wait in conversation(). No greeting arrived, hence no "established".
        QTest::newRow("server that never answers")
            << QStringList{QStringLiteral("W:")} << kUser << 1 << true << 1000
            << QStringList{QStringLiteral("error Timeout")} << QStringList{QStringLiteral("m1")};

        // The client must give up because of the length of the line and not because of silence:
        // the silence bound is 20000 ms, and conversation() waits only 15000. No reply was
        // completed, so the entry shows no code.
        QTest::newRow("endless line is no reply")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("J: 20000"), QStringLiteral("W:")}) << QString() << 1
            << true << normal << QStringList{kEstablished, QStringLiteral("error NotSmtp")}
            << QStringList{QStringLiteral("m1")};

        // The second MAIL FROM follows the first message's final 250 directly, without RSET or
        // another EHLO. MailSent comes once, after the queue is empty, and not once for each
        // message.
        QTest::newRow("two queued messages on one connection, older first")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 250 mail.test")} + delivery("m1") + delivery("m2")
                   + kQuit)
            << QString() << 2 << true << normal << QStringList{kEstablished, sent1, QStringLiteral("sent m2"), mailSent}
            << QStringList{};

        // Without a message there is nothing to introduce oneself for, so no EHLO is sent. The log
        // has no "established" either, although the greeting was fine; only MailSent arrives.
        QTest::newRow("empty queue: QUIT at once")
            << (kGreeting + kQuit) << kUser << 0 << true << normal << QStringList{mailSent} << QStringList{};

        // AUTH is on offer before encryption too, and the script still expects STARTTLS as the
        // next command. The list stops there, so each row adds the server's answer to it.
        const QStringList startTls{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250-STARTTLS"),
            QStringLiteral("S: 250 AUTH PLAIN LOGIN"), QStringLiteral("C: STARTTLS")};

        // What the server said before the handshake no longer counts, so the client has to
        // introduce itself again and choose its mechanism from the second reply.
        QTest::newRow("STARTTLS, then EHLO again and AUTH inside TLS")
            << (kGreeting + kEhlo + startTls
                   + QStringList{QStringLiteral("S: 220 2.0.0 go ahead"), QStringLiteral("T: ok")} + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH PLAIN LOGIN")} + kLogin
                   + QStringList{QStringLiteral("S: 235 ok")} + delivery("m1") + kQuit)
            << kUser << 1 << true << normal << QStringList{kEstablished, sent1, mailSent} << QStringList{};

        // With trustCertificate false the client has no CA certificate that vouches for the
        // server. A user name is set, so the client stops at the handshake: no second EHLO, no
        // AUTH, and no QUIT either.
        QTest::newRow("STARTTLS with an untrusted certificate: Error, nothing sent")
            << (kGreeting + kEhlo + startTls
                   + QStringList{QStringLiteral("S: 220 2.0.0 go ahead"), QStringLiteral("T: fail"),
                       QStringLiteral("W:")})
            << kUser << 1 << false << normal << QStringList{kEstablished, QStringLiteral("error CertificateInvalid")}
            << QStringList{QStringLiteral("m1")};

        // RFC 3207 section 4: the client may go on without TLS. To a server
        // on this machine the clear text crosses no network, and the
        // password may go there anyway.
        QTest::newRow("STARTTLS refused by a server on this machine: on in the clear")
            << (kGreeting + kEhlo + startTls + QStringList{QStringLiteral("S: 454 4.7.0 TLS not available")} + kLogin
                   + QStringList{QStringLiteral("S: 235 ok")} + delivery("m1") + kQuit)
            << kUser << 1 << true << normal
            << QStringList{kEstablished, QStringLiteral("sent m1 (clear after TLS failed)"), mailSent} << QStringList{};
        // Compare the row above, where a 454 lets the session go on in the clear. A 421 means the
        // connection itself is ending, so there is nothing to go on with; the entry also names
        // TlsRefused as the step that failed.
        QTest::newRow("421 to STARTTLS: the server hangs up, nothing more")
            << (kGreeting + kEhlo + startTls
                   + QStringList{QStringLiteral("S: 421 4.3.2 shutting down"), QStringLiteral("W:")})
            << kUser << 1 << true << normal
            << QStringList{kEstablished,
                   QStringLiteral("error TemporaryRefusal TlsRefused 421 421 4.3.2 shutting down\r\n")}
            << QStringList{QStringLiteral("m1")};

        // Port 25 without a user name: STARTTLS whenever offered. With
        // nothing secret to protect, a certificate that cannot be verified
        // still gives an encrypted session, and a handshake that fails
        // altogether a new connection in the clear.
        const QStringList offersTls{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250-STARTTLS"),
            QStringLiteral("S: 250 8BITMIME"), QStringLiteral("C: STARTTLS"), QStringLiteral("S: 220 2.0.0 go ahead")};
        // Shared by the next two rows. What goes over the wire is the same in both; whether the
        // certificate is trusted changes only the protection that the log shows.
        const QStringList insideTls = kGreeting + kEhlo + offersTls + QStringList{QStringLiteral("T: ok")} + kEhlo
            + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 8BITMIME")} + delivery("m1")
            + kQuit;
        // The trusted certificate makes the protection Verified, which the log writes without a
        // suffix. "sent m1" alone would also fit a clear session, so it is the T: ok in the script
        // that shows the encryption.
        QTest::newRow("no user name, STARTTLS offered: the message goes inside TLS")
            << insideTls << QString() << 1 << true << normal << QStringList{kEstablished, sent1, mailSent}
            << QStringList{};
        // The handshake completes although the client can't verify the certificate; with a user
        // name the same certificate ends in CertificateInvalid. The suffix lets the log tell the
        // two kinds of encrypted session apart.
        QTest::newRow("no user name, certificate that cannot be verified: encrypted all the same")
            << insideTls << QString() << 1 << false << normal
            << QStringList{kEstablished, QStringLiteral("sent m1 (unverified)"), mailSent} << QStringList{};
        // The second connection brings a second "established", but the attempt still ends only
        // once. STARTTLS is offered again there and must be passed over, since taking it up could
        // lead to the same failure again.
        QTest::newRow("no user name, handshake broken off: once more in the clear, without STARTTLS")
            << (kGreeting + kEhlo + offersTls + QStringList{QStringLiteral("T: abort"), QStringLiteral("A:")}
                   + kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 STARTTLS")} + delivery("m1")
                   + kQuit)
            << QString() << 1 << true << normal
            << QStringList{kEstablished, kEstablished, QStringLiteral("sent m1 (clear after TLS failed)"), mailSent}
            << QStringList{};
        // A password is never risked on an unverified server.
        QTest::newRow("user name, handshake broken off: no second connection, nothing sent")
            << (kGreeting + kEhlo + offersTls + QStringList{QStringLiteral("T: abort")}) << kUser << 1 << true << normal
            << QStringList{kEstablished, QStringLiteral("error ConnectionLost TlsHandshake")} << QStringList{QStringLiteral("m1")};

        // RFC 5321 section 4.1.1.1: keywords and mechanism names in any
        // case, and only as whole words.
        QTest::newRow("keywords in lower case: starttls and auth taken")
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250-starttls"),
                       QStringLiteral("S: 250 auth login plain"), QStringLiteral("C: STARTTLS"),
                       QStringLiteral("S: 220 go ahead"), QStringLiteral("T: ok")}
                   + kEhlo + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 auth login plain")}
                   + kLogin + QStringList{QStringLiteral("S: 235 ok")} + delivery("m1") + kQuit)
            << kUser << 1 << true << normal << QStringList{kEstablished, sent1, mailSent} << QStringList{};
        // PLAIN-CLIENTTOKEN starts with PLAIN, and AUTH=LOGIN contains both words, so a search for
        // a prefix or a part of a line would find a mechanism that isn't on offer. Neither counts,
        // and the message goes without a login.
        QTest::newRow("look-alike mechanisms are not LOGIN or PLAIN: no AUTH") << (kGreeting + kEhlo
            + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250-AUTH CRAM-MD5 PLAIN-CLIENTTOKEN"),
                QStringLiteral("S: 250 AUTH=LOGIN")}
            + delivery("m1") + kQuit) << kUser << 1 << true << normal << QStringList{kEstablished, sent1, mailSent}
                                                                               << QStringList{};
        // The reply has a single line, which is therefore the first one. Read as a keyword it
        // would offer LOGIN, and the client would send an AUTH line the script doesn't expect.
        QTest::newRow("the first line names the server, never a keyword")
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 250 AUTH LOGIN")} + delivery("m1") + kQuit) << kUser
            << 1 << true << normal << QStringList{kEstablished, sent1, mailSent} << QStringList{};
    }

    void conversation()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, user);
        QFETCH(int, messages);
        QFETCH(bool, trustCertificate);
        QFETCH(int, timeoutMs);
        QFETCH(QStringList, expectedLog);
        QFETCH(QStringList, expectedQueue);

        ScriptedServer server(script,
            {QStringLiteral("--cert"), certificate_.certFile(), QStringLiteral("--key"), certificate_.keyFile()});
        QVERIFY(server.started());

        // The list is static and outlives the socket, so it is set for every row, with an empty
        // list where trust is not wanted. Otherwise a row would inherit the trust of the one
        // before.
        SMTPSocket::setExtraCaCertificatesForTesting(
            trustCertificate ? certificate_.certificates() : QList<QSslCertificate>{});
        SMTPSocket socket;
        socket.Address = QStringLiteral("127.0.0.1");
        socket.Port = server.port();
        socket.Username = user;
        // Set in rows without a user name as well; their scripts contain no AUTH line, so a
        // password alone must not start a login.
        socket.Password = kPassword;
        socket.setNoReplyTimeout(timeoutMs);
        socket.setClock(fixedNow);
        // Queued as m1, m2 and so on, oldest first; with 0 the queue stays empty. The subjects
        // must match the ones given to delivery(), because the Message-ID is made from them too.
        for (int i = 1; i <= messages; ++i)
            socket.Messages << testNotification(QStringLiteral("m%1").arg(i));
        // Connected before SendMail(), so that the log misses nothing.
        SignalLog log(socket);

        socket.SendMail();
        // isConnected() has to be true as soon as SendMail() returns, before the event loop has
        // run, so it covers an attempt that is still under way.
        QVERIFY(socket.isConnected());
        QVERIFY2(log.entries.isEmpty(), "SendMail only starts the work");
        // Both conditions are needed: the final signal can come before the connection is closed,
        // and a closed connection alone doesn't show how the attempt ended. The macro runs the
        // event loop while it waits.
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);

        // Checked before the log, because the server's complaint names the line where the
        // conversation went wrong, while a differing log shows only the consequences.
        QCOMPARE(server.verdict(), QByteArray("DONE"));
        QCOMPARE(log.entries, expectedLog);
        // Waiting for more than 0 would let a second MailSent or Error pass; this check allows
        // exactly one end for each attempt.
        QCOMPARE(log.ends, 1);
        QCOMPARE(SignalLog::subjects(socket.Messages), expectedQueue);
    }

    // The port decides the encryption: on a submission port nothing goes
    // out without STARTTLS, on the implicit TLS port the greeting already
    // comes encrypted.
    void encryptionRules_data()
    {
        // The enum travels as an int, and encryptionRules() casts it back to smtp::Security.
        QTest::addColumn<int>("security");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("trustCertificate");
        QTest::addColumn<QStringList>("expectedLog");

        const int required = int(smtp::Security::RequireStartTls);
        const int implicit = int(smtp::Security::Implicit);
        const QStringList quit{QStringLiteral("C: QUIT"), QStringLiteral("X:")};
        // PortNeedsTls is the cause when the server offers no STARTTLS at all. Where it offers and
        // then refuses, the cause is TlsRefused and the server's reply is added.
        const QString noEncryption = QStringLiteral("error NoEncryption PortNeedsTls");
        const QString sent = QStringLiteral("sent m1");
        const QString mailSent = QStringLiteral("mailsent");

        // The server offers AUTH and a user name is set, yet QUIT comes straight after the EHLO
        // reply: neither password nor message may go out in the clear.
        QTest::newRow("submission port without STARTTLS: no AUTH, no message")
            << required
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH PLAIN LOGIN")} + quit)
            << kUser << true << QStringList{kEstablished, noEncryption};
        QTest::newRow("submission port without STARTTLS, no user: EHLO all the same, no message")
            << required << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 250 mail.test")} + quit) << QString()
            << true << QStringList{kEstablished, noEncryption};
        // Falling back to HELO is still allowed, but its reply can't offer STARTTLS, so the
        // outcome is the same as with an EHLO reply that lacks it.
        QTest::newRow("submission port, server without EHLO")
            << required
            << (kGreeting + kEhlo + QStringList{QStringLiteral("S: 502 5.5.1 what")} + kHelo
                   + QStringList{QStringLiteral("S: 250 mail.test")} + quit)
            << kUser << true << QStringList{kEstablished, noEncryption};
        // Even on this machine: the port is used encrypted or not at all.
        QTest::newRow("submission port, STARTTLS refused: no AUTH, no message")
            << required
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250-STARTTLS"),
                       QStringLiteral("S: 250 AUTH PLAIN LOGIN"), QStringLiteral("C: STARTTLS"),
                       QStringLiteral("S: 554 5.7.3 no TLS today")}
                   + quit)
            << kUser << true
            << QStringList{
                   kEstablished, QStringLiteral("error NoEncryption TlsRefused 554 554 5.7.3 no TLS today\r\n")};
        // The handshake stands before the greeting in the script. STARTTLS is offered inside the
        // encrypted session and has to be ignored, as there is nothing left to switch on.
        QTest::newRow("implicit TLS: encrypted from the first byte, no STARTTLS")
            << implicit
            << (QStringList{QStringLiteral("T: ok")} + kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250-STARTTLS"),
                       QStringLiteral("S: 250 AUTH LOGIN")}
                   + kLogin + QStringList{QStringLiteral("S: 235 ok")} + delivery("m1") + kQuit)
            << kUser << true << QStringList{kEstablished, sent, mailSent};
        // The certificate is rejected before the greeting can be read, so the log has no
        // "established" entry in front of the error.
        QTest::newRow("implicit TLS, untrusted certificate")
            << implicit << QStringList{QStringLiteral("T: fail"), QStringLiteral("W:")} << kUser << false
            << QStringList{QStringLiteral("error CertificateInvalid")};
    }

    void encryptionRules()
    {
        QFETCH(int, security);
        QFETCH(QStringList, script);
        QFETCH(QString, user);
        QFETCH(bool, trustCertificate);
        QFETCH(QStringList, expectedLog);

        ScriptedServer server(script,
            {QStringLiteral("--cert"), certificate_.certFile(), QStringLiteral("--key"), certificate_.keyFile()});
        QVERIFY(server.started());
        SMTPSocket::setExtraCaCertificatesForTesting(
            trustCertificate ? certificate_.certificates() : QList<QSslCertificate>{});
        // The test server listens on whatever port it was given, so the rule that goes with a real
        // port number has to be set by hand. It must be in place before SendMail().
        SMTPSocket::setSecurityForTesting(smtp::Security(security));
        SMTPSocket socket;
        socket.Address = QStringLiteral("127.0.0.1");
        socket.Port = server.port();
        socket.Username = user;
        socket.Password = kPassword;
        socket.setClock(fixedNow);
        socket.Messages << testNotification(QStringLiteral("m1"));
        SignalLog log(socket);
        socket.SendMail();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);
        // Back to the setting the other tests expect. A failed check above returns before this
        // line is reached; cleanup() covers that case.
        SMTPSocket::setSecurityForTesting(smtp::Security::Opportunistic);

        QCOMPARE(server.verdict(), QByteArray("DONE"));
        QCOMPARE(log.entries, expectedLog);
        // The queue must be empty exactly when "sent m1" was expected; in the other rows the
        // message has to be still there. contains() compares whole entries.
        QCOMPARE(socket.Messages.isEmpty(), expectedLog.contains(QStringLiteral("sent m1")));
    }

    // RFC 6152: a body of more than ASCII goes as 8-bit data only to a
    // server that offers 8BITMIME (in any case), and says so; any other gets
    // it in 7 bits.
    void eightBitBody_data()
    {
        // Each row gives the keyword the server offers and the three lines of the conversation
        // that depend on it.
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("mailFrom");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("bodyLine");
        // The keyword is offered in lower case, while the client's BODY parameter is expected in
        // capitals.
        QTest::newRow("8bitmime offered")
            << QStringLiteral("8bitmime") << QStringLiteral("C: MAIL FROM: <from@example.org> BODY=8BITMIME")
            << QStringLiteral("8bit") << QStringLiteral("Tu IP pública: 203.0.113.8");
        // The accented letter is two bytes in UTF-8, C3 and BA, and quoted-printable writes each
        // of them as an equals sign and two hex digits: =C3=BA. The rest of the line is plain
        // ASCII and stays as it is.
        QTest::newRow("not offered: quoted-printable")
            << QStringLiteral("SIZE 1000000") << QStringLiteral("C: MAIL FROM: <from@example.org>")
            << QStringLiteral("quoted-printable") << QStringLiteral("Tu IP p=C3=BAblica: 203.0.113.8");
    }

    void eightBitBody()
    {
        QFETCH(QString, keyword);
        QFETCH(QString, mailFrom);
        QFETCH(QString, encoding);
        QFETCH(QString, bodyLine);
        // Starts from the 7-bit conversation and swaps three lines, so the row also checks that
        // the other headers stay the same.
        QStringList data = delivery("m1");
        data[0] = mailFrom;
        // The text looked for must match the line in delivery() exactly; otherwise indexOf()
        // returns -1, which is no valid position for replace(). The same goes for the body line
        // below.
        data.replace(data.indexOf(QStringLiteral("C: Content-transfer-encoding: 7bit")),
            QStringLiteral("C: Content-transfer-encoding: ") + encoding);
        data.replace(data.indexOf(QStringLiteral("C: 203.0.113.8")), QStringLiteral("C: ") + bodyLine);
        ScriptedServer server(kGreeting + kEhlo
            + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 ") + keyword} + data + kQuit);
        QVERIFY(server.started());
        SMTPSocket socket;
        socket.Address = QStringLiteral("127.0.0.1");
        socket.Port = server.port();
        socket.setClock(fixedNow);
        EmailMessagePtr message = testNotification(QStringLiteral("m1"));
        // Replaces the body that testNotification() made, before the message is queued. The
        // subject stays m1, so the Message-ID in the script still fits.
        message->BodyPlainText = QStringLiteral("Tu IP pública: 203.0.113.8");
        socket.Messages << message;
        SignalLog log(socket);
        socket.SendMail();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);
        QCOMPARE(server.verdict(), QByteArray("DONE"));
        QCOMPARE(log.entries, (QStringList{kEstablished, QStringLiteral("sent m1"), QStringLiteral("mailsent")}));
    }

    // A send started while a connection is open joins it, or follows it
    // on a new one once QUIT has been sent.
    void sendMailWhileConnected()
    {
        // One EHLO serves m1 and m2, then the connection closes and a second one with its own
        // greeting carries m3. A client that opened a connection for m2 as well would not match
        // the script.
        ScriptedServer server(kGreeting + kEhlo + QStringList{QStringLiteral("S: 250 mail.test")} + delivery("m1")
            + delivery("m2") + kQuit + QStringList{QStringLiteral("A:")} + kGreeting + kEhlo
            + QStringList{QStringLiteral("S: 250 mail.test")} + delivery("m3") + kQuit);
        QVERIFY(server.started());

        SMTPSocket socket;
        socket.Address = QStringLiteral("127.0.0.1");
        socket.Port = server.port();
        socket.setClock(fixedNow);
        socket.Messages << testNotification(QStringLiteral("m1"));
        // Created before the two handlers below. Qt calls directly connected handlers in the order
        // they were connected, so log.ends already counts the current MailSent when the second
        // handler reads it.
        SignalLog log(socket);
        // Runs inside the signal, while the session is still open, so SendMail() is called again
        // before the first one has finished. The test for m1 keeps m2 and m3 from queueing more.
        connect(&socket, &SMTPSocket::MessageSent, this, [&socket](EmailMessagePtr m) {
            if (m->Subject == QLatin1String("m1")) {
                socket.Messages << testNotification(QStringLiteral("m2"));
                socket.SendMail();
            }
        });
        connect(&socket, &SMTPSocket::MailSent, this, [&socket, &log] {
            // Holds only for the first MailSent. At the second one ends is 2, so nothing more is
            // queued and the test comes to an end.
            if (log.ends == 1) {
                socket.Messages << testNotification(QStringLiteral("m3"));
                socket.SendMail();
            }
        });

        socket.SendMail();
        // Waits for exactly two ends: one for the connection that carried m1 and m2, one for m3.
        // The socket may be idle for a moment between them, so isConnected() alone would not do.
        QTRY_VERIFY_WITH_TIMEOUT(log.ends == 2 && !socket.isConnected(), 15000);
        QCOMPARE(server.verdict(), QByteArray("DONE"));
        // Only one "mailsent" follows m1 and m2, since the second SendMail() joined the session
        // and did not start an attempt of its own.
        QCOMPARE(log.entries,
            (QStringList{kEstablished, QStringLiteral("sent m1"), QStringLiteral("sent m2"), QStringLiteral("mailsent"),
                kEstablished, QStringLiteral("sent m3"), QStringLiteral("mailsent")}));
        QVERIFY(socket.Messages.isEmpty());
    }

    // RFC 5321 section 4.1.3: an IPv6 literal carries its tag.
    void ipv6AddressLiteral()
    {
        // The three colons in a row are right: the tag "IPv6:" comes first, and the address "::1"
        // follows it directly.
        ScriptedServer server(kGreeting
                + QStringList{QStringLiteral("C: EHLO [IPv6:::1]"), QStringLiteral("S: 250 mail.test")} + delivery("m1")
                + kQuit,
            {QStringLiteral("--host"), QStringLiteral("::1")});
        // The server can't listen where the machine has no IPv6 loopback, which says nothing about
        // the client, so the test is skipped and not failed. The check also has to come before
        // port() is used.
        if (!server.started())
            QSKIP("no IPv6 loopback on this machine");
        SMTPSocket socket;
        // The setting is the bare address; the brackets and the tag belong only to what the client
        // says in EHLO.
        socket.Address = QStringLiteral("::1");
        socket.Port = server.port();
        socket.setClock(fixedNow);
        socket.Messages << testNotification(QStringLiteral("m1"));
        SignalLog log(socket);
        socket.SendMail();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);
        QCOMPARE(server.verdict(), QByteArray("DONE"));
        QCOMPARE(log.entries, (QStringList{kEstablished, QStringLiteral("sent m1"), QStringLiteral("mailsent")}));
    }

    // No server to talk to: Error soon (well before the silence bound),
    // never a signal inside SendMail, and the message stays queued.
    void unreachableServer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        // Port 0 is a filler here and in the next row, as both are meant to fail before a port
        // matters.
        QTest::newRow("empty server name") << QString() << 0 << "error InvalidSetting";
        // The reserved .invalid name resolves nowhere (RFC 6761).
        QTest::newRow("unknown host name") << QStringLiteral("mail.lunetra.invalid") << 0 << "error HostNotFound";
        // The port is picked while the table is built, and nothing may start listening on it
        // before the row runs.
        QTest::newRow("nothing listening")
            << QStringLiteral("127.0.0.1") << unusedLocalPort() << "error ConnectionRefused";
    }

    void unreachableServer()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, expected);
        // Goes by the expected text and not by the row's name, so changing that text in the table
        // would also switch off this guard.
        if (expected == QLatin1String("error HostNotFound") && !qEnvironmentVariableIsSet("LUNETRA_PRIVATE_NETWORK"))
            QSKIP("a name lookup here could reach the configured resolver; needs a network namespace");
        SMTPSocket socket;
        socket.Address = address;
        socket.Port = port;
        socket.Messages << testNotification(QStringLiteral("m1"));
        SignalLog log(socket);
        socket.SendMail();
        // The event loop hasn't run yet, so even a bad setting, which could be noticed at once,
        // must be reported later. A caller can thus finish its own work after SendMail() before
        // any signal arrives.
        QVERIFY(log.entries.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);
        QCOMPARE(log.entries, QStringList{expected});
        // The failure names the server that was tried, as it was set, even when that is an empty
        // string.
        QCOMPARE(log.lastFailure.host, address);
        QCOMPARE(SignalLog::subjects(socket.Messages), QStringList{QStringLiteral("m1")});
    }

    // An account's access token through XOAUTH2: only inside TLS, only to a
    // server that offers the mechanism, and never a message without it.
    // The password set beside it must never go out: any line the script
    // does not expect fails the row.
    void xoauth2_data()
    {
        // There are fewer columns than in conversation_data(): the user name, the one message and
        // the trusted certificate are the same in all rows, and xoauth2() sets them.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("expectedLog");

        const QString token = QStringLiteral("ya29.a0AfH6SM");
        // Unlike the list of the same name in conversation_data(), this one goes on through the
        // server's 220 and the handshake. Its first four entries stop at the client's STARTTLS.
        const QStringList startTls{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250-STARTTLS"),
            QStringLiteral("S: 250 AUTH PLAIN LOGIN XOAUTH2"), QStringLiteral("C: STARTTLS"),
            QStringLiteral("S: 220 2.0.0 go ahead"), QStringLiteral("T: ok")};
        // Stops after the second EHLO command, so each row supplies the reply that decides which
        // mechanisms are on offer inside TLS.
        const QStringList inTls = kGreeting + kEhlo + startTls + kEhlo;
        // XOAUTH2 stands between two mechanisms that would work with the password, so neither the
        // first nor the last in the list may simply be taken.
        const QStringList offered{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH PLAIN XOAUTH2 LOGIN")};
        // base64("user=ana@example.org" ^A "auth=Bearer ya29.a0AfH6SM" ^A ^A)
        const QString response = QStringLiteral("dXNlcj1hbmFAZXhhbXBsZS5vcmcBYXV0aD1CZWFyZXIgeWEyOS5hMEFmSDZTTQEB");
        const QStringList quit{QStringLiteral("C: QUIT"), QStringLiteral("X:")};
        const QStringList delivered{kEstablished, QStringLiteral("sent m1"), QStringLiteral("mailsent")};

        // The response is 64 characters long, which makes 77 with the command in front of it and
        // fits easily on one line, so no challenge is needed.
        QTest::newRow("offered inside STARTTLS: the initial response on the AUTH line")
            << (inTls + offered
                   + QStringList{QStringLiteral("C: AUTH XOAUTH2 ") + response, QStringLiteral("S: 235 2.7.0 ok")}
                   + delivery("m1") + kQuit)
            << token << delivered;

        // RFC 4954 section 4: too long for a 512-octet command line.
        const QString longToken = QString(600, QLatin1Char('t'));
        // The literal is split after \x01 because a hex escape takes in every hex digit that
        // follows, and the "a" of "auth" is one. The text comes to 20 + 1 + 12 + 600 + 2 = 635
        // bytes, which base64 turns into 848 characters.
        const QString longResponse = QString::fromLatin1(
            ("user=ana@example.org\x01" "auth=Bearer " + longToken.toLatin1() + "\x01\x01").toBase64());
        // The command goes out without the response, and the response follows alone once the
        // server has sent a 334 with nothing after it.
        QTest::newRow("a long token waits for the empty challenge")
            << (inTls + offered
                   + QStringList{QStringLiteral("C: AUTH XOAUTH2"), QStringLiteral("S: 334 "),
                       QStringLiteral("C: ") + longResponse, QStringLiteral("S: 235 2.7.0 ok")}
                   + delivery("m1") + kQuit)
            << longToken << delivered;

        // The server's error challenge gets the empty response the mechanism
        // asks for; the refusal that follows is the account's, not the
        // password's, and the message stays queued for a new sign-in.
        QTest::newRow("refused token: error challenge, empty answer, 535")
            << (inTls + offered
                   + QStringList{QStringLiteral("C: AUTH XOAUTH2 ") + response,
                       QStringLiteral("S: 334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haW"
                                      "wuZ29vZ2xlLmNvbS8ifQ=="),
                       QStringLiteral("C: "), QStringLiteral("S: 535 5.7.8 Username and Password not accepted")}
                   + quit)
            << token
            << QStringList{kEstablished,
                   QStringLiteral("error AccountRefused 535 535 5.7.8 Username and Password not accepted\r\n")};

        // The name begins with xoauth2 but goes on, so it is another mechanism. PLAIN is on offer
        // and a password is set, yet the client must not fall back to them.
        QTest::newRow("a look-alike is not XOAUTH2") << (inTls
            + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 auth xoauth2-beta plain")}
            + quit) << token << QStringList{kEstablished, QStringLiteral("error AccountNotOffered")};
        // With a password alone this reply would lead to AUTH LOGIN. With a token set, the missing
        // mechanism ends the attempt, and the message isn't sent without a login either.
        QTest::newRow("not offered inside TLS: no other mechanism, nothing sent")
            << (inTls + QStringList{QStringLiteral("S: 250-mail.test"), QStringLiteral("S: 250 AUTH PLAIN LOGIN")}
                   + quit)
            << token << QStringList{kEstablished, QStringLiteral("error AccountNotOffered")};

        // Unlike the password, not even to a server on this machine.
        QTest::newRow("offered in the clear only, on this machine: the token stays")
            << (kGreeting + kEhlo + offered + quit) << token
            << QStringList{kEstablished, QStringLiteral("error NoEncryption TokenNeedsTls")};
        // The four entries end with the client's STARTTLS command. The same 454 lets a password go
        // on in the clear in conversation_data(); here it ends the attempt, and the entry gives
        // the token as the reason, without the server's code.
        QTest::newRow("STARTTLS refused on this machine: no going on in the clear")
            << (kGreeting + kEhlo + startTls.mid(0, 4) + QStringList{QStringLiteral("S: 454 4.7.0 TLS not available")}
                   + quit)
            << token << QStringList{kEstablished, QStringLiteral("error NoEncryption TokenNeedsTls")};
        // Without an access token a session that fell back to HELO still delivers the message.
        // Here it must not, and the error is AccountNotOffered although the session is in the
        // clear as well.
        QTest::newRow("no EHLO: no AUTH, so no message")
            << (kGreeting + kEhlo
                   + QStringList{QStringLiteral("S: 502 5.5.1 unknown command"), QStringLiteral("C: HELO [127.0.0.1]"),
                       QStringLiteral("S: 250 mail.test")}
                   + quit)
            << token << QStringList{kEstablished, QStringLiteral("error AccountNotOffered")};
    }

    void xoauth2()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, token);
        QFETCH(QStringList, expectedLog);

        ScriptedServer server(script,
            {QStringLiteral("--cert"), certificate_.certFile(), QStringLiteral("--key"), certificate_.keyFile()});
        QVERIFY(server.started());
        SMTPSocket::setExtraCaCertificatesForTesting(certificate_.certificates());
        SMTPSocket socket;
        socket.Address = QStringLiteral("127.0.0.1");
        socket.Port = server.port();
        // Must be the name contained in the expected responses of the table, since the client
        // builds its response from this and the token.
        socket.Username = QStringLiteral("ana@example.org");
        socket.Password = kPassword;
        socket.AccessToken = token;
        socket.setClock(fixedNow);
        socket.Messages << testNotification(QStringLiteral("m1"));
        SignalLog log(socket);
        socket.SendMail();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);

        QCOMPARE(server.verdict(), QByteArray("DONE"));
        QCOMPARE(log.entries, expectedLog);
        QCOMPARE(log.ends, 1);
        QCOMPARE(socket.Messages.isEmpty(), expectedLog.contains(QStringLiteral("sent m1")));
        // Applies to the refused row alone. The script holds the server's error only in encoded
        // form, so finding the plain text here shows that the client decoded the challenge and
        // kept it until the 535 arrived.
        if (log.lastFailure.kind == smtp::Failure::Kind::AccountRefused)
            QVERIFY2(log.lastFailure.detail.contains(QLatin1String("\"status\":\"401\"")),
                qPrintable(log.lastFailure.detail));
    }

    // Runs after every row, also after one that failed and returned early, so a strict setting
    // can't spill over into the next.
    void cleanup() { SMTPSocket::setSecurityForTesting(smtp::Security::Opportunistic); }
    // The trusted certificates stay set between rows, because each test that uses TLS sets its own
    // list; they are taken back once at the end.
    void cleanupTestCase() { SMTPSocket::setExtraCaCertificatesForTesting({}); }
};

// Supplies main() with an application object, which the sockets and the waiting macros need for
// their event loop. The include after it is required because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(TestSmtpConversation)
#include "tst_smtp_conversation.moc"
