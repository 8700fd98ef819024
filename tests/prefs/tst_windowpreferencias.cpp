// The Preferences window on the offscreen platform, against a real Secret
// Service (run inside scripts/test's private D-Bus session with an unlocked
// keyring). The stored password is read back with secret-tool, not through
// the program's own adapter.
#include "PrefsTestHelpers.h"
#include "WindowTestSupport.h"

#include "platform/Dispatch.h"
#include "prefs/WindowPreferencias.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

namespace {

WindowPreferencias* openWindow() { return SharedInstance<WindowPreferencias>::get(); }

const QByteArray defaultFile = defaultEightSettings + "autostartpref=0\n";

} // namespace

class TestWindowPreferencias : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateXdgFolders> xdg_;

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
    }

    void cleanup()
    {
        closeMessageBoxes();
        // Closed first, as a user ends it: deleting a visible, active window
        // makes the shared menu bar look at it while it is being destroyed.
        if (WindowPreferencias* w = SharedInstance<WindowPreferencias>::existing())
            w->close();
        SharedInstance<WindowPreferencias>::release();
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
            QCOMPARE(button->focusPolicy() == Qt::NoFocus, className == QLatin1String("QPushButton"));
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
        for (int i = 0; i < 9; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order,
            (QStringList{"TextFieldSMTP", "TextFieldUsuario", "CheckBoxMostrarContrasenya", "TextFieldContrasenya",
                "TextFieldRemitente", "TextFieldEmailA", "TextFieldEmailCopiaA", "TextFieldEmailAsunto",
                "CheckBoxStartAtLogin", "TextFieldSMTP"}));
    }

    void firstStartShowsDefaultsAndSavesEveryPair()
    {
        QVERIFY(!QFile::exists(xdg_->prefPath()));
        WindowPreferencias* w = openWindow();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Preferencias"));
        QCOMPARE(w->centralWidget()->size(), QSize(514, 363));

        QCOMPARE(fileBytes(xdg_->prefPath()), QByteArray());
        QCOMPARE(modeBits(xdg_->prefPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("smtp.example.com"));
        QCOMPARE(w->TextFieldFrecuencia()->text(), QStringLiteral("15"));
        QCOMPARE(w->TextFieldUsuario()->text(), QStringLiteral("nombre de usuario"));
        QCOMPARE(w->TextFieldRemitente()->text(), QStringLiteral("remitente@example.com"));
        QCOMPARE(w->TextFieldEmailA()->text(), QStringLiteral("destinatario@example.org"));
        QCOMPARE(w->TextFieldEmailCopiaA()->text(), QStringLiteral("copia@example.org"));
        QCOMPARE(w->TextFieldEmailAsunto()->text(), QStringLiteral("La IP de ... es:"));
        QLineEdit* password = w->TextFieldContrasenya();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->text().size(), 10);
        QVERIFY(password->displayText() != password->text());
        QVERIFY(!w->CheckBoxMostrarContrasenya()->isChecked());
        const QString placeholder = password->text();

        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(fileBytes(xdg_->prefPath()), defaultFile);
        QCOMPARE(storedPassword(), placeholder);
        QCOMPARE(modeBits(xdg_->prefPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Saving leaves the window open and unchanged.
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(password->text(), placeholder);
        QVERIFY(shownMessageBoxes().isEmpty());
    }

    void foreignLinesKeepTheirPlaces()
    {
        QVERIFY(putFile(xdg_->prefPath(), "primera=1\nsmtppref=viejo.example.com\notra=x=y\n"));
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("viejo.example.com"));
        w->TextFieldSMTP()->setText(QStringLiteral("nuevo.example.com"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(fileBytes(xdg_->prefPath()),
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

        const QByteArray file = fileBytes(xdg_->prefPath());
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
        WindowPreferencias* w = openWindow();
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
        QVERIFY(putFile(xdg_->prefPath(), "smtppref=guardado.example.com\n"));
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
        QCOMPARE(again->TextFieldContrasenya()->text().size(), 10);
        QCOMPARE(fileBytes(xdg_->prefPath()), QByteArray("smtppref=guardado.example.com\n"));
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
        QVERIFY(putFile(xdg_->prefPath(), "contrasenyapref=antigua=clave\nsmtppref=s.example.com\n"));
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->TextFieldContrasenya()->text(), QStringLiteral("antigua=clave"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(storedPassword(), QStringLiteral("antigua=clave"));
        const QByteArray file = fileBytes(xdg_->prefPath());
        QVERIFY2(file.startsWith("contrasenyapref=\nsmtppref=s.example.com\n"), file.constData());
        QVERIFY(!file.contains("antigua"));
    }

    void storeEntryComesBeforeTheFile()
    {
        WindowPreferencias* w = openWindow();
        w->TextFieldContrasenya()->setText(QStringLiteral("segura"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        w->close();
        QVERIFY(putFile(xdg_->prefPath(), "contrasenyapref=antigua\n"));
        QCOMPARE(openWindow()->TextFieldContrasenya()->text(), QStringLiteral("segura"));
    }

    void hiddenWindowKeepsItsEdits()
    {
        WindowPreferencias* w = openWindow();
        w->TextFieldSMTP()->setText(QStringLiteral("sin-guardar.example.com"));
        w->setVisible(false);
        QVERIFY(putFile(xdg_->prefPath(), "smtppref=otro.example.com\n"));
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
};

LUNETRA_TEST_MAIN(TestWindowPreferencias)
#include "tst_windowpreferencias.moc"
