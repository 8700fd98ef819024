// The mail path against servers that misbehave, one row each, driven by the
// watch behind the main window: a real lookup of a local page, the saved
// settings file, and a local SMTP server that breaks
// once at a chosen stage and then behaves. After every fault the program
// must still run, the progress bar must be hidden, the message kept (the
// network failed) or dropped (the server refused it), and the next tick must
// deliver what is due exactly once.
#include "WindowTestSupport.h"

#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "prefs/WindowPreferencias.h"
#include "smtp/SMTPSocket.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// The faulty server and what it logged.
class FaultyServer {
public:
    explicit FaultyServer(const QString& fault)
        : server_(QStringLiteral("faulty_smtp_server.py"),
            fault.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--fault"), fault})
    {
    }
    bool started() const { return server_.started(); }
    int port() const { return server_.port(); }

    // Waits until the server has logged `line`; returns the whole log.
    QStringList logUntil(const QString& line)
    {
        const bool seen = QTest::qWaitFor(
            [&] {
                log_ += QString::fromUtf8(server_.readOutput());
                return log_.split(QLatin1Char('\n')).contains(line);
            },
            15000);
        if (!seen)
            qWarning("the server never logged %s", qPrintable(line));
        return log_.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    HelperServer server_;
    QString log_;
};

QStringList linesStartingWith(const QStringList& log, const QString& prefix)
{
    QStringList out;
    for (const QString& line : log)
        if (line.startsWith(prefix))
            out << line.mid(prefix.size());
    return out;
}

} // namespace

class TestMailFaults : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString page_;
    std::unique_ptr<HelperServer> web_;
    int nextAddress_ = 20;

    static WindowIP* mainWindow() { return SharedInstance<WindowIP>::get(); }

    QString newAddress()
    {
        const QString address = QStringLiteral("203.0.113.%1").arg(nextAddress_++);
        if (!writeFile(page_, "<html><body>Tu IP: " + address.toUtf8() + "</body></html>\n"))
            QTest::qFail("the address page cannot be written", __FILE__, __LINE__);
        return address;
    }

    // One tick against the given mail server, and the send it started (if any)
    // until its connection is gone.
    static bool tick(int smtpPort)
    {
        SmtpChannel::setPortForTesting(smtpPort);
        return tickAndWait(mainWindow());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useSettingsFile(dir_.filePath(QStringLiteral("config")),
            "smtppref=127.0.0.1\n"
            "usuariopref=vigia\n"
            "contrasenyapref=clave\n"
            "remitentepref=Vigia <vigia@example.com>\n"
            "emailapref=ana@example.com\n"
            "emailcopiaapref=luis@example.org\n"
            "asuntopref=IP\n"));
        // The password is the settings file's: the keyring holds none.
        QProcess::execute(QStringLiteral("secret-tool"),
            {QStringLiteral("clear"), QStringLiteral("application"), QStringLiteral("lunetra"),
                QStringLiteral("setting"), QStringLiteral("contrasenyapref")});
        page_ = dir_.filePath(QStringLiteral("page.html"));
        newAddress();
        web_ = std::make_unique<HelperServer>(
            QStringLiteral("http_page_server.py"), QStringList{QStringLiteral("--page"), page_});
        QVERIFY(web_->started());
        IPLookup::setCommandLineForTesting(localLookupCommand(web_->port()));
        // A silent server costs this long, not the minute users get.
        mainWindow()->Socket1()->setNoReplyTimeout(1500);
    }

    // A failed row must not leave its message to the next one.
    void cleanup()
    {
        WindowIP* w = mainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!w->Socket1()->isConnected(), 20000);
        w->Socket1()->Messages.clear();
        closeMessageBoxes();
    }

    void fault_data()
    {
        QTest::addColumn<QString>("fault"); // empty: nothing listens at all
        QTest::addColumn<bool>("kept"); // the message waits for the next tick
        QTest::addColumn<QString>("refusal"); // the reply the user is shown, if any
        QTest::addColumn<int>("faultyData"); // DATA commands on the faulty connection
        QTest::addColumn<bool>("faultyDelivery"); // the faulty connection delivered it

        QTest::newRow("connection refused") << QString() << true << QString() << 0 << false;
        QTest::newRow("closed after the greeting")
            << QStringLiteral("greeting:say=220 faulty.test+close") << true << QString() << 0 << false;
        QTest::newRow("closed in DATA") << QStringLiteral("body:close") << true << QString() << 1 << false;
        QTest::newRow("no answer at all") << QStringLiteral("greeting:silent") << true << QString() << 0 << false;
        QTest::newRow("no answer to the data") << QStringLiteral("dot:silent") << true << QString() << 1 << false;
        QTest::newRow("a line of 1 MiB without a line end")
            << QStringLiteral("greeting:junk=1048576") << true << QString() << 0 << false;
        QTest::newRow("250 to the data, then 1 MiB without a line end in the same write")
            << QStringLiteral("dot:say=250 2.0.0 queued+junk=1048576") << false << QString() << 1 << true;
        QTest::newRow("a reply without a code")
            << QStringLiteral("ehlo:say=hello there") << false << QStringLiteral("hello there\r\n") << 0 << false;
        // A server closing the channel refuses the service for now, not the
        // message: it is kept, like after a broken connection.
        QTest::newRow("421 as the greeting")
            << QStringLiteral("greeting:say=421 4.3.2 not now+close") << true << QString() << 0 << false;
        QTest::newRow("421 after EHLO") << QStringLiteral("ehlo:say=421 4.3.2 shutting down+close") << true << QString()
                                        << 0 << false;
        QTest::newRow("421 after MAIL") << QStringLiteral("mail:say=421 4.4.5 too busy+close") << true << QString() << 0
                                        << false;
        QTest::newRow("421 after DATA") << QStringLiteral("data:say=421 4.3.0 no data now+close") << true << QString()
                                        << 1 << false;
        QTest::newRow("421 after the data")
            << QStringLiteral("dot:say=421 4.3.0 lost it+close") << true << QString() << 1 << false;
        QTest::newRow("multi-line refusal")
            << QStringLiteral("mail:say=550-5.1.1 no such mailbox|550 5.1.1 here or anywhere") << false
            << QStringLiteral("550-5.1.1 no such mailbox\r\n550 5.1.1 here or anywhere\r\n") << 0 << false;
    }

    void fault()
    {
        QFETCH(QString, fault);
        QFETCH(bool, kept);
        QFETCH(QString, refusal);
        QFETCH(int, faultyData);
        QFETCH(bool, faultyDelivery);
        WindowIP* w = mainWindow();
        QVERIFY(w->Socket1()->Messages.isEmpty());

        // The tick that meets the fault.
        std::unique_ptr<FaultyServer> faulty;
        if (!fault.isEmpty()) {
            faulty = std::make_unique<FaultyServer>(fault);
            QVERIFY(faulty->started());
        }
        const QString first = newAddress();
        QVERIFY(tick(faulty ? faulty->port() : unusedLocalPort()));
        QVERIFY(w->isVisible());
        QTRY_VERIFY(!w->ProgressBar1()->isVisible());
        QCOMPARE(w->Socket1()->Messages.size(), kept ? 1 : 0);
        if (refusal.isEmpty()) {
            QVERIFY2(shownMessageBoxes().isEmpty(), "a network failure shows nothing");
        } else {
            QMessageBox* box = waitForMessageBox(QStringLiteral("Error: "));
            QVERIFY(box);
            // The reply as received, then the Spanish below it.
            QVERIFY2(box->text().startsWith(QStringLiteral("Error: ") + refusal + QStringLiteral("\nEl servidor ")),
                qPrintable(box->text()));
            QCOMPARE(shownMessageBoxes().size(), 1);
            closeMessageBoxes();
        }

        // The next tick, with a new address, against a server that behaves:
        // the same one, or a first one where nothing listened.
        std::unique_ptr<FaultyServer> good;
        FaultyServer* server = faulty.get();
        if (!server) {
            good = std::make_unique<FaultyServer>(QString());
            QVERIFY(good->started());
            server = good.get();
        }
        const QString second = newAddress();
        QVERIFY(tick(server->port()));
        QTRY_VERIFY(!w->ProgressBar1()->isVisible());
        QVERIFY(w->Socket1()->Messages.isEmpty());
        QVERIFY(shownMessageBoxes().isEmpty());

        const QString lastConnection = QStringLiteral("END %1").arg(faulty ? 2 : 1);
        const QStringList log = server->logUntil(lastConnection);
        // Only the latest address must arrive: a kept notice of the first
        // one is replaced by the second.
        QStringList expectedDeliveries;
        if (faultyDelivery)
            expectedDeliveries << first;
        expectedDeliveries << second;
        QCOMPARE(linesStartingWith(log, QStringLiteral("DELIVERED ")), expectedDeliveries);
        QCOMPARE(linesStartingWith(log, QStringLiteral("C ")).count(QStringLiteral("DATA")), faultyData + 1);

        // A quiet tick afterwards sends nothing again.
        QVERIFY(tick(server->port()));
        QVERIFY(!w->Socket1()->isConnected());
        QVERIFY(!server->logUntil(lastConnection).contains(QStringLiteral("CONNECT %1").arg(faulty ? 3 : 2)));
    }
};

LUNETRA_TEST_MAIN(TestMailFaults)
#include "tst_mail_faults.moc"
