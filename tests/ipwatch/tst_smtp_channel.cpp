// The notice channel over SMTP against a real server: what a receiver can
// tell from the Message-ID. A notice retried after "try again later" is one
// message, however many attempts it takes; another notice is another.
#include "TestSupport.h"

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
};

QTEST_GUILESS_MAIN(TestSmtpChannel)
#include "tst_smtp_channel.moc"
