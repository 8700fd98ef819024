// The Preferences window on the offscreen platform, against a real Secret
// Service (run inside scripts/test's private D-Bus session with an unlocked
// keyring). The stored password is read back with secret-tool, not through
// the program's own adapter.
#include "PrefsTestHelpers.h"
#include "WindowTestSupport.h"

#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/TestMail.h"
#include "platform/Dispatch.h"
#include "prefs/WindowPreferencias.h"
#include "smtp/SMTPSocket.h"

#include <QCheckBox>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

WindowPreferencias* openWindow() { return SharedInstance<WindowPreferencias>::get(); }

// Mail settings typed into the window and not saved.
void typeMailSettings(WindowPreferencias* w, const QString& password)
{
    w->TextFieldSMTP()->setText(QStringLiteral("127.0.0.1"));
    w->TextFieldUsuario()->setText(QStringLiteral("vigia"));
    w->TextFieldContrasenya()->setText(password);
    w->TextFieldRemitente()->setText(QStringLiteral("Vigia <vigia@example.com>"));
    w->TextFieldEmailA()->setText(QStringLiteral(" ana@example.com "));
    w->TextFieldEmailCopiaA()->setText(QStringLiteral("luis@example.org"));
    w->TextFieldEmailAsunto()->setText(QStringLiteral("Prueba sin guardar"));
}

// Presses "Enviar prueba" and waits until the test has ended and its
// connection is gone (the button is back).
bool sendTestAndWait(WindowPreferencias* w)
{
    QTest::mouseClick(w->BevelButtonSendTest(), Qt::LeftButton);
    return QTest::qWaitFor([w] { return w->BevelButtonSendTest()->isEnabled(); }, 20000);
}

// The outcome line's whole text: "HH:mm · " and the words.
QString testOutcome(WindowPreferencias* w) { return w->LabelTestOutcome()->accessibleDescription(); }

const QByteArray defaultFile = defaultEightSettings + "autostartpref=0\n";

} // namespace

class TestWindowPreferencias : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateXdgFolders> xdg_;
    std::unique_ptr<FreshPasswordKeeper> keeper_;

private slots:
    void initTestCase()
    {
        // Fail loudly rather than test against no store at all.
        const QStringList probe{QStringLiteral("lunetra-test"), QStringLiteral("probe")};
        secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=probe")} + probe, "x");
        QVERIFY2(secretTool(QStringList{QStringLiteral("lookup")} + probe).out == "x",
            "no unlocked Secret Service: run inside scripts/test's keyring session");
        secretTool(QStringList{QStringLiteral("clear")} + probe);
    }

    void init()
    {
        xdg_ = std::make_unique<PrivateXdgFolders>();
        QVERIFY(xdg_->isValid());
        clearStoredPassword();
        QVERIFY(!hasStoredPassword());
        keeper_ = std::make_unique<FreshPasswordKeeper>();
    }

    void cleanup()
    {
        closeMessageBoxes();
        // Closed first, as a user ends it: deleting a visible, active window
        // makes the shared menu bar look at it while it is being destroyed.
        if (WindowPreferencias* w = SharedInstance<WindowPreferencias>::existing())
            w->close();
        SharedInstance<WindowPreferencias>::release();
        keeper_.reset();
        SmtpChannel::setPortForTesting(0);
        xdg_.reset();
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("cue");
        QTest::addColumn<bool>("visible");

        const auto row = [](const char* name, const char* cls, const QString& caption, const QString& cue,
                             bool visible = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << caption << cue << visible;
        };
        row("Label1", "QLabel", "Mandar email a:", {});
        row("TextFieldEmailA", "QLineEdit", {}, "destinatario@example.org");
        row("Label2", "QLabel", "Servidor SMTP:", {});
        row("TextFieldSMTP", "QLineEdit", {}, "smtp.example.com");
        row("TextFieldContrasenya", "QLineEdit", {}, QStringLiteral("contraseña"));
        row("TextFieldUsuario", "QLineEdit", {}, "usuario");
        row("Label3", "QLabel", "Usuario", {});
        row("Label4", "QLabel", QStringLiteral("Contraseña:"), {});
        row("BevelButtonGuardar", "QPushButton", "Guardar", {});
        row("BevelButtonCancelar", "QPushButton", "Cancelar", {});
        row("Label5", "QLabel", QStringLiteral("Ajustes de envío de correo (SMTP)"), {});
        row("Separator1", "QFrame", {}, {});
        row("TextFieldRemitente", "QLineEdit", {}, "remitente@example.com");
        row("Label6", "QLabel", "Remitente:", {});
        row("Label7", "QLabel", "Copia a:", {});
        row("TextFieldEmailCopiaA", "QLineEdit", {}, "copia@example.org");
        row("Label8", "QLabel", "Asunto:", {});
        row("TextFieldEmailAsunto", "QLineEdit", {}, "IP de...");
        row("Label9", "QLabel", " Frecuencia mins.:", {}, false);
        row("TextFieldFrecuencia", "QLineEdit", {}, "15", false);
        row("CheckBoxMostrarContrasenya", "QCheckBox", QStringLiteral("Mostrar Contraseña"), {});
        row("Separator2", "QFrame", {}, {});
        row("CheckBoxStartAtLogin", "QCheckBox", QStringLiteral("Abrir Lunetra al iniciar la sesión"), {});
        row("BevelButtonSendTest", "QPushButton", "Enviar prueba", {});
        row("LabelTestOutcome", "QLabel", {}, {});
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, caption);
        QFETCH(QString, cue);
        QFETCH(bool, visible);

        WindowPreferencias* w = openWindow();
        auto* c = w->control<QWidget>(name);
        QCOMPARE(QString::fromLatin1(c->metaObject()->className()), className);
        QCOMPARE(c->isVisibleTo(w), visible);
        if (auto* label = qobject_cast<QLabel*>(c))
            QCOMPARE(label->text(), caption);
        if (auto* button = qobject_cast<QAbstractButton*>(c)) {
            QCOMPARE(button->text(), caption);
            // Push buttons take no focus from the mouse; which take it from
            // the keyboard, tabOrder says.
            QCOMPARE(bool(button->focusPolicy() & Qt::ClickFocus), className != QLatin1String("QPushButton"));
        }
        if (auto* field = qobject_cast<QLineEdit*>(c))
            QCOMPARE(field->placeholderText(), cue);
        if (auto* frame = qobject_cast<QFrame*>(c); frame && className == QLatin1String("QFrame"))
            QCOMPARE(frame->frameShape(), QFrame::HLine);
    }

    // What the places are for: everything visible lies inside the window,
    // nothing overlaps, every text and cue text can be read whole.
    void layoutIsSound()
    {
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->centralWidget()->size(), QSize(514, 363));
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());
    }

    void tabOrder()
    {
        WindowPreferencias* w = openWindow();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->TextFieldSMTP()->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order,
            (QStringList{"TextFieldSMTP", "TextFieldUsuario", "CheckBoxMostrarContrasenya", "TextFieldContrasenya",
                "TextFieldRemitente", "TextFieldEmailA", "TextFieldEmailCopiaA", "TextFieldEmailAsunto",
                "CheckBoxStartAtLogin", "BevelButtonSendTest", "TextFieldSMTP"}));
    }

    void firstStartShowsDefaultsAndSavesEveryPair()
    {
        QVERIFY(!QFile::exists(xdg_->prefPath()));
        WindowPreferencias* w = openWindow();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Preferencias"));
        QCOMPARE(w->centralWidget()->size(), QSize(514, 363));
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());

        QCOMPARE(readFile(xdg_->prefPath()), QByteArray());
        QCOMPARE(modeBits(xdg_->prefPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("smtp.example.com"));
        QCOMPARE(w->TextFieldFrecuencia()->text(), QStringLiteral("15"));
        QCOMPARE(w->TextFieldUsuario()->text(), QStringLiteral("nombre de usuario"));
        QCOMPARE(w->TextFieldRemitente()->text(), QStringLiteral("remitente@example.com"));
        QCOMPARE(w->TextFieldEmailA()->text(), QStringLiteral("destinatario@example.org"));
        QCOMPARE(w->TextFieldEmailCopiaA()->text(), QStringLiteral("copia@example.org"));
        QCOMPARE(w->TextFieldEmailAsunto()->text(), QStringLiteral("La IP de ... es:"));
        // No password anywhere: the field is empty, masked, and the
        // password unknown; no placeholder word stands in for it.
        QLineEdit* password = w->TextFieldContrasenya();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->text(), QString());
        QCOMPARE(w->passwordState(), WindowPreferencias::PasswordState::Missing);
        QCOMPARE(w->currentPassword(), std::nullopt);
        QVERIFY(w->passwordUnknownReason().contains(QStringLiteral("No hay ninguna contraseña guardada")));
        QVERIFY(!w->CheckBoxMostrarContrasenya()->isChecked());

        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(readFile(xdg_->prefPath()), defaultFile);
        QVERIFY(!hasStoredPassword());
        QCOMPARE(modeBits(xdg_->prefPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Saving leaves the window open and unchanged.
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(password->text(), QString());
        QVERIFY(shownMessageBoxes().isEmpty());
    }

    void foreignLinesKeepTheirPlaces()
    {
        QVERIFY(writeFile(xdg_->prefPath(), "primera=1\nsmtppref=viejo.example.com\notra=x=y\n"));
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("viejo.example.com"));
        w->TextFieldSMTP()->setText(QStringLiteral("nuevo.example.com"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(readFile(xdg_->prefPath()),
            QByteArray("primera=1\nsmtppref=nuevo.example.com\notra=x=y\n"
                       "frecuenciapref=15\n"
                       "usuariopref=nombre de usuario\n"
                       "contrasenyapref=\n"
                       "remitentepref=remitente@example.com\n"
                       "emailapref=destinatario@example.org\n"
                       "emailcopiaapref=copia@example.org\n"
                       "asuntopref=La IP de ... es:\n"
                       "autostartpref=0\n"));
    }

    void savedValuesComeBackWhenReopened()
    {
        const QString subject = QStringLiteral("IP = casa=1 ñ");
        const QString secret = QStringLiteral(" pá ss=wörd ");
        WindowPreferencias* w = openWindow();
        w->TextFieldEmailAsunto()->setText(subject);
        w->TextFieldContrasenya()->setText(secret);
        w->TextFieldUsuario()->clear();
        w->TextFieldEmailCopiaA()->setText(QStringLiteral("a=b@example.org"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        w->close();
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());

        const QByteArray file = readFile(xdg_->prefPath());
        QVERIFY2(file.contains("\nusuariopref=\n"), file.constData());
        QVERIFY2(!file.contains(secret.toUtf8()), file.constData());
        QCOMPARE(storedPassword(), secret);

        w = openWindow();
        QCOMPARE(w->TextFieldEmailAsunto()->text(), subject);
        QCOMPARE(w->TextFieldContrasenya()->text(), secret);
        QCOMPARE(w->TextFieldEmailCopiaA()->text(), QStringLiteral("a=b@example.org"));
        // Emptied stays empty: the cue text shows, not the default.
        QCOMPARE(w->TextFieldUsuario()->text(), QString());
        QCOMPARE(w->TextFieldUsuario()->placeholderText(), QStringLiteral("usuario"));
    }

    void emptiedPasswordStaysEmpty()
    {
        secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=prueba")} + entryAttributes, "vieja");
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->TextFieldContrasenya()->text(), QStringLiteral("vieja"));
        w->TextFieldContrasenya()->clear();
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY(hasStoredPassword());
        QCOMPARE(storedPassword(), QString(""));
        w->close();
        QCOMPARE(openWindow()->TextFieldContrasenya()->text(), QString());
    }

    void closingDiscardsEdits_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancelar") << QStringLiteral("Cancelar");
        QTest::newRow("Escape in a field") << QStringLiteral("Escape");
        QTest::newRow("close button") << QStringLiteral("close");
    }

    void closingDiscardsEdits()
    {
        QFETCH(QString, how);
        QVERIFY(writeFile(xdg_->prefPath(), "smtppref=guardado.example.com\n"));
        QPointer<WindowPreferencias> w = openWindow();
        w->TextFieldSMTP()->setText(QStringLiteral("editado.example.com"));
        w->TextFieldContrasenya()->setText(QStringLiteral("sin guardar"));
        if (how == QLatin1String("Cancelar"))
            QTest::mouseClick(w->BevelButtonCancelar(), Qt::LeftButton);
        else if (how == QLatin1String("Escape"))
            QTest::keyClick(w->TextFieldSMTP(), Qt::Key_Escape);
        else
            QVERIFY(w->close());

        QVERIFY(!SharedInstance<WindowPreferencias>::existing());
        QTRY_VERIFY(!w); // the closed window goes away
        WindowPreferencias* again = openWindow();
        QCOMPARE(again->TextFieldSMTP()->text(), QStringLiteral("guardado.example.com"));
        QCOMPARE(again->TextFieldContrasenya()->text(), QString());
        QCOMPARE(readFile(xdg_->prefPath()), QByteArray("smtppref=guardado.example.com\n"));
        QVERIFY(!hasStoredPassword());
    }

    void otherKeysLeaveTheWindowOpen()
    {
        WindowPreferencias* w = openWindow();
        QTest::keyClick(w->TextFieldSMTP(), Qt::Key_X);
        QTest::keyClick(w->TextFieldSMTP(), Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_F1);
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w);
        QVERIFY(w->isVisible());
    }

    void checkBoxShowsAndMasksThePassword()
    {
        WindowPreferencias* w = openWindow();
        QCheckBox* box = w->CheckBoxMostrarContrasenya();
        QLineEdit* password = w->TextFieldContrasenya();
        password->setText(QStringLiteral("visible"));
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(password->displayText(), QStringLiteral("visible"));
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QTest::mouseClick(box, Qt::LeftButton);
        w->close();

        w = openWindow();
        QVERIFY(!w->CheckBoxMostrarContrasenya()->isChecked());
        QCOMPARE(w->TextFieldContrasenya()->echoMode(), QLineEdit::Password);
    }

    void passwordFromAnOlderFileMovesToTheStore()
    {
        QVERIFY(writeFile(xdg_->prefPath(), "contrasenyapref=antigua=clave\nsmtppref=s.example.com\n"));
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->TextFieldContrasenya()->text(), QStringLiteral("antigua=clave"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(storedPassword(), QStringLiteral("antigua=clave"));
        const QByteArray file = readFile(xdg_->prefPath());
        QVERIFY2(file.startsWith("contrasenyapref=\nsmtppref=s.example.com\n"), file.constData());
        QVERIFY(!file.contains("antigua"));
    }

    void storeEntryComesBeforeTheFile()
    {
        WindowPreferencias* w = openWindow();
        w->TextFieldContrasenya()->setText(QStringLiteral("segura"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        w->close();
        QVERIFY(writeFile(xdg_->prefPath(), "contrasenyapref=antigua\n"));
        QCOMPARE(openWindow()->TextFieldContrasenya()->text(), QStringLiteral("segura"));
    }

    void hiddenWindowKeepsItsEdits()
    {
        WindowPreferencias* w = openWindow();
        w->TextFieldSMTP()->setText(QStringLiteral("sin-guardar.example.com"));
        w->setVisible(false);
        QVERIFY(writeFile(xdg_->prefPath(), "smtppref=otro.example.com\n"));
        QCOMPARE(openWindow(), w);
        w->show();
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("sin-guardar.example.com"));
    }

    void storeErrorOnOpenReachesTheUser()
    {
        // A folder where the file should be cannot be read, whoever runs the test.
        QVERIFY(QDir().mkpath(xdg_->prefPath()));
        dispatch([] { openWindow(); });
        const QList<QMessageBox*> boxes = shownMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first()->text().contains(xdg_->prefPath()), qPrintable(boxes.first()->text()));
        QVERIFY2(boxes.first()->text().contains(QStringLiteral("(código %1)").arg(EISDIR)),
            qPrintable(boxes.first()->text()));
        // The window is still there, its password masked, and can be closed as usual.
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::existing();
        QVERIFY(w);
        QCOMPARE(w->TextFieldContrasenya()->echoMode(), QLineEdit::Password);
        QTest::mouseClick(w->BevelButtonCancelar(), Qt::LeftButton);
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());
    }

    void storeErrorOnSaveWritesNothing()
    {
        WindowPreferencias* w = openWindow();
        w->TextFieldContrasenya()->setText(QStringLiteral("no-llega"));
        QVERIFY(QFile::remove(xdg_->prefPath()));
        QVERIFY(QDir().mkpath(xdg_->prefPath()));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        const QList<QMessageBox*> boxes = shownMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first()->text().contains(xdg_->prefPath()), qPrintable(boxes.first()->text()));
        QVERIFY(QFileInfo(xdg_->prefPath()).isDir());
        QVERIFY(!hasStoredPassword());
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w);
    }

    // The test goes out through a connection of its own, with the fields as
    // typed, while the main window's notices stay as they were.
    void sendTestUsesTheUnsavedFieldsAndLeavesTheNoticesAlone()
    {
        QTemporaryDir dir;
        AddressPage page(dir.filePath(QStringLiteral("page.html")));
        QVERIFY(page.started());
        QVERIFY(page.showAddress("203.0.113.7"));
        IPLookup::setCommandLineForTesting(localLookupCommand(page.port()));
        WindowIP* mainWindow = SharedInstance<WindowIP>::get();
        const QString notified = mainWindow->resultadoTransmitido();

        MailServer mail(dir.filePath(QStringLiteral("mail")),
            {QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                QStringLiteral("clave de prueba")});
        QVERIFY(mail.started());
        SmtpChannel::setPortForTesting(mail.port());
        WindowPreferencias* w = openWindow();
        typeMailSettings(w, QStringLiteral("clave de prueba"));
        QVERIFY(sendTestAndWait(w));

        QJsonObject envelope;
        const QByteArray data = mail.nextDelivered(&envelope);
        QVERIFY(!data.isEmpty());
        QCOMPARE(envelope.value(QStringLiteral("user")).toString(), QStringLiteral("vigia"));
        QCOMPARE(envelope.value(QStringLiteral("mail_from")).toString(), QStringLiteral("vigia@example.com"));
        QCOMPARE(envelope.value(QStringLiteral("rcpt_tos")).toArray(),
            QJsonArray({QStringLiteral("ana@example.com"), QStringLiteral("luis@example.org")}));
        QVERIFY(data.contains("\r\nSubject: Prueba sin guardar\r\n"));
        QVERIFY(data.contains("\r\nX-Mailer: Orvik SMTP\r\n"));
        QVERIFY2(data.endsWith("\r\n\r\n" + TestMail::body().toUtf8() + "\r\n"), data.constData());

        const QString outcome = testOutcome(w);
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\d\\d:\\d\\d · Prueba enviada a ana@example.com, luis@example.org\\.$"))
                     .match(outcome)
                     .hasMatch(),
            qPrintable(outcome));
        QCOMPARE(w->LabelTestOutcome()->text(), outcome);
        QCOMPARE(w->LabelTestOutcome()->accessibleName(), QStringLiteral("Resultado de la prueba"));
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());

        // Nothing of the watch moved: the same last address, no notice queued.
        QCOMPARE(mainWindow->resultadoTransmitido(), notified);
        QVERIFY(mainWindow->Socket1()->Messages.isEmpty());
        QVERIFY(!mainWindow->Socket1()->isConnected());
        QCOMPARE(mail.storedCount(), 1);
        // Nor was anything saved.
        QVERIFY(!readFile(xdg_->prefPath()).contains("Prueba sin guardar"));
        QVERIFY(!hasStoredPassword());
    }

    void sendTestReportsWhyNothingWent_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port"); // where the test's connection is pointed
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("elided");
        QTest::newRow("refused log-in") << "127.0.0.1"
                                        << "mail server"
                                        << QStringLiteral("el servidor rechazó el usuario o la contraseña") << false;
        QTest::newRow("nothing listens") << "127.0.0.1"
                                         << "closed port" << QStringLiteral("el servidor no acepta la conexión")
                                         << false;
        QTest::newRow("example server") << "smtp.example.com"
                                        << "listener" << QStringLiteral("el correo no está configurado") << false;
        QTest::newRow("port out of range")
            << "127.0.0.1:99999"
            << "field" << QStringLiteral("un ajuste del correo no se puede usar tal como está (") << true;
    }

    void sendTestReportsWhyNothingWent()
    {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, words);
        QFETCH(bool, elided);
        QTemporaryDir dir;
        std::unique_ptr<MailServer> mail;
        QTcpServer listener;
        if (port == QLatin1String("mail server")) {
            mail = std::make_unique<MailServer>(dir.filePath(QStringLiteral("mail")),
                QStringList{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                    QStringLiteral("otra-clave")});
            QVERIFY(mail->started());
            SmtpChannel::setPortForTesting(mail->port());
        } else if (port == QLatin1String("closed port")) {
            SmtpChannel::setPortForTesting(unusedLocalPort());
        } else if (port == QLatin1String("listener")) {
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            SmtpChannel::setPortForTesting(listener.serverPort());
        }
        WindowPreferencias* w = openWindow();
        typeMailSettings(w, QStringLiteral("equivocada"));
        w->TextFieldSMTP()->setText(server);
        QVERIFY(sendTestAndWait(w));

        const QString outcome = testOutcome(w);
        QVERIFY2(outcome.contains(QStringLiteral(" · La prueba no salió: ") + words), qPrintable(outcome));
        QVERIFY(outcome.endsWith(u'.'));
        // Cut to the window's width, the whole text in its tooltip.
        QCOMPARE(w->LabelTestOutcome()->text() != outcome, elided);
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());
        if (mail)
            QCOMPARE(mail->storedCount(), 0);
        if (listener.isListening()) {
            QTest::qWait(200);
            QVERIFY(!listener.hasPendingConnections());
        }
    }

    // One test at a time: while the first waits for a silent server, a
    // second press opens no second connection.
    void secondPressWhileUnderWayDoesNothing()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        SmtpChannel::setPortForTesting(listener.serverPort());
        WindowPreferencias* w = openWindow();
        typeMailSettings(w, QStringLiteral("clave"));
        QPushButton* button = w->BevelButtonSendTest();
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(listener.hasPendingConnections());
        QTcpSocket* first = listener.nextPendingConnection();
        QVERIFY(!button->isEnabled());
        QVERIFY2(testOutcome(w).startsWith(QStringLiteral("Enviando la prueba a ana@example.com, luis@example.org")),
            qPrintable(testOutcome(w)));

        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(button, Qt::Key_Space);
        w->BevelButtonSendTest_Action(); // as if the press got through anyway
        QTest::qWait(200);
        QVERIFY(!listener.hasPendingConnections());
        QVERIFY(testOutcome(w).startsWith(QStringLiteral("Enviando la prueba")));

        // The server goes away: the one test ends, and none follows it.
        first->abort();
        QTRY_VERIFY(button->isEnabled());
        QVERIFY2(testOutcome(w).contains(QStringLiteral("La prueba no salió: se cortó la conexión con el servidor.")),
            qPrintable(testOutcome(w)));
        QTest::qWait(200);
        QVERIFY(!listener.hasPendingConnections());
    }
};

LUNETRA_TEST_MAIN(TestWindowPreferencias)
#include "tst_windowpreferencias.moc"
