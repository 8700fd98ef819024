// The Preferences window against a Secret Service that takes every call and
// never answers (a stand-in on a private bus): the windows and timers go on,
// the password stays unknown, and the user is told the store does not answer.
#include "PrefsTestHelpers.h"
#include "WindowTestSupport.h"

#include "prefs/WindowPreferencias.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

class TestPreferenciasAlmacenMudo : public QObject {
    Q_OBJECT

    QProcess bus_;
    QProcess service_;

    static bool readLine(QProcess& p, QByteArray* line)
    {
        QElapsedTimer clock;
        clock.start();
        while (!p.canReadLine() && clock.elapsed() < 10000)
            p.waitForReadyRead(1000);
        *line = p.readLine().trimmed();
        return !line->isEmpty();
    }

private slots:
    void initTestCase()
    {
        bus_.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=/usr/share/dbus-1/session.conf"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
        QByteArray address;
        QVERIFY2(readLine(bus_, &address), "dbus-daemon did not start");
        service_.start(
            QStringLiteral("/usr/bin/python3"), {supportFile(QStringLiteral("silent_secret_service.py")), address});
        QByteArray ready;
        QVERIFY2(readLine(service_, &ready) && ready == "READY", service_.readAllStandardError().constData());
        // Before anything in this process has used the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }

    void cleanupTestCase()
    {
        closeMessageBoxes();
        SharedInstance<WindowPreferencias>::release();
        for (QProcess* p : {&service_, &bus_}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    void windowsGoOnWhileTheStoreIsSilent()
    {
        PrivateXdgFolders xdg;
        QVERIFY(xdg.isValid());
        QVERIFY(writeFile(xdg.prefPath(), "contrasenyapref=\nsmtppref=s.example.com\n"));

        // The longest stretch without a timer tick is how long the program was frozen.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        sinceTick.start();
        ticker.start(10);

        QElapsedTimer clock;
        clock.start();
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::get();
        const qint64 openMs = clock.elapsed();
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("s.example.com"));
        QCOMPARE(w->currentPassword(), std::nullopt);
        QCOMPARE(w->passwordState(), WindowPreferencias::PasswordState::Waiting);

        QMessageBox* box = waitForMessageBox(QStringLiteral("no responde"), 15000);
        QVERIFY(box);
        const qint64 toldMs = clock.elapsed();
        QCOMPARE(box->parentWidget(), w);
        QCOMPARE(w->passwordState(), WindowPreferencias::PasswordState::Unreachable);
        QVERIFY2(
            w->passwordUnknownReason().contains(QStringLiteral("no responde")), qPrintable(w->passwordUnknownReason()));
        QCOMPARE(w->currentPassword(), std::nullopt);
        closeMessageBoxes();

        // A typed password is used, kept for the run and written nowhere.
        QTest::keyClicks(w->TextFieldContrasenya(), QStringLiteral("escrita"));
        QCOMPARE(w->currentPassword(), std::optional<QString>(QStringLiteral("escrita")));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY(waitForMessageBox(QStringLiteral("mientras el programa siga abierto")));
        QVERIFY(readFile(xdg.prefPath()).startsWith("contrasenyapref=\nsmtppref=s.example.com\n"));

        QTest::qWait(100);
        qInfo("window open after %lld ms; store given up after %lld ms; longest time without a timer tick: %lld ms",
            openMs, toldMs, longestGap);
        QVERIFY2(longestGap < 3000, qPrintable(QString::number(longestGap)));
    }
};

LUNETRA_TEST_MAIN(TestPreferenciasAlmacenMudo)
#include "tst_preferencias_almacen_mudo.moc"
