// Port 25 with a server off the loopback interface: without TLS the
// password must not leave this machine, so a server that asks for a log-in
// gets nothing at all; a server that asks for none is a relay and gets the
// message without one, as it does when no user name is set. The server gets
// an address of its own in a private network namespace, so no packet ever
// leaves the machine.

#include "SmtpTestMessages.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryFile>

namespace {

const char* const kInside = "LUNETRA_SMTP_IN_NAMESPACE";
const QString kServer = QStringLiteral("198.51.100.25");

bool run(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool ok
        = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = process.readAll();
    return ok;
}

} // namespace

class TestSmtpOffLoopback : public QObject {
    Q_OBJECT

private slots:
    // Runs this same program again, in a network namespace of its own,
    // where it plays the rows of `inside`.
    void inNamespace()
    {
        if (qEnvironmentVariableIsSet(kInside))
            QSKIP("already inside");
        if (!run(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("true")}))
            QSKIP("unshare --net is not permitted here (it needs root)");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInside), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
            {QStringLiteral("--net"), QCoreApplication::applicationFilePath(), QStringLiteral("inside")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        for (const char* row : {"with a user name, AUTH offered", "with a user name, no AUTH offered",
                 "without a user name", "STARTTLS refused", "without a user name, STARTTLS refused"})
            QVERIFY2(
                output.contains(QByteArray("PASS   : TestSmtpOffLoopback::inside(") + row + ')'), output.constData());
    }

    void inside_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("expectedLog");
        const QString greeting = QStringLiteral("S: 220 mail.test ESMTP");
        const QString established = QStringLiteral("established 220 mail.test ESMTP\r\n");
        const QStringList ehlo{greeting, QStringLiteral("C: EHLO [198.51.100.25]"), QStringLiteral("S: 250-mail.test")};
        const QStringList delivery{QStringLiteral("C: MAIL FROM: <from@example.org>"), QStringLiteral("S: 250 ok"),
            QStringLiteral("C: RCPT TO: <to@example.org>"), QStringLiteral("S: 250 ok"),
            QStringLiteral("C: RCPT TO: <cc@example.org>"), QStringLiteral("S: 250 ok"), QStringLiteral("C: DATA"),
            QStringLiteral("S: 354 go ahead"), QStringLiteral("C: ."), QStringLiteral("S: 250 queued"),
            QStringLiteral("C: QUIT"), QStringLiteral("S: 221 bye"), QStringLiteral("X:")};
        const QStringList delivered{established, QStringLiteral("sent m1"), QStringLiteral("mailsent")};
        const QStringList quit{QStringLiteral("C: QUIT"), QStringLiteral("X:")};
        QTest::newRow("with a user name, AUTH offered")
            << QStringLiteral("ana") << (ehlo + QStringList{QStringLiteral("S: 250 AUTH PLAIN LOGIN")} + quit)
            << QStringList{established, QStringLiteral("error NoEncryption PasswordNeedsTls")};
        // Nothing secret is involved: no AUTH, and the message goes.
        QTest::newRow("with a user name, no AUTH offered")
            << QStringLiteral("ana") << (ehlo + QStringList{QStringLiteral("S: 250 SIZE 1000000")} + delivery)
            << delivered;
        QTest::newRow("without a user name")
            << QString() << (ehlo + QStringList{QStringLiteral("S: 250 SIZE 1000000")} + delivery) << delivered;
        // Whoever made the server refuse would read what followed.
        QTest::newRow("STARTTLS refused")
            << QStringLiteral("ana")
            << (ehlo
                   + QStringList{QStringLiteral("S: 250-STARTTLS"), QStringLiteral("S: 250 AUTH PLAIN LOGIN"),
                       QStringLiteral("C: STARTTLS"), QStringLiteral("S: 454 4.7.0 TLS not available")}
                   + quit)
            << QStringList{established,
                   QStringLiteral("error TemporaryRefusal TlsRefused 454 454 4.7.0 TLS not available\r\n")};
        // Nothing secret to lose: the message goes as it would to a server
        // that offers no TLS, and says how it went.
        QTest::newRow("without a user name, STARTTLS refused")
            << QString()
            << (ehlo
                   + QStringList{QStringLiteral("S: 250 STARTTLS"), QStringLiteral("C: STARTTLS"),
                       QStringLiteral("S: 454 4.7.0 TLS not available")}
                   + delivery)
            << QStringList{established, QStringLiteral("sent m1 (clear after TLS failed)"), QStringLiteral("mailsent")};
    }

    void inside()
    {
        if (!qEnvironmentVariableIsSet(kInside))
            QSKIP("runs inside the namespace only");
        QFETCH(QString, user);
        QFETCH(QStringList, script);
        QFETCH(QStringList, expectedLog);
        QVERIFY(run(QStringLiteral("ip"),
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}));
        run(QStringLiteral("ip"),
            {QStringLiteral("addr"), QStringLiteral("add"), kServer + QStringLiteral("/32"), QStringLiteral("dev"),
                QStringLiteral("lo")});

        // The scripted server skips the message data: "C: ." waits for the
        // line that ends it.
        QStringList lines;
        for (const QString& line : script) {
            if (line == QLatin1String("C: ."))
                lines << QStringLiteral("D:");
            lines << line;
        }
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.close();
        HelperServer server(QStringLiteral("scripted_smtp_server.py"),
            {file.fileName(), QStringLiteral("--host"), kServer, QStringLiteral("--port"), QStringLiteral("25")});
        QVERIFY(server.started());

        // The program's own rules for port 25, not the tests' relay rules.
        SMTPSocket::setSecurityForTesting(std::nullopt);
        SMTPSocket socket;
        socket.Address = kServer; // the field as typed: port 25
        socket.Username = user;
        socket.Password = QStringLiteral("s3cret");
        socket.Messages << testNotification(QStringLiteral("m1"));
        SignalLog log(socket);
        socket.SendMail();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);

        QByteArray verdict;
        QDeadlineTimer deadline(10000);
        while (!verdict.contains("DONE") && !verdict.contains("FAIL") && !deadline.hasExpired()) {
            server.process().waitForReadyRead(100);
            verdict += server.readOutput();
        }
        QCOMPARE(verdict.trimmed(), QByteArray("DONE"));
        QCOMPARE(log.entries, expectedLog);
        QCOMPARE(
            socket.Messages.isEmpty(), !expectedLog.filter(QRegularExpression(QStringLiteral("^sent m1"))).isEmpty());
    }
};

QTEST_MAIN(TestSmtpOffLoopback)
#include "tst_smtp_off_loopback.moc"
