// What reaches the desktop from the notices: the real lookup against a
// local page, the notifier deciding, and real SMTP servers answering.
#include "TestSupport.h"

#include "ipwatch/IPLookup.h"
#include "ipwatch/NoticeAlerts.h"
#include "ipwatch/SmtpChannel.h"

#include <QSignalSpy>
#include <QTemporaryDir>

class TestNoticeAlerts : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<AddressPage> page_;
    int servers_ = 0;

    std::unique_ptr<MailServer> startMailServer()
    {
        auto server = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail%1").arg(++servers_)),
            QStringList{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                QStringLiteral("clave")});
        if (server->started())
            SmtpChannel::setPortForTesting(server->port());
        return server;
    }

    static MailSettings settings(const QString& password = QStringLiteral("clave"))
    {
        return localMailSettings(QStringLiteral("127.0.0.1"), password);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        page_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page.html")));
        QVERIFY(page_->started());
        IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));
    }

    // Each accepted notice is news of its own; a check that finds nothing
    // new says nothing.
    void everyAcceptedNotice()
    {
        auto mail = startMailServer();
        QVERIFY(mail->started());
        WatchUnderTest watch;
        NoticeAlerts alerts(&watch.notifier);
        QSignalSpy said(&alerts, &NoticeAlerts::alert);

        QVERIFY(page_->showAddress("203.0.113.7"));
        QVERIFY(watch.check(settings()));
        QVERIFY(watch.check(settings()));
        QVERIFY(page_->showAddress("203.0.113.8"));
        QVERIFY(watch.check(settings()));
        QCOMPARE(mail->storedCount(), 2);
        QCOMPARE(said.size(), 2);
        // The first address ever notified is no change.
        QCOMPARE(said[0][0].toString(), QStringLiteral("Tu IP pública es 203.0.113.7"));
        QCOMPARE(said[1][0].toString(), QStringLiteral("Tu IP pública cambió a 203.0.113.8"));
        QCOMPARE(said[1][1].toString(), QStringLiteral("Aviso enviado a ana@example.com, luis@example.org."));
        for (const QList<QVariant>& alert : said) {
            QCOMPARE(alert[2].toBool(), false);
            QCOMPARE(alert[3].toBool(), false);
        }
    }

    // A refused log-in is said once however often it is retried, with the
    // server's reply as it came; a new address, or the notice going out
    // in the end, is news again.
    void aRefusedLoginOnce()
    {
        auto mail = startMailServer();
        QVERIFY(mail->started());
        WatchUnderTest watch;
        NoticeAlerts alerts(&watch.notifier);
        QSignalSpy said(&alerts, &NoticeAlerts::alert);
        QSignalSpy refused(&watch.notifier, &ChangeNotifier::refused);

        // A refused password is not tried again: each attempt has another,
        // as a user trying to remember it would.
        int attempt = 0;
        const auto wrong = [&attempt] { return settings(QStringLiteral("mala %1").arg(++attempt)); };
        QVERIFY(page_->showAddress("203.0.113.7"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(watch.check(wrong()));
        QCOMPARE(refused.size(), 3);
        QCOMPARE(refused[0][1].toInt(), 535);
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0][0].toString(), QStringLiteral("El aviso de la IP 203.0.113.7 no salió"));
        const QString body = said[0][1].toString();
        QVERIFY2(body.startsWith(QStringLiteral("El servidor rechazó el usuario o la contraseña.\n")), qPrintable(body));
        QVERIFY2(body.contains(QStringLiteral("Respuesta del servidor: 535 ")), qPrintable(body));
        QVERIFY2(body.contains(QStringLiteral("Edición → Preferencias")), qPrintable(body));
        QCOMPARE(said[0][2].toBool(), true);
        QCOMPARE(said[0][3].toBool(), true);

        QVERIFY(page_->showAddress("203.0.113.8"));
        QVERIFY(watch.check(wrong()));
        QVERIFY(watch.check(wrong()));
        QCOMPARE(said.size(), 2);
        QCOMPARE(said[1][0].toString(), QStringLiteral("El aviso de la IP 203.0.113.8 no salió"));

        QVERIFY(watch.check(settings()));
        QCOMPARE(said.size(), 3);
        QCOMPARE(said[2][2].toBool(), false);
        // Refused again after a notice went out: news again.
        QVERIFY(page_->showAddress("203.0.113.7"));
        QVERIFY(watch.check(wrong()));
        QCOMPARE(said.size(), 4);
        QCOMPARE(said[3][2].toBool(), true);
    }

    // Mail not set up: said once a run, at normal urgency, with where to
    // set it up; never as a change. Other reasons a notice did not go out
    // are the status line's.
    void notSetUpOnceARun()
    {
        auto mail = startMailServer();
        QVERIFY(mail->started());
        WatchUnderTest watch;
        NoticeAlerts alerts(&watch.notifier);
        QSignalSpy said(&alerts, &NoticeAlerts::alert);
        MailSettings notSetUp = settings();
        notSetUp.setUp = false;

        QVERIFY(page_->showAddress("203.0.113.7"));
        QVERIFY(watch.check(notSetUp));
        QVERIFY(watch.check(notSetUp));
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0][0].toString(), QStringLiteral("El correo no está configurado"));
        QCOMPARE(said[0][1].toString(),
            QStringLiteral("Tu IP pública es 203.0.113.7. No se enviará ningún aviso: el correo no está "
                           "configurado. Escribe lo que falta en Edición → Preferencias."));
        QCOMPARE(said[0][2].toBool(), false);

        MailSettings noPassword = settings();
        noPassword.password.reset();
        QVERIFY(watch.check(noPassword));
        QVERIFY(page_->showAddress("203.0.113.8"));
        QVERIFY(watch.check(notSetUp));
        QCOMPARE(said.size(), 1);
    }

    // What mends itself says nothing: a server that is not there, a busy
    // one, one that asks to try later. A refused message waits for the
    // user: critical, and shown in the main window's box when it is there.
    void retriesSayNothingRefusalsOnce_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("summary");
        QTest::newRow("nobody listening") << QString() << QString();
        QTest::newRow("busy (421)") << QStringLiteral("greeting:say=421 4.3.2 Ocupado+close") << QString();
        QTest::newRow("try later (451)") << QStringLiteral("mail:say=451 4.3.0 Luego") << QString();
        QTest::newRow("sender refused (550)") << QStringLiteral("mail:say=550 5.7.1 <b>No</b>")
                                              << QStringLiteral("El aviso de la IP 203.0.113.9 no salió");
    }
    void retriesSayNothingRefusalsOnce()
    {
        QFETCH(QString, fault);
        QFETCH(QString, summary);
        std::unique_ptr<HelperServer> server;
        if (fault.isEmpty()) {
            SmtpChannel::setPortForTesting(unusedLocalPort());
        } else {
            server = std::make_unique<HelperServer>(
                QStringLiteral("faulty_smtp_server.py"), QStringList{QStringLiteral("--fault"), fault});
            QVERIFY(server->started());
            SmtpChannel::setPortForTesting(server->port());
        }
        WatchUnderTest watch;
        NoticeAlerts alerts(&watch.notifier);
        QSignalSpy said(&alerts, &NoticeAlerts::alert);
        QSignalSpy ended(&watch.notifier, &ChangeNotifier::sendFinished);
        QVERIFY(page_->showAddress("203.0.113.9"));
        MailSettings anonymous = settings();
        anonymous.username.clear();
        QVERIFY(watch.check(anonymous));
        QCOMPARE(ended.size(), 1);
        QVERIFY(watch.notifier.noticeDue());
        if (summary.isEmpty()) {
            QCOMPARE(said.size(), 0);
            return;
        }
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0][0].toString(), summary);
        // The reply as it came, plain: whoever shows it escapes it.
        QVERIFY2(
            said[0][1].toString().contains(QStringLiteral("550 5.7.1 <b>No</b>")), qPrintable(said[0][1].toString()));
        QCOMPARE(said[0][2].toBool(), true);
        QCOMPARE(said[0][3].toBool(), true);
    }
};

QTEST_GUILESS_MAIN(TestNoticeAlerts)
#include "tst_notice_alerts.moc"
