// The timer tick end to end: the real lookup against a local page, the real
// Preferences window loaded from a settings file, and a real SMTP server.
#include "TestSupport.h"

#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "prefs/EasyPrefs.h"
#include "prefs/WindowPreferencias.h"
#include "smtp/SMTPSocket.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {
// A file that can't be opened gives the same empty result as an empty one, so a failed read
// surfaces in the caller's own checks on the content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestNotification : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString page_;
    QString mailDir_;
    std::unique_ptr<HelperServer> web_;
    std::unique_ptr<HelperServer> mail_;
    // Messages already read from the current server's folder, not from the whole run; it restarts
    // with each server.
    int delivered_ = 0;
    int servers_ = 0;

    // Rewrites the served file in place, so the next lookup sees the new address without
    // restarting the web server. The text around the address means the lookup has to pick it out
    // of the page.
    void setPage(const char* address)
    {
        QVERIFY(writeFile(page_, QByteArray("<html><body>Tu IP: ") + address + "</body></html>\n"));
    }

    // The argument replaces the default options as a whole. A caller that only wants to add a port
    // must repeat the user and password too.
    void startMailServer(const QStringList& extra = {QStringLiteral("--user"), QStringLiteral("vigia"),
                             QStringLiteral("--password"), QStringLiteral("clave de prueba")})
    {
        // Each server counts its messages from 1: give each its own folder.
        mail_.reset();
        mailDir_ = dir_.filePath(QStringLiteral("mail%1").arg(++servers_));
        QVERIFY(QDir().mkpath(mailDir_));
        // The new folder is numbered from 1 again; a count left from the previous server would
        // make nextDelivered wait for a message that never comes.
        delivered_ = 0;
        mail_ = std::make_unique<HelperServer>(
            QStringLiteral("aiosmtpd_smtp_server.py"), QStringList{QStringLiteral("--dir"), mailDir_} + extra);
        QVERIFY(mail_->started());
        // The port is known only once the server has started, and it can differ for each server,
        // so the channel is pointed at it on every start.
        SmtpChannel::setPortForTesting(mail_->port());
    }

    // Waits for the next message the server stores; returns its data.
    QByteArray nextDelivered(QJsonObject* envelope = nullptr)
    {
        // With delivered_ at 0 this gives the base name "1", hence 1.json for the envelope and
        // 1.eml for the message.
        const QString base = QDir(mailDir_).filePath(QString::number(delivered_ + 1));
        // On a timeout the count stays as it was and the envelope is left untouched, so a later
        // call waits for the same message again. The .eml is read without a wait of its own, so it
        // must be complete by the time the .json appears.
        if (!QTest::qWaitFor([&] { return QFile::exists(base + QStringLiteral(".json")); }, 15000))
            return {};
        ++delivered_;
        if (envelope)
            *envelope = QJsonDocument::fromJson(readFile(base + QStringLiteral(".json"))).object();
        return readFile(base + QStringLiteral(".eml"));
    }

    static WindowIP* mainWindow() { return SharedInstance<WindowIP>::get(); }

private slots:
    void initTestCase()
    {
        // The recipient is saved with a blank on either side; the first test expects it without
        // them in both the envelope and the To header.
        QVERIFY(useSettingsFile(dir_.filePath(QStringLiteral("config")),
            "smtppref=127.0.0.1\n"
            "usuariopref=vigia\n"
            "contrasenyapref=clave de prueba\n"
            "remitentepref=Vigia <vigia@example.com>\n"
            "emailapref= ana@example.com \n"
            "emailcopiaapref=luis@example.org\n"
            "asuntopref=La IP de casa es:\n"));
        page_ = dir_.filePath(QStringLiteral("page.html"));
        setPage("203.0.113.7");
        web_ = std::make_unique<HelperServer>(
            QStringLiteral("http_page_server.py"), QStringList{QStringLiteral("--page"), page_});
        QVERIFY(web_->started());
        IPLookup::setCommandLineForTesting(localLookupCommand(web_->port()));
        // An older settings file holds the password and the keyring none.
        QProcess::execute(QStringLiteral("secret-tool"),
            {QStringLiteral("clear"), QStringLiteral("application"), QStringLiteral("lunetra"),
                QStringLiteral("setting"), QStringLiteral("contrasenyapref")});
        startMailServer();
    }

    void firstTickMailsTheUnchangedAddress()
    {
        WindowIP* w = mainWindow();
        // Before any tick the value already holds the page's address, but with a line feed at the
        // end. After the tick it is stored without one, and the mail goes out although the address
        // itself is the same.
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.7\n"));
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());

        w->Timer1_Action();
        // The send has only started; the value is already stored.
        QVERIFY(w->ProgressBar1()->isVisible());
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.7"));
        // The settings window was created to read its fields, then hidden.
        WindowPreferencias* prefs = SharedInstance<WindowPreferencias>::existing();
        QVERIFY(prefs);
        QVERIFY(!prefs->isVisible());

        QJsonObject envelope;
        const QByteArray data = nextDelivered(&envelope);
        QVERIFY(!data.isEmpty());
        QCOMPARE(envelope.value(QStringLiteral("mail_from")).toString(), QStringLiteral("vigia@example.com"));
        QCOMPARE(envelope.value(QStringLiteral("user")).toString(), QStringLiteral("vigia"));
        QCOMPARE(envelope.value(QStringLiteral("rcpt_tos")).toArray(),
            QJsonArray({QStringLiteral("ana@example.com"), QStringLiteral("luis@example.org")}));
        QVERIFY(data.contains("\r\nSubject: La IP de casa es:\r\n"));
        QVERIFY(data.contains("\r\nFrom: Vigia <vigia@example.com>\r\n"));
        QVERIFY(data.contains("\r\nTo: ana@example.com\r\n"));
        QVERIFY(data.contains("\r\nCC: luis@example.org\r\n"));
        QVERIFY(data.contains("\r\nX-Mailer: Orvik SMTP\r\n"));
        // The blank line ends the headers, so this checks that the body is the address and nothing
        // else.
        QVERIFY(data.endsWith("\r\n\r\n203.0.113.7\r\n"));
        QTRY_VERIFY(!w->ProgressBar1()->isVisible());
        // The next test checks for a closed connection right after its tick, so this session has
        // to be over first.
        QTRY_VERIFY(!w->Socket1()->isConnected());
    }

    void sameAddressSendsNothing()
    {
        WindowIP* w = mainWindow();
        w->Timer1_Action();
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.7\n"));
        QVERIFY(!w->Socket1()->isConnected());
        QVERIFY(w->Socket1()->Messages.isEmpty());
        QVERIFY(!w->ProgressBar1()->isVisible());
    }

    void changeIsMailedWithUnsavedEdits()
    {
        WindowPreferencias* prefs = SharedInstance<WindowPreferencias>::get();
        prefs->show();
        // The edit is never saved. The mail below carries it while the file keeps the old subject,
        // which shows that the notice takes its subject from the window's field.
        prefs->TextFieldEmailAsunto()->setText(QStringLiteral("Editado sin guardar"));
        setPage("203.0.113.8");
        QVERIFY(tickAndWait(mainWindow()));
        WindowIP* w = mainWindow();
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.8\n"));
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.8"));
        QVERIFY(!prefs->isVisible());
        QCOMPARE(SharedInstance<WindowPreferencias>::get(), prefs); // hidden, not closed
        const QByteArray data = nextDelivered();
        QVERIFY(data.contains("\r\nSubject: Editado sin guardar\r\n"));
        QVERIFY(data.endsWith("\r\n\r\n203.0.113.8\r\n"));
        // The file still holds the saved subject.
        EasyPrefs::InitPrefFile(QString());
        QCOMPARE(
            EasyPrefs::GetPrefString(QStringLiteral("asuntopref"), QString()), QStringLiteral("La IP de casa es:"));
    }

    void messageKeptWhileServerIsDownGoesOutAtTheNextTick()
    {
        WindowIP* w = mainWindow();
        const int port = unusedLocalPort(); // nothing listens there yet
        SmtpChannel::setPortForTesting(port);
        setPage("203.0.113.9");
        QVERIFY(tickAndWait(mainWindow()));
        QCOMPARE(w->Socket1()->Messages.size(), 1);
        QVERIFY(!w->ProgressBar1()->isVisible());
        // The address counts as transmitted although nothing was delivered. At the next tick it is
        // therefore no change, and what goes out is the message still waiting in Messages.
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.9"));

        // The server comes back; the address has not changed since.
        startMailServer({QStringLiteral("--port"), QString::number(port), QStringLiteral("--user"),
            QStringLiteral("vigia"), QStringLiteral("--password"), QStringLiteral("clave de prueba")});
        QVERIFY(tickAndWait(mainWindow()));
        const QByteArray data = nextDelivered();
        QVERIFY(data.endsWith("\r\n\r\n203.0.113.9\r\n"));
        QTRY_VERIFY(w->Socket1()->Messages.isEmpty());
        QTRY_VERIFY(!w->ProgressBar1()->isVisible());

        // Delivered once: the next quiet tick has nothing to send again.
        QVERIFY(tickAndWait(mainWindow()));
        QVERIFY(w->Socket1()->Messages.isEmpty());
    }

    void refusedLoginIsShownAndTheMessageDropped()
    {
        WindowIP* w = mainWindow();
        startMailServer({QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
            QStringLiteral("otra-clave-que-nadie-guarda")});
        // Matches neither the saved password nor the one this server accepts, so the login is
        // refused with 535.
        SharedInstance<WindowPreferencias>::get()->TextFieldContrasenya()->setText(QStringLiteral("equivocada"));
        setPage("203.0.113.10");
        QVERIFY(tickAndWait(mainWindow()));
        QMessageBox* box = waitForMessageBox(QStringLiteral("Error: 535"));
        QVERIFY(box);
        // The reply's own line ending is kept in the box text.
        QVERIFY(box->text().endsWith(QLatin1String("\r\n")));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QVERIFY(!box->isModal());
        box->close();
        // Unlike an unreachable server, which leaves the message queued, a refused login removes
        // it.
        QVERIFY(w->Socket1()->Messages.isEmpty());
        QTRY_VERIFY(!w->ProgressBar1()->isVisible());
    }
};

LUNETRA_TEST_MAIN(TestNotification)
#include "test_notification.moc"
