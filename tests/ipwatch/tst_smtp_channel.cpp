// The notice channel over SMTP against a real server: what a receiver can
// tell from the Message-ID. A notice retried after "try again later" is one
// message, however many attempts it takes; another notice is another. And
// an account's token goes to its provider's servers, never to another
// server that would take it.
#include "TestSupport.h"

#include "ipwatch/OutcomeMessage.h"
#include "ipwatch/SmtpChannel.h"
#include "smtp/SMTPSocket.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

class TestSmtpChannel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    int servers_ = 0;

private slots:
    void cleanup() { SmtpChannel::setPortForTesting(0); }

    void messageIdAcrossAttempts_data()
    {
        QTest::addColumn<int>("deferred"); // data answered 451 this many times first
        QTest::addColumn<QStringList>("addresses"); // one notice each, in turn
        // Attempts with the same number carry the same Message-ID.
        QTest::addColumn<QList<int>>("messages");
        QTest::newRow("451 twice, then accepted")
            << 2 << QStringList{"203.0.113.7", "203.0.113.7", "203.0.113.7"} << QList<int>{1, 1, 1};
        QTest::newRow("a new address while one is kept")
            << 1 << QStringList{"203.0.113.7", "203.0.113.8"} << QList<int>{1, 2};
        QTest::newRow("kept, a new address, then the first again")
            << 2 << QStringList{"203.0.113.7", "203.0.113.8", "203.0.113.7"} << QList<int>{1, 2, 3};
        QTest::newRow("the same address after it was delivered")
            << 0 << QStringList{"203.0.113.7", "203.0.113.7"} << QList<int>{1, 2};
    }

    void messageIdAcrossAttempts()
    {
        QFETCH(int, deferred);
        QFETCH(QStringList, addresses);
        QFETCH(QList<int>, messages);
        QVERIFY(dir_.isValid());
        MailServer mail(dir_.filePath(QStringLiteral("mail%1").arg(++servers_)),
            {QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"), QStringLiteral("clave"),
                QStringLiteral("--defer"), QString::number(deferred)});
        QVERIFY(mail.started());
        SmtpChannel::setPortForTesting(mail.port());

        SMTPSocket socket;
        SmtpChannel channel(&socket);
        QSignalSpy finished(&channel, &NotificationChannel::finished);
        QSignalSpy kept(&channel, &NotificationChannel::kept);
        QSignalSpy delivered(&channel, &NotificationChannel::delivered);
        const MailSettings settings = localMailSettings(QStringLiteral("127.0.0.1"), QStringLiteral("clave"));

        // Each attempt's Message-ID as the server saw it: the deferred ones
        // from its output, the accepted ones from what it stored.
        QStringList ids;
        QByteArray output;
        const auto deferredIds = [&] {
            output += mail.readOutput();
            QStringList found;
            for (const QByteArray& line : output.split('\n'))
                if (line.startsWith("DEFERRED "))
                    found << QString::fromUtf8(line.mid(9).trimmed());
            return found;
        };
        for (int i = 0; i < addresses.size(); ++i) {
            const qsizetype before = finished.size();
            channel.send(addresses[i], settings);
            QTRY_VERIFY_WITH_TIMEOUT(finished.size() > before && !socket.isConnected(), 20000);
            if (i < deferred) {
                QCOMPARE(kept.size(), i + 1);
                QTRY_VERIFY_WITH_TIMEOUT(deferredIds().size() > i, 10000);
                ids << deferredIds().at(i);
            } else {
                QCOMPARE(delivered.size(), i + 1 - deferred);
                QCOMPARE(delivered.last().at(0).toString(), addresses[i]);
                QJsonObject envelope;
                QVERIFY(!mail.nextDelivered(&envelope).isEmpty());
                ids << envelope.value(QStringLiteral("message_id")).toString();
            }
        }

        for (int i = 0; i < ids.size(); ++i) {
            QVERIFY2(ids[i].startsWith(u'<') && ids[i].endsWith(u'>'), qPrintable(ids[i]));
            for (int j = 0; j < i; ++j)
                QVERIFY2((ids[i] == ids[j]) == (messages[i] == messages[j]),
                    qPrintable(QStringLiteral("attempts %1 and %2: %3, %4").arg(j).arg(i).arg(ids[j], ids[i])));
        }
    }

    // Where a Microsoft account's token may go: its provider's hosts on any
    // port, and the server the user named for the provider, on its port.
    void tokenOnlyToItsProvider_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the provider's") << "smtp.office365.com:587" << true;
        QTest::newRow("the provider's, written otherwise") << " SMTP.Office365.COM.:25" << true;
        QTest::newRow("the provider's other name, no port") << "smtp-mail.outlook.com" << true;
        QTest::newRow("the user's own for it") << "mail.example.org:2587" << true;
        QTest::newRow("another provider's") << "smtp.gmail.com:465" << false;
        QTest::newRow("a look-alike") << "smtp.office365.com.example.net:587" << false;
        QTest::newRow("the user's own, on another port") << "mail.example.org:587" << false;
        QTest::newRow("empty") << "" << false;
    }

    void tokenOnlyToItsProvider()
    {
        QFETCH(QString, server);
        QFETCH(bool, allowed);
        MailSettings settings;
        settings.signIn = SignIn::MicrosoftAccount;
        settings.tokenHosts = {QStringLiteral("smtp.office365.com"), QStringLiteral("smtp-mail.outlook.com")};
        settings.tokenServer = QStringLiteral("mail.example.org:2587");
        QCOMPARE(settings.tokenMayGoTo(server), allowed);
        // A password is no token: that rule is not for it.
        settings.signIn = SignIn::Password;
        QVERIFY(!settings.tokenMayGoTo(server));
    }

    // A server that offers XOAUTH2 inside TLS, named in the server field
    // while an account is chosen: the channel connects only when it is one
    // the account's token may go to, and otherwise says why and waits for
    // the settings to change.
    void tokenNeverReachesAnotherServer()
    {
        QVERIFY(dir_.isValid());
        TestCertificate certificate;
        QVERIFY(certificate.make());
        SMTPSocket::setExtraCaCertificatesForTesting(certificate.certificates());
        const QString tokens = dir_.filePath(QStringLiteral("tokens.json"));
        QVERIFY(writeFile(tokens, R"({"el-token": {"user": "ana@example.com", "expires": 4102444800}})"));
        MailServer mail(dir_.filePath(QStringLiteral("mail%1").arg(++servers_)),
            {QStringLiteral("--cert"), certificate.certFile(), QStringLiteral("--key"), certificate.keyFile(),
                QStringLiteral("--xoauth2-tokens"), tokens});
        QVERIFY(mail.started());
        const QString field = QStringLiteral("127.0.0.1:%1").arg(mail.port());

        MailSettings settings = localMailSettings(field, QStringLiteral("el-token"));
        settings.signIn = SignIn::MicrosoftAccount;
        settings.username = QStringLiteral("ana@example.com");
        settings.provider = QStringLiteral("Microsoft");
        settings.tokenHosts = {QStringLiteral("smtp.office365.com")};
        settings.tokenServer = QStringLiteral("smtp.office365.com:587");
        const OutcomeMessage why = reasonNotToSend(settings);
        QCOMPARE(why.wait, OutcomeMessage::Wait::SettingsChange);
        QVERIFY2(why.sentence.contains(field) && why.sentence.contains(QStringLiteral("Microsoft")),
            qPrintable(why.sentence));

        SMTPSocket socket;
        SmtpChannel channel(&socket);
        QSignalSpy finished(&channel, &NotificationChannel::finished);
        QSignalSpy kept(&channel, &NotificationChannel::kept);
        QSignalSpy delivered(&channel, &NotificationChannel::delivered);
        channel.send(QStringLiteral("203.0.113.7"), settings);
        QVERIFY(finished.wait(10000));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0][0].value<OutcomeMessage>().sentence, why.sentence);

        // The same server named as the provider's own: now it is given
        // the token (the control that it would have taken it).
        settings.tokenServer = field;
        QVERIFY(reasonNotToSend(settings).isEmpty());
        channel.send(QStringLiteral("203.0.113.7"), settings);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2 && !socket.isConnected(), 20000);
        QCOMPARE(delivered.size(), 1);
        const QByteArray said = mail.readOutput();
        QCOMPARE(said.count("XOAUTH2 ok"), 1);
        QCOMPARE(said.count("XOAUTH2"), 1);
        QCOMPARE(mail.storedCount(), 1);
        SMTPSocket::setExtraCaCertificatesForTesting({});
    }
};

QTEST_GUILESS_MAIN(TestSmtpChannel)
#include "tst_smtp_channel.moc"
