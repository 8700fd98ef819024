// The watch end to end behind the main window: the real lookup against a
// local page, the saved settings file, the real keyring, and a real SMTP
// server.
#include "WindowTestSupport.h"

#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/Watch.h"
#include "prefs/WindowPreferencias.h"
#include "smtp/SMTPSocket.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QTextDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

class TestNotification : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<AddressPage> page_;
    std::unique_ptr<MailServer> mail_;
    int servers_ = 0;

    void startMailServer(const QString& password = QStringLiteral("clave de prueba"), int port = 0)
    {
        // Each server counts its messages from 1: give each its own folder.
        mail_.reset();
        QStringList options{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"), password};
        if (port)
            options << QStringLiteral("--port") << QString::number(port);
        mail_ = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail%1").arg(++servers_)), options);
        QVERIFY(mail_->started());
        SmtpChannel::setPortForTesting(mail_->port());
    }

    static WindowIP* mainWindow() { return SharedInstance<WindowIP>::get(); }

private slots:
    void initTestCase()
    {
        QVERIFY(useSettingsFile(dir_.filePath(QStringLiteral("config")),
            "smtppref=127.0.0.1\n"
            "usuariopref=vigia\n"
            "contrasenyapref=clave de prueba\n"
            "remitentepref=Vigia <vigia@example.com>\n"
            "emailapref= ana@example.com \n"
            "emailcopiaapref=luis@example.org\n"
            "asuntopref=La IP de casa es:\n"));
        page_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page.html")));
        QVERIFY(page_->started());
        QVERIFY(page_->showAddress("203.0.113.7"));
        IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));
        // An older settings file holds the password and the keyring none.
        QProcess::execute(QStringLiteral("secret-tool"),
            {QStringLiteral("clear"), QStringLiteral("application"), QStringLiteral("lunetra"),
                QStringLiteral("setting"), QStringLiteral("contrasenyapref")});
        startMailServer();
    }

    // No address was ever notified: the first check, with mail set up,
    // notifies the address. Nothing opens the Preferences window.
    void firstCheckMailsTheAddressWhenNoneWasKept()
    {
        WindowIP* w = mainWindow();
        QCOMPARE(w->resultadoTransmitido(), QString());
        w->watch()->start();
        QVERIFY(checkAndWait(w->watch()));
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());

        QJsonObject envelope;
        const QByteArray data = mail_->nextDelivered(&envelope);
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
        QVERIFY(data.endsWith("\r\n\r\n203.0.113.7\r\n"));
        QTRY_VERIFY(!w->ProgressBar1()->isVisible());
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.7"));
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.7"));
        QCOMPARE(w->watch()->keptAddress().load(), std::optional<QString>(QStringLiteral("203.0.113.7")));
    }

    void sameAddressSendsNothing()
    {
        WindowIP* w = mainWindow();
        QVERIFY(tickAndWait(w));
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.7"));
        QVERIFY(w->Socket1()->Messages.isEmpty());
        QVERIFY(!w->ProgressBar1()->isVisible());
        QCOMPARE(mail_->storedCount(), 1);
    }

    // A notice goes out with the saved settings. The Preferences window,
    // open with unsaved edits, is neither read nor hidden nor moved.
    void changeIsMailedWithTheSavedSettingsWhileTheWindowStaysAsItIs()
    {
        WindowPreferencias* prefs = SharedInstance<WindowPreferencias>::get();
        prefs->TextFieldEmailAsunto()->setText(QStringLiteral("Editado sin guardar"));
        prefs->TextFieldEmailAsunto()->setFocus();
        const QPoint where = prefs->pos();
        QVERIFY(page_->showAddress("203.0.113.8"));
        QVERIFY(tickAndWait(mainWindow()));
        WindowIP* w = mainWindow();
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.8"));
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.8"));
        const QByteArray data = mail_->nextDelivered();
        QVERIFY(data.contains("\r\nSubject: La IP de casa es:\r\n"));
        QVERIFY(data.endsWith("\r\n\r\n203.0.113.8\r\n"));
        QVERIFY(prefs->isVisible());
        QCOMPARE(prefs->pos(), where);
        QCOMPARE(prefs->TextFieldEmailAsunto()->text(), QStringLiteral("Editado sin guardar"));
        QCOMPARE(SharedInstance<WindowPreferencias>::get(), prefs);
        prefs->TextFieldEmailAsunto()->setText(QStringLiteral("La IP de casa es:"));
        // Back as saved: it closes without a question.
        QVERIFY(prefs->close());
    }

    void noticeKeptWhileServerIsDownGoesOutAtTheNextTick()
    {
        WindowIP* w = mainWindow();
        const int port = unusedLocalPort(); // nothing listens there yet
        SmtpChannel::setPortForTesting(port);
        QVERIFY(page_->showAddress("203.0.113.9"));
        QVERIFY(tickAndWait(mainWindow()));
        QCOMPARE(w->Socket1()->Messages.size(), 1);
        QVERIFY(!w->ProgressBar1()->isVisible());
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.8"));

        // The server comes back; the address has not changed since.
        startMailServer(QStringLiteral("clave de prueba"), port);
        QVERIFY(tickAndWait(mainWindow()));
        QVERIFY(mail_->nextDelivered().endsWith("\r\n\r\n203.0.113.9\r\n"));
        QTRY_VERIFY(w->Socket1()->Messages.isEmpty());
        QTRY_VERIFY(!w->ProgressBar1()->isVisible());
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.9"));

        // Delivered once: the next quiet tick has nothing to send again.
        QVERIFY(tickAndWait(mainWindow()));
        QCOMPARE(mail_->storedCount(), 1);
    }

    // A refused login is shown once; once the right password is saved in
    // Preferences, the notice goes out without waiting for a tick.
    void refusedLoginIsShownOnceAndGoesOutOnceThePasswordIsSaved()
    {
        WindowIP* w = mainWindow();
        startMailServer(QStringLiteral("otra-clave-que-nadie-guarda"));
        QVERIFY(page_->showAddress("203.0.113.10"));
        QVERIFY(tickAndWait(w));
        QMessageBox* box = waitForMessageBox(QStringLiteral("Error: 535"));
        QVERIFY(box);
        // The reply's line as received, then in Spanish what it means and
        // what to do about it.
        const QStringList lines = box->text().split(u'\n');
        QVERIFY2(lines.size() == 4 && lines.at(0).startsWith(QLatin1String("Error: 535 ")) && lines.at(0).endsWith(u'\r')
                && lines.at(1).isEmpty(),
            qPrintable(box->text()));
        QCOMPARE(lines.at(2), QStringLiteral("El servidor rechazó el usuario o la contraseña."));
        QVERIFY2(lines.at(3).contains(QStringLiteral("contraseña de aplicación")), qPrintable(lines.at(3)));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QVERIFY(!box->isModal());
        QTRY_VERIFY(!w->ProgressBar1()->isVisible());
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.9"));

        // The same refusal at the next tick opens no second box.
        QVERIFY(tickAndWait(w));
        QCoreApplication::processEvents();
        QCOMPARE(shownMessageBoxes().size(), 1);

        // The box leads to where the password is changed.
        auto* open = box->findChild<QPushButton*>(QStringLiteral("OpenPreferences"));
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("Abrir Preferencias"));
        QCOMPARE(box->defaultButton(), open);
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());
        QTest::mouseClick(open, Qt::LeftButton);
        QTRY_VERIFY(shownMessageBoxes().isEmpty());
        WindowPreferencias* prefs = SharedInstance<WindowPreferencias>::existing();
        QVERIFY(prefs);
        QVERIFY(prefs->isVisible());
        QTRY_VERIFY(prefs->passwordState() != WindowPreferencias::PasswordState::Waiting);
        prefs->TextFieldContrasenya()->setText(QStringLiteral("otra-clave-que-nadie-guarda"));
        QSignalSpy saved(prefs, &WindowPreferencias::passwordSaveFinished);
        prefs->BevelButtonGuardar_Action();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 10000);
        QVERIFY(mail_->nextDelivered().endsWith("\r\n\r\n203.0.113.10\r\n"));
        QTRY_COMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.10"));
        QTRY_VERIFY(!w->Socket1()->isConnected());
        QVERIFY(tickAndWait(w));
        QCOMPARE(mail_->storedCount(), 1);
        QVERIFY(shownMessageBoxes().isEmpty());
        prefs->close();
    }

    // Servers that end each reply with a token of the session refuse the
    // same way with a different text each time: one box all the same. A
    // refused login is not tried again with the same password, so the
    // password changes between the attempts, as a user's would.
    void sameRefusalWithAnotherTokenOpensNoSecondBox()
    {
        WindowIP* w = mainWindow();
        const auto credentials = [](const char* password) {
            return ("AUTH PLAIN " + (QByteArray("\0vigia\0", 7) + password).toBase64() + "\n");
        };
        const auto attempt = [&](const char* password, const char* token) {
            return "S: 220 prueba\n"
                   "C: EHLO [127.0.0.1]\n"
                   "S: 250-hola\n"
                   "S: 250 AUTH PLAIN\n"
                   "C: "
                + credentials(password) + "S: 535 5.7.8 Credenciales no válidas; sesión " + token
                + "\n"
                  "C: RSET\n"
                  "S: 250 ok\n"
                  "C: QUIT\n"
                  "S: 221 adios\n"
                  "X:\n";
        };
        const QString script = dir_.filePath(QStringLiteral("tokens.script"));
        QVERIFY(writeFile(script,
            attempt("clave de prueba", "a1b2") + "A:\n" + attempt("segunda", "c3d4") + "A:\n"
                + attempt("tercera", "e5f6")));
        HelperServer server(QStringLiteral("scripted_smtp_server.py"), {script});
        QVERIFY(server.started());
        SmtpChannel::setPortForTesting(server.port());
        WindowPreferencias* prefs = SharedInstance<WindowPreferencias>::get();
        QTRY_VERIFY(prefs->passwordState() != WindowPreferencias::PasswordState::Waiting);
        prefs->TextFieldContrasenya()->setText(QStringLiteral("clave de prueba"));
        QSignalSpy saved(prefs, &WindowPreferencias::passwordSaveFinished);
        prefs->BevelButtonGuardar_Action();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 10000);

        QVERIFY(page_->showAddress("203.0.113.14"));
        QVERIFY(tickAndWait(w));
        QMessageBox* box = waitForMessageBox(QStringLiteral("sesión a1b2"));
        QVERIFY(box);
        QSignalSpy attemptEnded(w->watch(), &Watch::sendFinished);
        for (const char* password : {"segunda", "tercera"}) {
            const qsizetype before = attemptEnded.size();
            prefs->TextFieldContrasenya()->setText(QString::fromLatin1(password));
            prefs->BevelButtonGuardar_Action();
            QTRY_COMPARE_WITH_TIMEOUT(saved.size(), password[0] == 's' ? 2 : 3, 10000);
            // The new password is tried at once, and refused again.
            QTRY_VERIFY_WITH_TIMEOUT(attemptEnded.size() > before, 10000);
            QTRY_VERIFY(!w->Socket1()->isConnected());
        }
        QByteArray said;
        QVERIFY2(QTest::qWaitFor([&] { return (said += server.readOutput()).contains("DONE"); }, 10000),
            said.constData());
        QCoreApplication::processEvents();
        QCOMPARE(shownMessageBoxes(), QList<QMessageBox*>{box});
        QVERIFY(box->text().contains(QStringLiteral("sesión a1b2")));
        closeMessageBoxes();
        prefs->TextFieldContrasenya()->setText(QStringLiteral("clave de prueba"));
        prefs->BevelButtonGuardar_Action();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 4, 10000);
        prefs->close();
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());
    }

    // A reply is outside text: markup in it is shown as it is, never
    // rendered. Nested tables that would keep the layout busy for minutes
    // cost nothing; a reply that fakes a success shows its tags.
    void markupInARefusalIsShownAsText_data()
    {
        QTest::addColumn<QString>("markup");
        // Two refusals of their own: one box per refusal, whatever its text.
        QTest::addColumn<QByteArray>("code");
        QString tables;
        for (int i = 0; i < 25; ++i)
            tables += QStringLiteral("<table><tr><td>");
        QTest::newRow("25 nested tables") << tables + QStringLiteral("x") << QByteArray("554");
        QTest::newRow("a fake success") << QStringLiteral("<font size=6 color=green>Último aviso a las 10:00</font>")
                                        << QByteArray("550");
    }
    void markupInARefusalIsShownAsText()
    {
        QFETCH(QString, markup);
        QFETCH(QByteArray, code);
        WindowIP* w = mainWindow();
        const QString script = dir_.filePath(QStringLiteral("markup.script"));
        QVERIFY(writeFile(script,
            "S: " + code + ' ' + markup.toUtf8() + "\n"
            "C: RSET\n"
            "S: 250 ok\n"
            "C: QUIT\n"
            "S: 221 adios\n"
            "X:\n"));
        HelperServer server(QStringLiteral("scripted_smtp_server.py"), {script});
        QVERIFY(server.started());
        SmtpChannel::setPortForTesting(server.port());
        QVERIFY(page_->showAddress(QTest::currentDataTag()[0] == '2' ? "203.0.113.12" : "203.0.113.13"));
        QVERIFY(tickAndWait(w));
        StatusLine* line = w->statusLine();
        QVERIFY2(line->fullText().endsWith(
                     QStringLiteral("Respuesta del servidor: ") + QString::fromLatin1(code) + u' ' + markup),
            qPrintable(line->fullText()));
        QCOMPARE(line->textFormat(), Qt::PlainText);
        QVERIFY(line->toolTip().contains(markup.toHtmlEscaped()));
        QVERIFY(!line->toolTip().contains(markup));
        // What a user hovering over it, or the window laying itself out, makes the toolkit do.
        w->adjustSize();
        QTextDocument tip;
        tip.setHtml(line->toolTip());
        QCOMPARE(tip.toPlainText(), line->fullText());
        QMessageBox* box = waitForMessageBox(QStringLiteral("Error: ") + QString::fromLatin1(code));
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        closeMessageBoxes();
    }

    // A fresh install mails nobody: with the built-in examples no
    // connection is made at all, while the address is still shown and the
    // status line says where to set the mail up. No window opens.
    void builtInDefaultsMakeNoConnection()
    {
        QVERIFY(useSettingsFile(dir_.filePath(QStringLiteral("fresh")), ""));
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        SmtpChannel::setPortForTesting(listener.serverPort());
        QVERIFY(page_->showAddress("203.0.113.11"));
        WindowIP* w = mainWindow();
        QVERIFY(tickAndWait(w));
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.11"));
        QVERIFY(!w->Socket1()->isConnected());
        QVERIFY(!listener.waitForNewConnection(500));
        QCOMPARE(w->resultadoTransmitido(), QStringLiteral("203.0.113.10"));
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());
        QVERIFY2(w->statusLine()->text().contains(QStringLiteral("Configura el correo en Edición → Preferencias")),
            qPrintable(w->statusLine()->text()));
    }
};

LUNETRA_TEST_MAIN(TestNotification)
#include "tst_windowip_notification.moc"
