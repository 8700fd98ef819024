// The status line's words for each outcome, from a notifier talking to real
// local servers, without any window.
#include "TestSupport.h"

#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/WatchStatus.h"

#include <QTemporaryDir>

namespace {
const QDateTime kNow(QDate(2026, 12, 16), QTime(14, 5));
const QString kRetry = QStringLiteral("; se reintentará en la próxima comprobación.");
} // namespace

class TestWatchStatus : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<AddressPage> page_;
    TestCertificate certificate_;
    int servers_ = 0;

    static MailSettings settings(const QString& server = QStringLiteral("127.0.0.1"))
    {
        return localMailSettings(server, QStringLiteral("clave"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(certificate_.make());
        page_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page.html")));
        QVERIFY(page_->started());
        IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("server"); // what runs on the port: none, aiosmtpd, a faulty script
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("serverField");
        QTest::addColumn<bool>("setUp");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("status");

        const QString checked = QStringLiteral("Comprobada a las 14:05: 203.0.113.20. ");
        const QStringList login{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password")};
        QTest::newRow("sent") << "aiosmtpd" << (login + QStringList{QStringLiteral("clave")}) << "127.0.0.1" << true
                              << QByteArray("203.0.113.20")
                              << checked + "Último aviso a las 14:05 a ana@example.com, luis@example.org.";
        QTest::newRow("check failed") << "none" << QStringList() << "127.0.0.1" << true << QByteArray()
                                      << "Comprobación fallida a las 14:05: el servicio de direcciones no respondió, o respondió con un error.";
        QTest::newRow("not an address")
            << "none" << QStringList() << "127.0.0.1" << true << QByteArray("192.168.1.20")
            << "Comprobación fallida a las 14:05: la respuesta del servicio no es una dirección IP pública.";
        QTest::newRow("not set up") << "none" << QStringList() << "smtp.example.com" << false
                                    << QByteArray("203.0.113.20")
                                    << checked + QString::fromUtf8("Configura el correo en Edición → Preferencias.");
        QTest::newRow("connection refused")
            << "none" << QStringList() << "127.0.0.1" << true << QByteArray("203.0.113.20")
            << checked + "El aviso no salió: el servidor no acepta la conexión" + kRetry;
        QTest::newRow("unknown host") << "none" << QStringList() << "smtp.ejemplo.invalid" << true
                                      << QByteArray("203.0.113.20")
                                      << checked + "El aviso no salió: no se encuentra el servidor smtp.ejemplo.invalid"
                + kRetry;
        QTest::newRow("untrusted certificate")
            << "aiosmtpd"
            << (login
                   + QStringList{QStringLiteral("clave"), QStringLiteral("--cert"), certificate_.certFile(),
                       QStringLiteral("--key"), certificate_.keyFile()})
            << "127.0.0.1" << true << QByteArray("203.0.113.20")
            << checked + QString::fromUtf8("El aviso no salió: el certificado del servidor no es válido para 127.0.0.1")
                + kRetry;
        QTest::newRow("busy") << "faulty"
                              << QStringList{QStringLiteral("--fault"),
                                     QStringLiteral("greeting:say=421 4.3.2 not now+close")}
                              << "127.0.0.1" << true << QByteArray("203.0.113.20")
                              << checked + QString::fromUtf8("El aviso no salió: el servidor está ocupado (421)")
                + kRetry;
        QTest::newRow("refused login") << "aiosmtpd" << (login + QStringList{QStringLiteral("otra")}) << "127.0.0.1"
                                       << true << QByteArray("203.0.113.20")
                                       << checked
                + QString::fromUtf8("El aviso no salió: el servidor rechazó el usuario o la contraseña") + QString::fromUtf8("; no se volverá a intentar hasta que cambies el usuario o la contraseña en Edición → Preferencias.");
    }

    void outcome()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, options);
        QFETCH(QString, serverField);
        QFETCH(bool, setUp);
        QFETCH(QByteArray, page);
        QFETCH(QString, status);
        if (serverField.endsWith(QLatin1String(".invalid")) && !qEnvironmentVariableIsSet("LUNETRA_PRIVATE_NETWORK"))
            QSKIP("a name lookup here could reach the configured resolver; needs a network namespace");

        std::unique_ptr<MailServer> mail;
        std::unique_ptr<HelperServer> faulty;
        if (server == QLatin1String("aiosmtpd")) {
            mail = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail%1").arg(++servers_)), options);
            QVERIFY(mail->started());
            SmtpChannel::setPortForTesting(mail->port());
        } else if (server == QLatin1String("faulty")) {
            faulty = std::make_unique<HelperServer>(QStringLiteral("faulty_smtp_server.py"), options);
            QVERIFY(faulty->started());
            SmtpChannel::setPortForTesting(faulty->port());
        } else {
            SmtpChannel::setPortForTesting(unusedLocalPort());
        }
        QVERIFY(page_->showBytes(page.isEmpty() ? QByteArray() : "<p>Tu IP: " + page + "</p>\n"));

        WatchUnderTest watch;
        watch.notifier.setLastAddress(QStringLiteral("203.0.113.7"));
        WatchStatus line(&watch.notifier);
        line.setClock([] { return kNow; });
        QSignalSpy changed(&line, &WatchStatus::changed);
        MailSettings mailSettings = settings(serverField);
        mailSettings.setUp = setUp;
        QVERIFY(watch.check(mailSettings));
        QCOMPARE(line.text(), status);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.last().at(0).toString(), status);
    }

    // A notice from an earlier day names its day; the failure of a later
    // check keeps saying when the last notice went out.
    void olderTimesNameTheirDay()
    {
        auto mail = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail-day")),
            QStringList{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                QStringLiteral("clave")});
        QVERIFY(mail->started());
        SmtpChannel::setPortForTesting(mail->port());
        QVERIFY(page_->showAddress("203.0.113.21"));
        WatchUnderTest watch;
        WatchStatus line(&watch.notifier);
        QDateTime now = kNow.addDays(-1);
        line.setClock([&now] { return now; });
        QVERIFY(watch.check(settings()));
        now = kNow;
        QVERIFY(page_->showBytes(QByteArray()));
        QVERIFY(watch.check(settings()));
        QCOMPARE(line.text(),
            QString::fromUtf8("Comprobación fallida a las 14:05: el servicio de direcciones no respondió, o respondió con un error. "
                              "Último aviso el 15/12 14:05 a ana@example.com, luis@example.org."));
    }
};

QTEST_GUILESS_MAIN(TestWatchStatus)
#include "tst_watch_status.moc"
