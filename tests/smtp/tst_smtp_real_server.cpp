// The SMTP client against a real server (aiosmtpd): what arrives must be
// the envelope and the data byte for byte, the Date value apart.

#include "SmtpTestMessages.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// Sends one message per row through SMTPSocket to an aiosmtpd child process and checks both ends
// of the exchange: the signals gathered by SignalLog, and the files the server leaves in a
// temporary directory, 1.json for the envelope and 1.eml for the data. The certificate must be
// made first, because the client is told to accept it and the servers that speak TLS get its files
// as arguments. The security mode and the extra certificates are static settings of SMTPSocket, so
// they outlast a single socket and are put back after use.
class TestSmtpRealServer : public QObject {
    Q_OBJECT

private:
    TestCertificate certificate_;

private slots:
    void initTestCase()
    {
        QVERIFY(certificate_.make());
        SMTPSocket::setExtraCaCertificatesForTesting(certificate_.certificates());
    }

    void cleanupTestCase() { SMTPSocket::setExtraCaCertificatesForTesting({}); }
    // Runs after each row. submission() changes the static mode and delivery() sets none, so
    // without this reset the rows without TLS would inherit a mode that insists on it.
    void cleanup() { SMTPSocket::setSecurityForTesting(smtp::Security::Opportunistic); }

    // What a mail provider's submission port asks for: TLS (from the first
    // byte, or STARTTLS before anything else), AUTH only inside it, a
    // Message-ID; and the Spanish texts come out as typed.
    void submission_data()
    {
        // The enum travels as an int and is cast back in submission(), so the column needs no
        // meta-type of its own.
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("tlsOption");
        QTest::newRow("implicit TLS") << int(smtp::Security::Implicit) << QStringLiteral("--implicit-tls");
        QTest::newRow("STARTTLS required")
            << int(smtp::Security::RequireStartTls) << QStringLiteral("--require-starttls");
    }

    void submission()
    {
        QFETCH(int, security);
        QFETCH(QString, tlsOption);
        // Declared before the server, so it is destroyed after it and the directory outlasts the
        // server object.
        QTemporaryDir received;
        HelperServer server(QStringLiteral("aiosmtpd_smtp_server.py"),
            {QStringLiteral("--dir"), received.path(), QStringLiteral("--user"), QStringLiteral("ana@example.com"),
                QStringLiteral("--password"), QStringLiteral("pässwörd"), QStringLiteral("--cert"),
                certificate_.certFile(), QStringLiteral("--key"), certificate_.keyFile(), tlsOption,
                QStringLiteral("--require-message-id")});
        QVERIFY(server.started());
        SMTPSocket::setSecurityForTesting(smtp::Security(security));

        SMTPSocket socket;
        // The port is part of the address text here; delivery() gives it in the Port field
        // instead, so both ways are exercised.
        socket.Address = QStringLiteral("127.0.0.1:%1").arg(server.port());
        socket.Username = QStringLiteral("ana@example.com");
        socket.Password = QStringLiteral("pässwörd");
        EmailMessagePtr message = testNotification(QStringLiteral("Dirección IP de casa (Málaga)"));
        message->FromAddress = QStringLiteral("Ana Pérez <ana@example.com>");
        // With no Message-ID of its own, the message needs one made by the client. It is read back
        // below through this same pointer.
        message->MessageId.clear();
        socket.Messages << message;
        SignalLog log(socket);
        socket.SendMail();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);
        // Skips the greeting, which carries the server's version. An empty log still fails, since
        // mid(1) of it is an empty list.
        QCOMPARE(log.entries.mid(1),
            (QStringList{QStringLiteral("sent Dirección IP de casa (Málaga)"), QStringLiteral("mailsent")}));

        QFile envelopeFile(received.filePath(QStringLiteral("1.json")));
        // Another process writes the file, so the end of the session here does not prove that it
        // exists yet.
        QTRY_VERIFY(envelopeFile.exists());
        QVERIFY(envelopeFile.open(QIODevice::ReadOnly));
        const QJsonObject envelope = QJsonDocument::fromJson(envelopeFile.readAll()).object();
        QCOMPARE(envelope.value(QStringLiteral("user")).toString(), QStringLiteral("ana@example.com"));
        QCOMPARE(envelope.value(QStringLiteral("tls")).toBool(), true);
        QCOMPARE(envelope.value(QStringLiteral("subject")).toString(), QStringLiteral("Dirección IP de casa (Málaga)"));
        QCOMPARE(envelope.value(QStringLiteral("from")).toString(), QStringLiteral("Ana Pérez <ana@example.com>"));
        // Must come before the comparison: a message_id absent from the JSON reads as an empty
        // string and would equal an empty MessageId.
        QVERIFY(!message->MessageId.isEmpty());
        QCOMPARE(envelope.value(QStringLiteral("message_id")).toString(), message->MessageId);
    }

    void delivery_data()
    {
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QStringList>("expectedLog");

        const QStringList auth{QStringLiteral("--user"), QStringLiteral("ana@example.org"),
            QStringLiteral("--password"), QStringLiteral("pässwörd")};
        const QStringList tls{
            QStringLiteral("--cert"), certificate_.certFile(), QStringLiteral("--key"), certificate_.keyFile()};
        // The first entry is only the beginning of the greeting; delivery() checks it as a prefix
        // and the rest exactly.
        const QStringList delivered{
            QStringLiteral("established 220 mail.test"), QStringLiteral("sent m1"), QStringLiteral("mailsent")};

        QTest::newRow("plain, no user") << QStringList{} << QString() << QString() << false << delivered;
        QTest::newRow("AUTH LOGIN") << auth << "ana@example.org"
                                    << "pässwörd" << false << delivered;
        // With LOGIN excluded the client has to log in by another mechanism; the row above
        // excludes nothing.
        QTest::newRow("AUTH PLAIN") << auth + QStringList{QStringLiteral("--exclude"), QStringLiteral("LOGIN")}
                                    << "ana@example.org"
                                    << "pässwörd" << false << delivered;
        QTest::newRow("STARTTLS, then AUTH") << auth + tls << "ana@example.org"
                                             << "pässwörd" << true << delivered;
        // Port 25 with nothing to log in with: encrypted all the same.
        QTest::newRow("STARTTLS without a user name") << tls << QString() << QString() << true << delivered;
        // The log has no "sent m1", which sends delivery() down its branch for refused messages.
        // "mailsent" still comes last, after the error.
        QTest::newRow("wrong password")
            << auth << "ana@example.org"
            << "nope" << false
            << QStringList{QStringLiteral("established 220 mail.test"),
                   QStringLiteral("servererror 535 m1 535 5.7.8 Authentication credentials invalid\r\n"),
                   QStringLiteral("mailsent")};
    }

    void delivery()
    {
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, tls);
        QFETCH(QStringList, expectedLog);

        QTemporaryDir received;
        HelperServer server(QStringLiteral("aiosmtpd_smtp_server.py"),
            QStringList{QStringLiteral("--dir"), received.path()} + serverArgs);
        QVERIFY(server.started());

        SMTPSocket socket;
        socket.Address = QStringLiteral("127.0.0.1");
        socket.Port = server.port();
        socket.Username = user;
        socket.Password = password;
        EmailMessagePtr message = testNotification(QStringLiteral("m1"));
        message->FromAddress = QStringLiteral(" Lunetra <from@example.org> ");
        // The bare line feeds must arrive as CRLF. The second line starts with a dot, which SMTP
        // senders double and receivers strip, so it must arrive as ".hidden dot" with one dot.
        message->BodyPlainText = QStringLiteral("203.0.113.8\n.hidden dot\n");
        socket.Messages << message;
        SignalLog log(socket);
        socket.SendMail();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0 && !socket.isConnected(), 15000);

        // aiosmtpd greets with its version after the host name: compare
        // the greeting up to the name.
        QVERIFY(!log.entries.isEmpty());
        QVERIFY(log.entries.first().startsWith(expectedLog.first()));
        // Once the prefix has matched, the expected text replaces the entry so that the whole list
        // can be compared at once.
        log.entries.first() = expectedLog.first();
        QCOMPARE(log.entries, expectedLog);
        // Holds for the refused message too: it leaves the queue as a delivered one does.
        QVERIFY(socket.Messages.isEmpty());

        const bool accepted = expectedLog.contains(QStringLiteral("sent m1"));
        if (!accepted) {
            QVERIFY(!server.readOutput().contains("MESSAGE"));
            QVERIFY(QDir(received.path()).isEmpty());
            return;
        }
        QTRY_VERIFY(QFile::exists(received.filePath(QStringLiteral("1.eml"))));

        // Opened without a wait of its own, so the server has to write it no later than 1.eml.
        QFile envelopeFile(received.filePath(QStringLiteral("1.json")));
        QVERIFY(envelopeFile.open(QIODevice::ReadOnly));
        const QJsonObject envelope = QJsonDocument::fromJson(envelopeFile.readAll()).object();
        QCOMPARE(envelope.value(QStringLiteral("mail_from")).toString(), QStringLiteral("from@example.org"));
        QCOMPARE(envelope.value(QStringLiteral("rcpt_tos")).toArray(),
            (QJsonArray{QStringLiteral("to@example.org"), QStringLiteral("cc@example.org")}));
        // In rows without a user name, a missing or null value reads as an empty string and equals
        // the empty user.
        QCOMPARE(envelope.value(QStringLiteral("user")).toString(), user);
        QCOMPARE(envelope.value(QStringLiteral("tls")).toBool(), tls);

        QFile dataFile(received.filePath(QStringLiteral("1.eml")));
        QVERIFY(dataFile.open(QIODevice::ReadOnly));
        const QByteArray data = dataFile.readAll();
        const qsizetype firstLineEnd = data.indexOf("\r\n");
        // Rules out both -1, no line end at all, and 0, an empty first line.
        QVERIFY(firstLineEnd > 0);
        const QString dateLine = QString::fromUtf8(data.left(firstLineEnd));
        // The day has no leading zero: "5 Jan" matches, "05 Jan" does not. The seconds may reach
        // 60, for a leap second.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9]\d? )"
                                                   R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                                   R"(\d{4} [0-2]\d:[0-5]\d:[0-6]\d [+-]\d{4}$)"))
                     .match(dateLine)
                     .hasMatch(),
            qPrintable(dateLine));
        // Starts 2 bytes past the line end found above, to skip its CRLF. The bytes must match
        // exactly, so a header added, renamed or moved in the client needs the same change here.
        QCOMPARE(data.mid(firstLineEnd + 2),
            QByteArray("Subject: m1\r\n"
                       "From:  Lunetra <from@example.org> \r\n"
                       "To: to@example.org\r\n"
                       "CC: cc@example.org\r\n"
                       "X-Mailer: Orvik SMTP\r\n"
                       "Content-type: text/plain; charset=UTF-8\r\n"
                       "Content-transfer-encoding: 7bit\r\n"
                       "Message-ID: <m1@example.org>\r\n"
                       "MIME-Version: 1.0\r\n"
                       "\r\n"
                       "203.0.113.8\r\n"
                       ".hidden dot\r\n"));
    }
};

QTEST_MAIN(TestSmtpRealServer)
#include "tst_smtp_real_server.moc"
