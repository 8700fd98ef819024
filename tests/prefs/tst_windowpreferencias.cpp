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
#include <QComboBox>
#include <QElapsedTimer>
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

// Returns the one shared window and creates it only when there is none. The settings file and the
// stored password are read at creation, so a test prepares both before its first call. While a
// window is alive, even hidden, a further call returns that same window without reading anything
// again; a test that wants a fresh load must close it first.
WindowPreferencias* openWindow() { return SharedInstance<WindowPreferencias>::get(); }

// Mail settings typed into the window and not saved.
void typeMailSettings(WindowPreferencias* w, const QString& password)
{
    // No port is written here on purpose. The tests point the connection at a local server of
    // their own through SmtpChannel::setPortForTesting, which has to be set before the test mail
    // is sent.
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
bool sendTestAndWait(WindowPreferencias* w, int timeoutMs = 20000)
{
    // The caption tells the two states apart, since the same button reads "Cancelar &prueba" while
    // a test runs. The ampersand is part of what text() returns, so it has to be in the
    // comparison.
    const auto idle = [w] { return w->BevelButtonSendTest()->text() == QLatin1String("Enviar &prueba"); };
    // A click during a running test would cancel it, and the caption would then come back as if a
    // test had been sent and had ended. Refusing here keeps that from passing as a result.
    if (!idle())
        return false;
    QTest::mouseClick(w->BevelButtonSendTest(), Qt::LeftButton);
    // The wait keeps the event loop turning, which the connection needs to make progress. True
    // means only that the test ended, not that the mail was sent, so callers go on to read
    // testOutcome(). False means the button was still busy after timeoutMs.
    return QTest::qWaitFor(idle, timeoutMs);
}

// The outcome line's whole text: "HH:mm · " and the words.
QString testOutcome(WindowPreferencias* w) { return w->LabelTestOutcome()->accessibleDescription(); }

// The exact bytes expected after a first save with nothing typed. The file is compared whole, so
// an extra, missing or reordered line fails. The start-at-login line comes last, with 0 for the
// unticked box.
const QByteArray savedFile = firstSaveEightSettings + "autostartpref=0\n";

} // namespace

// Drives the window with real key and mouse events and judges it from outside: by the bytes of the
// settings file, the keyring entry, and what a local mail server or listener saw. QtTest runs
// init() and cleanup() around every row of a table, not just around every function, so each row
// starts with empty private folders, no stored password and no window. Functions ending in _data
// supply the rows for the test of the same name.
class TestWindowPreferencias : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateXdgFolders> xdg_;
    // Lives for one test row. It is made once the folders and the store are clean, and dropped
    // after the window is released but before the folders go.
    std::unique_ptr<FreshPasswordKeeper> keeper_;

private slots:
    void initTestCase()
    {
        // A failure in initTestCase() makes QtTest skip all the test functions, so a missing
        // keyring gives this one message instead of a series of misleading password failures.
        QVERIFY2(keyringAnswers(), "no unlocked Secret Service: run inside scripts/test's keyring session");
    }

    void init()
    {
        xdg_ = std::make_unique<PrivateXdgFolders>();
        QVERIFY(xdg_->isValid());
        // The keyring belongs to the session, not to the private folders, so an entry saved by the
        // previous row would still be there and would fill the password field of the next window.
        // The check after it makes sure that the removal worked.
        clearStoredPassword();
        QVERIFY(!hasStoredPassword());
        keeper_ = std::make_unique<FreshPasswordKeeper>();
    }

    // Also runs after a failed test, so it can't assume how far the test got: the window may be
    // closed already, still open, or waiting with a question on top.
    void cleanup()
    {
        // Boxes left open would be counted by the next test, and several tests expect exactly one
        // or none.
        closeMessageBoxes();
        // Closed first, as a user ends it: deleting a visible, active window
        // makes the shared menu bar look at it while it is being destroyed.
        if (WindowPreferencias* w = SharedInstance<WindowPreferencias>::existing())
            w->close();
        // Needed even after close(), because a window with unsaved edits refuses to close and only
        // asks. Without the release, that window and its edits would be handed to the next test by
        // openWindow().
        SharedInstance<WindowPreferencias>::release();
        keeper_.reset();
        // The port is set for the whole process, so the port of a server that ended with this row
        // must not stay in force for the next one.
        SmtpChannel::setPortForTesting(0);
        // Last, so that the settings path stays valid until the window is gone.
        xdg_.reset();
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("cue");
        QTest::addColumn<bool>("visible");

        // One name serves as both the row's tag and the control's object name, so a failure names
        // the control. A cue is only compared for line edits and a caption only for labels and
        // buttons; for the others the empty value is just a filler. The values must be streamed in
        // the order in which the columns were added.
        const auto row = [](const char* name, const char* cls, const QString& caption, const QString& cue,
                             bool visible = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << caption << cue << visible;
        };
        row("Label1", "QLabel", "Man&dar email a:", {});
        row("TextFieldEmailA", "QLineEdit", {}, "destinatario@example.org");
        row("Label2", "QLabel", "&Servidor SMTP:", {});
        row("TextFieldSMTP", "QLineEdit", {}, "smtp.example.com");
        row("TextFieldContrasenya", "QLineEdit", {}, QStringLiteral("contraseña"));
        row("TextFieldUsuario", "QLineEdit", {}, "usuario");
        row("Label3", "QLabel", "&Usuario", {});
        row("Label4", "QLabel", QStringLiteral("&Contraseña:"), {});
        row("BevelButtonGuardar", "QPushButton", "&Guardar", {});
        row("BevelButtonCancelar", "QPushButton", "Ca&ncelar", {});
        row("Label5", "QLabel", QStringLiteral("Ajustes de envío de correo (SMTP)"), {});
        row("Separator1", "QFrame", {}, {});
        row("TextFieldRemitente", "QLineEdit", {}, "remitente@example.com");
        row("Label6", "QLabel", "&Remitente:", {});
        row("Label7", "QLabel", "C&opia a:", {});
        row("TextFieldEmailCopiaA", "QLineEdit", {}, "copia@example.org");
        row("Label8", "QLabel", "Asun&to:", {});
        row("TextFieldEmailAsunto", "QLineEdit", {}, "IP de...");
        // This label and its field are the two controls expected to be hidden. The field still
        // counts: it holds "15", and saving writes that as frecuenciapref=15.
        row("Label9", "QLabel", " Frecuencia mins.:", {}, false);
        row("TextFieldFrecuencia", "QLineEdit", {}, "15", false);
        row("CheckBoxMostrarContrasenya", "QCheckBox", QStringLiteral("&Mostrar Contraseña"), {});
        row("Separator2", "QFrame", {}, {});
        row("CheckBoxStartAtLogin", "QCheckBox", QStringLiteral("Abrir &Lunetra al iniciar la sesión"), {});
        row("BevelButtonSendTest", "QPushButton", "Enviar &prueba", {});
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
        // The meta-object names the object's real class, not the QWidget type it was fetched as. A
        // label replaced by a line edit of the same name would fail here, before the type-specific
        // checks below could silently skip it.
        QCOMPARE(QString::fromLatin1(c->metaObject()->className()), className);
        // Asks whether the control would show if the window were shown, so the answer depends on
        // the control's own hidden state and not on when the platform puts the window on screen.
        QCOMPARE(c->isVisibleTo(w), visible);
        if (auto* label = qobject_cast<QLabel*>(c))
            QCOMPARE(label->text(), caption);
        if (auto* button = qobject_cast<QAbstractButton*>(c)) {
            QCOMPARE(button->text(), caption);
            // Push buttons take no focus from the mouse, only from Tab.
            QCOMPARE(bool(button->focusPolicy() & Qt::ClickFocus), className != QLatin1String("QPushButton"));
            // Both push buttons and check boxes must stay reachable by keyboard; tabOrder() checks
            // the sequence in which they are reached.
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
        }
        if (auto* field = qobject_cast<QLineEdit*>(c))
            QCOMPARE(field->placeholderText(), cue);
        // QLabel derives from QFrame, so the cast alone also succeeds for every label. The class
        // name limits this check to the two separators.
        if (auto* frame = qobject_cast<QFrame*>(c); frame && className == QLatin1String("QFrame"))
            QCOMPARE(frame->frameShape(), QFrame::HLine);
    }

    // What the places are for: everything visible lies inside the window,
    // nothing overlaps, every text and cue text can be read whole.
    void layoutIsSound()
    {
        WindowPreferencias* w = openWindow();
        // This is the size before any test outcome has been shown. testLineGrowsTheWindowOnce()
        // starts from the same size and covers the taller window.
        QCOMPARE(w->centralWidget()->size(), QSize(514, 363));
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());
    }

    void tabOrder()
    {
        WindowPreferencias* w = openWindow();
        w->activateWindow();
        // Keyboard focus is only given to a widget of the active window. Without this wait
        // focusWidget() could be null, and the calls below would dereference it.
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->TextFieldSMTP()->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        // The ring has 13 controls. The starting name plus 13 presses of Tab gives 14 names, and
        // the last must equal the first, which proves that the ring closes and that no control is
        // visited twice or left out.
        for (int i = 0; i < 13; ++i) {
            // The focus widget is asked for again at each step, because the key has to go to the
            // control that the previous Tab reached.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order,
            (QStringList{"TextFieldSMTP", "TextFieldUsuario", "CheckBoxMostrarContrasenya", "TextFieldContrasenya",
                "TextFieldRemitente", "TextFieldEmailA", "TextFieldEmailCopiaA", "TextFieldEmailAsunto",
                "CheckBoxStartAtLogin", "BevelButtonSendTest", "BevelButtonCancelar", "BevelButtonGuardar",
                "PopupSignInMethod", "TextFieldSMTP"}));
    }

    // Typing starts in the first field.
    void focusStartsInTheServerField()
    {
        WindowPreferencias* w = openWindow();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), w->TextFieldSMTP());
    }

    // Alt and a caption's underlined letter reach its field; no two
    // controls share a letter, and none takes the menus' (Archivo, Edición).
    void accessKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("field");
        // Each key is the letter after the ampersand in the captions listed in controls_data():
        // "&Servidor SMTP:" gives S, "Man&dar email a:" gives D, "C&opia a:" gives O. A changed
        // caption has to be changed in both tables.
        QTest::newRow("Servidor SMTP") << int(Qt::Key_S) << "TextFieldSMTP";
        QTest::newRow("Usuario") << int(Qt::Key_U) << "TextFieldUsuario";
        QTest::newRow("Contraseña") << int(Qt::Key_C) << "TextFieldContrasenya";
        QTest::newRow("Remitente") << int(Qt::Key_R) << "TextFieldRemitente";
        QTest::newRow("Mandar email a") << int(Qt::Key_D) << "TextFieldEmailA";
        QTest::newRow("Copia a") << int(Qt::Key_O) << "TextFieldEmailCopiaA";
        QTest::newRow("Asunto") << int(Qt::Key_T) << "TextFieldEmailAsunto";
    }

    void accessKeys()
    {
        QFETCH(int, key);
        QFETCH(QString, field);
        WindowPreferencias* w = openWindow();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // The check box is not a target in any row, so a shortcut that does nothing leaves the
        // focus there and fails. Without this step the server field's row would pass by itself, as
        // the focus starts in that field.
        w->CheckBoxStartAtLogin()->setFocus();
        QTest::keyClick(w, Qt::Key(key), Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), field);

        const QStringList clashes = sharedAccessKeys(w);
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QLatin1String(", "))));
    }

    void firstStartShowsHintsAndSavesEveryPair()
    {
        // The file must not exist yet, so whatever is found after opening was put there by the
        // window.
        QVERIFY(!QFile::exists(xdg_->prefPath()));
        WindowPreferencias* w = openWindow();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Preferencias"));
        QCOMPARE(w->centralWidget()->size(), QSize(514, 363));
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());

        // Opening creates the file but writes no settings into it; the defaults shown in the
        // fields reach the disk only on a save.
        QCOMPARE(readFile(xdg_->prefPath()), QByteArray());
        // The file can hold a password from an older setup, so it has to be readable and writable
        // by its owner alone from the moment it exists. The same check after saving catches a save
        // that replaces the file with one of wider permissions.
        QCOMPARE(modeBits(xdg_->prefPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // The examples show as cue texts (see controls), not as values.
        QCOMPARE(w->TextFieldSMTP()->text(), QString());
        // The frequency and the subject are the two fields that start with a real default. Their
        // values appear in the first saved file, while the other text fields are saved empty.
        QCOMPARE(w->TextFieldFrecuencia()->text(), QStringLiteral("15"));
        QCOMPARE(w->TextFieldUsuario()->text(), QString());
        QCOMPARE(w->TextFieldRemitente()->text(), QString());
        QCOMPARE(w->TextFieldEmailA()->text(), QString());
        QCOMPARE(w->TextFieldEmailCopiaA()->text(), QString());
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
        QCOMPARE(readFile(xdg_->prefPath()), savedFile);
        // A password field that was empty and stays empty creates no entry in the store. An entry
        // that already exists is treated differently, see emptiedPasswordStaysEmpty().
        QVERIFY(!hasStoredPassword());
        QCOMPARE(modeBits(xdg_->prefPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Saving leaves the window open and unchanged, and says so.
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(password->text(), QString());
        QVERIFY(shownMessageBoxes().isEmpty());
        // The clock can't be predicted, so the time is matched as a pattern. This message carries
        // its time inside the sentence, unlike the "HH:mm · " that starts a test outcome.
        QVERIFY2(QRegularExpression(QStringLiteral("^Ajustes guardados a las \\d\\d:\\d\\d\\.$"))
                     .match(w->LabelTestOutcome()->text())
                     .hasMatch(),
            qPrintable(w->LabelTestOutcome()->text()));
    }

    // A file that holds a built-in example holds nothing: the field is
    // empty and shows the example as its cue text. Anything else is a value.
    void examplesInTheFileLoadAsHints_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");
        QTest::newRow("server") << QByteArray("smtppref=smtp.example.com") << "TextFieldSMTP" << QString();
        // The example is recognised with spaces around it too, while in the next row the added
        // ":587" makes it a different text, which is kept as a value.
        QTest::newRow("server, spaces around") << QByteArray("smtppref= smtp.example.com ") << "TextFieldSMTP"
                                               << QString();
        QTest::newRow("server of the same domain")
            << QByteArray("smtppref=smtp.example.com:587") << "TextFieldSMTP" << "smtp.example.com:587";
        QTest::newRow("user") << QByteArray("usuariopref=nombre de usuario") << "TextFieldUsuario" << QString();
        // The example in the file is "nombre de usuario", whereas the field's cue is "usuario".
        // Only the former is dropped on loading, so somebody whose user name really is "usuario"
        // keeps it.
        QTest::newRow("user, its cue text") << QByteArray("usuariopref=usuario") << "TextFieldUsuario" << "usuario";
        QTest::newRow("sender") << QByteArray("remitentepref=remitente@example.com") << "TextFieldRemitente"
                                << QString();
        QTest::newRow("recipient") << QByteArray("emailapref=destinatario@example.org") << "TextFieldEmailA"
                                   << QString();
        QTest::newRow("copy") << QByteArray("emailcopiaapref=copia@example.org") << "TextFieldEmailCopiaA"
                              << QString();
        // The subject's default is a value, with a cue text of its own.
        QTest::newRow("subject") << QByteArray("asuntopref=La IP de ... es:") << "TextFieldEmailAsunto"
                                 << "La IP de ... es:";
    }

    void examplesInTheFileLoadAsHints()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, field);
        QFETCH(QString, shown);
        QVERIFY(writeFile(xdg_->prefPath(), line + '\n'));
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->control<QLineEdit>(field)->text(), shown);
        // Blanking an example while loading must not count as an edit, or closing an untouched
        // window would ask about changes that the user never made.
        QVERIFY(!w->hasUnsavedEdits());
        // Saved, the line keeps its place and says what the field shows.
        QTest::keyClick(w->control<QLineEdit>(field), Qt::Key_Return);
        const QByteArray file = readFile(xdg_->prefPath());
        // The expected start is built from the row: for "smtppref= smtp.example.com " the part up
        // to and including the equals sign is "smtppref=", the shown text is empty, so the file
        // must begin with "smtppref=" and a line break. The example and its spaces are gone from
        // the disk as well.
        QVERIFY2(file.startsWith(line.left(line.indexOf('=') + 1) + shown.toUtf8() + '\n'), file.constData());
    }

    void foreignLinesKeepTheirPlaces()
    {
        // Two keys the window doesn't know surround one it does. The last line has a second equals
        // sign, so a save that split and rebuilt foreign lines carelessly would show.
        QVERIFY(writeFile(xdg_->prefPath(), "primera=1\nsmtppref=viejo.example.com\notra=x=y\n"));
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("viejo.example.com"));
        w->TextFieldSMTP()->setText(QStringLiteral("nuevo.example.com"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        // The known line is rewritten where it stood, the foreign ones stay byte for byte, and the
        // settings that the file lacked are appended after them. The password line is written
        // empty, since the password itself belongs in the store.
        QCOMPARE(readFile(xdg_->prefPath()),
            QByteArray("primera=1\nsmtppref=nuevo.example.com\notra=x=y\n"
                       "frecuenciapref=15\n"
                       "usuariopref=\n"
                       "contrasenyapref=\n"
                       "remitentepref=\n"
                       "emailapref=\n"
                       "emailcopiaapref=\n"
                       "asuntopref=La IP de ... es:\n"
                       "autostartpref=0\n"));
    }

    void savedValuesComeBackWhenReopened()
    {
        // Both texts are chosen to break careless parsing: equals signs inside the value, letters
        // outside ASCII, and for the password spaces at both ends, which must survive although
        // addresses have theirs trimmed.
        const QString subject = QStringLiteral("IP = casa=1 ñ");
        const QString secret = QStringLiteral(" pá ss=wörd ");
        WindowPreferencias* w = openWindow();
        w->TextFieldEmailAsunto()->setText(subject);
        w->TextFieldContrasenya()->setText(secret);
        w->TextFieldUsuario()->clear();
        w->TextFieldEmailCopiaA()->setText(QStringLiteral("a=b@example.org"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        w->close();
        // Everything was saved, so close() ends the window without a question. The next
        // openWindow() therefore builds a new one, which can only know these values from the file
        // and the store.
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());

        const QByteArray file = readFile(xdg_->prefPath());
        // The line break in front ties the match to a whole line, so a longer key with the same
        // ending can't satisfy it.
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
        // The entry is made from outside the program, with the same attributes as the program's
        // own, so the window finds it on opening as if it had saved it.
        secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=prueba")} + entryAttributes, "vieja");
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->TextFieldContrasenya()->text(), QStringLiteral("vieja"));
        w->TextFieldContrasenya()->clear();
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        // Clearing the password overwrites the entry with an empty one and does not remove it. The
        // entry's presence records that the password is known to be empty, which differs from the
        // missing password of a first start.
        QVERIFY(hasStoredPassword());
        QCOMPARE(storedPassword(), QString(""));
        w->close();
        QCOMPARE(openWindow()->TextFieldContrasenya()->text(), QString());
    }

    // Closing with unsaved edits asks first, in a box of the window's own;
    // "Cancelar" there keeps the window and the edits, "Descartar" closes.
    void closingWithEditsAsksFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancelar") << QStringLiteral("Cancelar");
        QTest::newRow("Escape in a field") << QStringLiteral("Escape");
        QTest::newRow("close button") << QStringLiteral("close");
    }

    void closingWithEditsAsksFirst()
    {
        QFETCH(QString, how);
        QVERIFY(writeFile(xdg_->prefPath(), "smtppref=guardado.example.com\n"));
        // A QPointer turns null when the window is deleted, which is how the end of the test sees
        // that it is really gone. A plain pointer would dangle.
        QPointer<WindowPreferencias> w = openWindow();
        w->TextFieldSMTP()->setText(QStringLiteral("editado.example.com"));
        w->TextFieldContrasenya()->setText(QStringLiteral("sin guardar"));
        // The three ways out must lead to the same question. In the last one close() returns false
        // at once: the window stays, and the answer is handled later through the event loop. A
        // QVERIFY that fails in here leaves only the lambda, though the test is still marked as
        // failed.
        const auto closeIt = [&] {
            if (how == QLatin1String("Cancelar"))
                QTest::mouseClick(w->BevelButtonCancelar(), Qt::LeftButton);
            else if (how == QLatin1String("Escape"))
                QTest::keyClick(w->TextFieldSMTP(), Qt::Key_Escape);
            else
                QVERIFY(!w->close());
        };

        closeIt();
        QMessageBox* question = waitForMessageBox(QStringLiteral("¿Descartar los cambios?"));
        QVERIFY(question);
        QCOMPARE(question->parentWidget(), w.data());
        // Window modality blocks only the window being asked about, so other windows of the
        // program can still be used.
        QCOMPARE(question->windowModality(), Qt::WindowModal);
        // With Cancel as the default, pressing Return without reading keeps the edits.
        QCOMPARE(question->defaultButton(), question->button(QMessageBox::Cancel));
        // The ampersand is removed before comparing, because it only marks an access key and is
        // not part of the wording.
        QCOMPARE(question->button(QMessageBox::Discard)->text().remove(u'&'), QStringLiteral("Descartar"));
        // Escape in the box is the safe answer: back to the edits.
        QTest::keyClick(question, Qt::Key_Escape);
        QTRY_VERIFY(shownMessageBoxes().isEmpty());
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w.data());
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("editado.example.com"));

        // Asked a second time on purpose: answering "Cancelar" once must not leave the window
        // believing that the question has already been settled.
        closeIt();
        question = waitForMessageBox(QStringLiteral("¿Descartar los cambios?"));
        QVERIFY(question);
        QTest::mouseClick(question->button(QMessageBox::Discard), Qt::LeftButton);
        QTRY_VERIFY(!w); // the closed window goes away
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());
        // A new window, loaded from the file and the store. Finding the old server and an empty
        // password shows that discarding dropped the edits and wrote them to neither place.
        WindowPreferencias* again = openWindow();
        QCOMPARE(again->TextFieldSMTP()->text(), QStringLiteral("guardado.example.com"));
        QCOMPARE(again->TextFieldContrasenya()->text(), QString());
        QCOMPARE(readFile(xdg_->prefPath()), QByteArray("smtppref=guardado.example.com\n"));
        QVERIFY(!hasStoredPassword());
    }

    // Nothing to lose, nothing asked: the window closes at once.
    void closingWithoutEditsAsksNothing_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("untouched") << QString();
        QTest::newRow("typed and undone") << QStringLiteral("undone");
        QTest::newRow("edited and saved") << QStringLiteral("saved");
        QTest::newRow("password filled by the store") << QStringLiteral("stored");
    }

    void closingWithoutEditsAsksNothing()
    {
        QFETCH(QString, before);
        // Has to happen before the window opens, as the store is read while it is being created.
        if (before == QLatin1String("stored"))
            secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=prueba")} + entryAttributes, "vieja");
        QPointer<WindowPreferencias> w = openWindow();
        if (before == QLatin1String("undone")) {
            // The text is typed and then deleted again, and the box is clicked twice, so the
            // window ends as it began. This passes only if edits are judged by comparing values; a
            // flag set at the first key press would fail.
            QTest::keyClicks(w->TextFieldEmailAsunto(), QStringLiteral("xy"));
            QTest::keyClick(w->TextFieldEmailAsunto(), Qt::Key_Backspace);
            QTest::keyClick(w->TextFieldEmailAsunto(), Qt::Key_Backspace);
            QTest::mouseClick(w->CheckBoxStartAtLogin(), Qt::LeftButton);
            QTest::mouseClick(w->CheckBoxStartAtLogin(), Qt::LeftButton);
        } else if (before == QLatin1String("saved")) {
            w->TextFieldSMTP()->setText(QStringLiteral("nuevo.example.com"));
            w->TextFieldContrasenya()->setText(QStringLiteral("nueva"));
            QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        } else if (before == QLatin1String("stored")) {
            // A password put in by the window itself changes the field's text just as typing does,
            // but must not count as the user's edit.
            QTRY_COMPARE(w->TextFieldContrasenya()->text(), QStringLiteral("vieja"));
        }
        QVERIFY(!w->hasUnsavedEdits());
        QTest::keyClick(w->TextFieldSMTP(), Qt::Key_Escape);
        // The shared instance is given up at once, while the object itself is deleted a little
        // later. That is why this check is immediate and the one on the QPointer waits.
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());
        QVERIFY(shownMessageBoxes().isEmpty());
        QTRY_VERIFY(!w);
    }

    // Return saves wherever the focus is, but on a button, which it presses.
    void returnSaves_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("saves");
        QTest::newRow("server field") << "TextFieldSMTP" << true;
        QTest::newRow("password field") << "TextFieldContrasenya" << true;
        QTest::newRow("check box") << "CheckBoxStartAtLogin" << true;
        QTest::newRow("Guardar") << "BevelButtonGuardar" << true;
        // The row with no save: Return presses Cancelar, and because the subject has been edited
        // that raises the question instead of closing.
        QTest::newRow("Cancelar") << "BevelButtonCancelar" << false;
    }

    void returnSaves()
    {
        QFETCH(QString, focus);
        QFETCH(bool, saves);
        QVERIFY(writeFile(xdg_->prefPath(), "asuntopref=antes\n"));
        QPointer<WindowPreferencias> w = openWindow();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Typing continues at the end of the loaded text, so "antes" becomes "antes y luego". The
        // edit is made before the focus moves, which gives every row something to save, whatever
        // control takes the key.
        QTest::keyClicks(w->TextFieldEmailAsunto(), QStringLiteral(" y luego"));
        w->control<QWidget>(focus)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Compared with the expected flag and not just verified, so the same line also proves that
        // Return on Cancelar left the file alone.
        QCOMPARE(readFile(xdg_->prefPath()).contains("asuntopref=antes y luego\n"), saves);
        if (saves) {
            // The window stays, with nothing left unsaved.
            QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w.data());
            QVERIFY(!w->hasUnsavedEdits());
        } else {
            QVERIFY(waitForMessageBox(QStringLiteral("¿Descartar los cambios?")));
        }
    }

    void otherKeysLeaveTheWindowOpen()
    {
        WindowPreferencias* w = openWindow();
        QTest::keyClick(w->TextFieldSMTP(), Qt::Key_X);
        QTest::keyClick(w, Qt::Key_F1);
        // Return with Control held is not the plain Return that saves. The letter typed above is
        // the evidence: it would no longer be unsaved if this key had saved it.
        QTest::keyClick(w->TextFieldSMTP(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w);
        QVERIFY(w->isVisible());
        QVERIFY(w->hasUnsavedEdits());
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
        // The third click leaves the box ticked and the password in clear. The window opened next
        // must nevertheless start unticked and masked, which shows that the choice is not
        // remembered.
        QTest::mouseClick(box, Qt::LeftButton);
        // Nothing left unsaved, so closing asks nothing.
        password->clear();
        QVERIFY(w->close());

        w = openWindow();
        QVERIFY(!w->CheckBoxMostrarContrasenya()->isChecked());
        QCOMPARE(w->TextFieldContrasenya()->echoMode(), QLineEdit::Password);
    }

    void passwordFromAnOlderFileMovesToTheStore()
    {
        // The password contains an equals sign, so the line must be split at the first one only:
        // "contrasenyapref=antigua=clave" gives "antigua=clave". The store is empty here, so the
        // file is the source.
        QVERIFY(writeFile(xdg_->prefPath(), "contrasenyapref=antigua=clave\nsmtppref=s.example.com\n"));
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->TextFieldContrasenya()->text(), QStringLiteral("antigua=clave"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(storedPassword(), QStringLiteral("antigua=clave"));
        const QByteArray file = readFile(xdg_->prefPath());
        // After the save the key keeps its place as an empty line, so the password exists in one
        // place only, and the lines around it don't move.
        QVERIFY2(file.startsWith("contrasenyapref=\nsmtppref=s.example.com\n"), file.constData());
        QVERIFY(!file.contains("antigua"));
    }

    void storeEntryComesBeforeTheFile()
    {
        WindowPreferencias* w = openWindow();
        w->TextFieldContrasenya()->setText(QStringLiteral("segura"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        w->close();
        // Replaces the whole file after the save, so file and store now hold different passwords.
        // An old file put back, for instance from a backup, must not override the newer entry.
        QVERIFY(writeFile(xdg_->prefPath(), "contrasenyapref=antigua\n"));
        QCOMPARE(openWindow()->TextFieldContrasenya()->text(), QStringLiteral("segura"));
    }

    void hiddenWindowKeepsItsEdits()
    {
        WindowPreferencias* w = openWindow();
        w->TextFieldSMTP()->setText(QStringLiteral("sin-guardar.example.com"));
        // Hiding is not closing: nothing is asked, the shared instance stays, and the typed text
        // lives on in the fields.
        w->setVisible(false);
        // Changed behind the hidden window's back. If showing it again reloaded the file, the
        // server would read "otro.example.com" and the user's edit would be lost.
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
        // Reading a folder as a file fails with EISDIR. The number is taken from the constant, so
        // the test doesn't depend on its value on the platform.
        QVERIFY2(boxes.first()->text().contains(QStringLiteral("(código %1)").arg(EISDIR)),
            qPrintable(boxes.first()->text()));
        // The window is still there, its password masked, and can be closed as usual.
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::existing();
        // The failed read must still leave a usable window behind. A half-built one could stay on
        // screen without being reachable as the shared instance.
        QVERIFY(w);
        QCOMPARE(w->TextFieldContrasenya()->echoMode(), QLineEdit::Password);
        QTest::mouseClick(w->BevelButtonCancelar(), Qt::LeftButton);
        QVERIFY(!SharedInstance<WindowPreferencias>::existing());
    }

    void storeErrorOnSaveWritesNothing()
    {
        WindowPreferencias* w = openWindow();
        w->TextFieldContrasenya()->setText(QStringLiteral("no-llega"));
        // Opening has just created the file, so it is removed and a folder put in its place. That
        // way loading succeeds and only the save fails.
        QVERIFY(QFile::remove(xdg_->prefPath()));
        QVERIFY(QDir().mkpath(xdg_->prefPath()));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        const QList<QMessageBox*> boxes = shownMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first()->text().contains(xdg_->prefPath()), qPrintable(boxes.first()->text()));
        QVERIFY(QFileInfo(xdg_->prefPath()).isDir());
        // The password must not reach the store when the file can't be written. Otherwise a save
        // reported as failed would have taken effect in part, with a new password beside the old
        // server and user.
        QVERIFY(!hasStoredPassword());
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w);
    }

    // The test goes out through a connection of its own, with the fields as
    // typed, while the main window's notices stay as they were.
    void sendTestUsesTheUnsavedFieldsAndLeavesTheNoticesAlone()
    {
        // Declared first so that it is destroyed last: the page and the mail server below keep
        // their files in it.
        QTemporaryDir dir;
        AddressPage page(dir.filePath(QStringLiteral("page.html")));
        QVERIFY(page.started());
        QVERIFY(page.showAddress("203.0.113.7"));
        // Set before the main window is created, so that its lookups ask the local page and never
        // go out to the network.
        IPLookup::setCommandLineForTesting(localLookupCommand(page.port()));
        WindowIP* mainWindow = SharedInstance<WindowIP>::get();
        // Taken before the test mail, to be compared afterwards. Sending a test must not look to
        // the main window like a notice that went out.
        const QString notified = mainWindow->resultadoTransmitido();

        // The server knows the user and password that are typed below but have not been saved. A
        // log-in with the saved settings, which are empty here, would not match them.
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
        // The recipient and the copy address both become envelope recipients, in that order and
        // with the typed spaces removed.
        QCOMPARE(envelope.value(QStringLiteral("rcpt_tos")).toArray(),
            QJsonArray({QStringLiteral("ana@example.com"), QStringLiteral("luis@example.org")}));
        QVERIFY(data.contains("\r\nSubject: Prueba sin guardar\r\n"));
        QVERIFY(data.contains("\r\nX-Mailer: Orvik SMTP\r\n"));
        // The blank line ends the headers, so what follows it is the whole body. Matching up to
        // the end of the data shows that nothing was added after the text.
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
        // The queue and the connection checked here belong to the main window's own socket. If the
        // test had borrowed that socket, its message or its open connection would show.
        QVERIFY(mainWindow->Socket1()->Messages.isEmpty());
        QVERIFY(!mainWindow->Socket1()->isConnected());
        // Delivered exactly once, with no second mail from the main window and no repeated
        // attempt.
        QCOMPARE(mail.storedCount(), 1);
        // Nor was anything saved.
        QVERIFY(!readFile(xdg_->prefPath()).contains("Prueba sin guardar"));
        QVERIFY(!hasStoredPassword());
    }

    // Each outcome is one Spanish message: what happened, the server's
    // reply (or the library's words), what to do; shown whole.
    void sendTestReportsWhyNothingWent_data()
    {
        QTest::addColumn<QString>("server");
        // Holds a word and not a number, because the ports are picked while the test runs and
        // can't be known when the table is built.
        QTest::addColumn<QString>("port"); // where the test's connection is pointed
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("detail"); // the start of the detail line; none when empty
        QTest::addColumn<QString>("step"); // words of the next step
        QTest::addColumn<QString>("copy"); // "Copia a"
        const QString copy = QStringLiteral("luis@example.org");
        QTest::newRow("refused log-in") << "127.0.0.1"
                                        << "mail server"
                                        << QStringLiteral("el servidor rechazó el usuario o la contraseña")
                                        << QStringLiteral("Respuesta del servidor: 535 5.7.8 ")
                                        << QStringLiteral("contraseña de aplicación") << copy;
        QTest::newRow("nothing listens") << "127.0.0.1"
                                         << "closed port" << QStringLiteral("el servidor no acepta la conexión")
                                         << QStringLiteral("Detalle técnico: ")
                                         << QStringLiteral("465 para TLS desde el primer byte, 587 con STARTTLS")
                                         << copy;
        QTest::newRow("example server") << "smtp.example.com"
                                        << "listener"
                                        << QStringLiteral("el correo no está configurado; falta el servidor "
                                                          "(«Servidor SMTP»)")
                                        << QString() << QStringLiteral("Escribe lo que falta") << copy;
        // The words are the program's own: said once, in Spanish.
        QTest::newRow("port out of range")
            << "127.0.0.1:99999"
            << "field"
            << QStringLiteral("el puerto «99999» de «Servidor SMTP» no es válido: tiene que ser un número del 1 al "
                              "65535")
            << QString() << QStringLiteral("587 con STARTTLS o 465") << copy;
        // Nothing is tried: the server never hears of it.
        QTest::newRow("recipient without a domain")
            << "127.0.0.1"
            << "listener" << QStringLiteral("«luis» en «Copia a» no es una dirección de correo completa") << QString()
            << QStringLiteral("Escríbela entera, con la @ y el dominio, como en «luis@example.org».")
            << QStringLiteral("luis");
    }

    void sendTestReportsWhyNothingWent()
    {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, words);
        QFETCH(QString, detail);
        QFETCH(QString, step);
        QFETCH(QString, copy);
        QTemporaryDir dir;
        std::unique_ptr<MailServer> mail;
        QTcpServer listener;
        // Each word sets up one kind of server. The "field" row matches no branch, so no port is
        // forced and the ":99999" typed with the server is what gets judged.
        if (port == QLatin1String("mail server")) {
            // This server wants "otra-clave" while the window is given "equivocada", which
            // produces the 535 reply that the row expects.
            mail = std::make_unique<MailServer>(dir.filePath(QStringLiteral("mail")),
                QStringList{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                    QStringLiteral("otra-clave")});
            QVERIFY(mail->started());
            SmtpChannel::setPortForTesting(mail->port());
        } else if (port == QLatin1String("closed port")) {
            SmtpChannel::setPortForTesting(unusedLocalPort());
        } else if (port == QLatin1String("listener")) {
            // The system completes connections to a listening socket by itself, so an attempt
            // would be noted as pending even though the test never accepts one. That makes the
            // listener a witness for the rows in which nothing may be tried.
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            SmtpChannel::setPortForTesting(listener.serverPort());
        }
        WindowPreferencias* w = openWindow();
        typeMailSettings(w, QStringLiteral("equivocada"));
        // The common settings are complete and valid; the row then replaces the server and the
        // copy address, so that only the fault under test is left.
        w->TextFieldSMTP()->setText(server);
        w->TextFieldEmailCopiaA()->setText(copy);
        QVERIFY(sendTestAndWait(w));

        const QStringList lines = testOutcome(w).split(u'\n');
        QVERIFY2(lines.first().contains(QStringLiteral(" · La prueba no salió: ") + words + u'.'), qPrintable(lines.first()));
        // The outcome has one line for what happened and one for the next step, with the detail
        // line between them only when the row names one. An unexpected technical detail would make
        // three lines where two are due.
        QCOMPARE(lines.size(), detail.isEmpty() ? 2 : 3);
        if (!detail.isEmpty())
            QVERIFY2(lines.at(1).startsWith(detail), qPrintable(lines.at(1)));
        QVERIFY2(lines.last().contains(step), qPrintable(lines.last()));
        // Whole in the window, wrapped, not cut to one line.
        QCOMPARE(w->LabelTestOutcome()->text(), testOutcome(w));
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());
        if (mail)
            QCOMPARE(mail->storedCount(), 0);
        if (listener.isListening()) {
            // Absence can't be waited for, so a late connection is given 200 ms to turn up before
            // the listener is asked.
            QTest::qWait(200);
            QVERIFY(!listener.hasPendingConnections());
        }
    }

    // A recipient that is no whole address is not saved: the line says
    // why, and the field has the keyboard to mend it.
    void recipientWithoutADomainIsNotSaved()
    {
        WindowPreferencias* w = openWindow();
        w->activateWindow();
        // The focus check further down only works in the active window.
        QVERIFY(QTest::qWaitForWindowActive(w));
        typeMailSettings(w, QStringLiteral("clave"));
        w->TextFieldEmailA()->setText(QStringLiteral("luis"));
        // Read after opening, because opening may create the file itself. The comparison then
        // covers just the refused save.
        const QByteArray before = readFile(xdg_->prefPath());
        w->BevelButtonGuardar_Action();
        QCOMPARE(testOutcome(w),
            QStringLiteral("No se ha guardado: «luis» en «Mandar email a» no es una dirección de correo completa.\n"
                           "Escríbela entera, con la @ y el dominio, como en «luis@example.org»."));
        QCOMPARE(readFile(xdg_->prefPath()), before);
        QCOMPARE(QApplication::focusWidget(), w->TextFieldEmailA());
        // The refused save must leave the edits marked as unsaved, or closing the window now would
        // drop them without a question.
        QVERIFY(w->hasUnsavedEdits());
        // Mended, it saves.
        w->TextFieldEmailA()->setText(QStringLiteral("luis@example.org"));
        w->BevelButtonGuardar_Action();
        QVERIFY(readFile(xdg_->prefPath()).contains("emailapref=luis@example.org\n"));
        QVERIFY(!w->hasUnsavedEdits());
    }

    // A test's result speaks of the server, the port, the user, the
    // password and the access method it was sent with: a change to any of
    // them clears it; a change elsewhere keeps it.
    void oldTestResultGoesWhenWhatItTriedChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("server") << "TextFieldSMTP" << true;
        QTest::newRow("port") << ":2525" << true;
        QTest::newRow("user") << "TextFieldUsuario" << true;
        QTest::newRow("password") << "TextFieldContrasenya" << true;
        QTest::newRow("access method") << "PopupSignInMethod" << true;
        QTest::newRow("subject") << "TextFieldEmailAsunto" << false;
    }

    void oldTestResultGoesWhenWhatItTriedChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, cleared);
        // Nothing listens on this port, so the test fails quickly and leaves a result that the
        // change can clear or keep.
        SmtpChannel::setPortForTesting(unusedLocalPort());
        WindowPreferencias* w = openWindow();
        typeMailSettings(w, QStringLiteral("clave"));
        QVERIFY(sendTestAndWait(w));
        const QString result = testOutcome(w);
        QVERIFY2(result.contains(QStringLiteral("La prueba no salió")), qPrintable(result));
        if (change == QLatin1String("PopupSignInMethod")) {
            w->PopupSignInMethod()->setCurrentIndex(1);
        } else if (change.startsWith(u':')) {
            w->TextFieldSMTP()->setFocus();
            // Moves to the end with nothing selected. If the field's text were selected, typing
            // would replace the server and the row would no longer test a change of port alone.
            w->TextFieldSMTP()->end(false);
            QTest::keyClicks(w->TextFieldSMTP(), change);
        } else {
            auto* field = w->control<QLineEdit>(change);
            field->setFocus();
            QTest::keyClicks(field, QStringLiteral("x"));
        }
        // Both the text for assistive tools and the visible text below have to go; a stale result
        // in either would still describe settings that are no longer in the fields.
        QCOMPARE(testOutcome(w), cleared ? QString() : result);
        QCOMPARE(w->LabelTestOutcome()->text(), cleared ? QString() : result);
    }

    // A fresh user's settings: every field that a message needs and is
    // still empty is named, as its label says.
    void sendTestNamesTheMissingFields_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("missing");
        // User and password are empty here as well but are not in the expected list, so they don't
        // count as missing. The wording follows the number of fields: "faltan" with commas and "y"
        // for several, "falta" for one.
        QTest::newRow("nothing typed") << QString() << QString()
                                       << QStringLiteral("faltan el servidor («Servidor SMTP»), el remitente "
                                                         "(«Remitente») y el destinatario («Mandar email a»)");
        QTest::newRow("server typed") << "smtp.proveedor.test" << QString()
                                      << QStringLiteral("faltan el remitente («Remitente») y el destinatario "
                                                        "(«Mandar email a»)");
        // The example address counts as an empty field even when the user types it, just as it
        // does when it is loaded from the file.
        QTest::newRow("example sender typed") << "smtp.proveedor.test"
                                              << "remitente@example.com"
                                              << QStringLiteral("faltan el remitente («Remitente») y el "
                                                                "destinatario («Mandar email a»)");
        QTest::newRow("recipient missing") << "smtp.proveedor.test"
                                           << "yo@proveedor.test"
                                           << QStringLiteral("falta el destinatario («Mandar email a»)");
    }

    void sendTestNamesTheMissingFields()
    {
        QFETCH(QString, server);
        QFETCH(QString, sender);
        QFETCH(QString, missing);
        WindowPreferencias* w = openWindow();
        w->TextFieldSMTP()->setText(server);
        w->TextFieldRemitente()->setText(sender);
        // No local server is set up, since the missing fields end the test before there is
        // anything to connect to.
        QVERIFY(sendTestAndWait(w));
        QVERIFY2(testOutcome(w).contains(QStringLiteral("La prueba no salió: el correo no está configurado; ") + missing
                     + QStringLiteral(".\nEscribe lo que falta en Edición → Preferencias.")),
            qPrintable(testOutcome(w)));
    }

    // The test line grows the window once, to room for a whole message,
    // and the window keeps that size for every later outcome.
    void testLineGrowsTheWindowOnce()
    {
        SmtpChannel::setPortForTesting(unusedLocalPort());
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->centralWidget()->size(), QSize(514, 363));
        // The buttons' place is kept to show that the extra height is added without moving them
        // under the user's pointer.
        const QRect buttons = w->BevelButtonGuardar()->geometry();
        typeMailSettings(w, QStringLiteral("clave"));
        QVERIFY(sendTestAndWait(w));
        const QSize grown = w->centralWidget()->size();
        QCOMPARE(grown.width(), 514);
        QVERIFY2(grown.height() > 363, qPrintable(QString::number(grown.height())));
        QCOMPARE(w->BevelButtonGuardar()->geometry(), buttons);

        // Three further messages of different lengths follow: a missing recipient, the note about
        // the save, and the missing recipient again. None of them may make the window grow again
        // or shrink. An empty recipient can be saved, unlike an incomplete one.
        w->TextFieldEmailA()->clear();
        QVERIFY(sendTestAndWait(w));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY(sendTestAndWait(w));
        QCOMPARE(w->centralWidget()->size(), grown);
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());
    }

    // While a test runs its button cancels it: the connection is dropped at
    // once, and nothing else is opened.
    void pressWhileUnderWayCancels()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        SmtpChannel::setPortForTesting(listener.serverPort());
        WindowPreferencias* w = openWindow();
        typeMailSettings(w, QStringLiteral("clave"));
        QPushButton* button = w->BevelButtonSendTest();
        QTest::mouseClick(button, Qt::LeftButton);
        // Waits until the connection has really arrived; cancelling earlier would not show that an
        // open connection is dropped.
        QTRY_VERIFY(listener.hasPendingConnections());
        QTcpSocket* first = listener.nextPendingConnection();
        // Unlike a button that is disabled during its work, this one has to stay usable, as it is
        // the way to cancel.
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Cancelar &prueba"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Cancelar la prueba"));
        QVERIFY2(testOutcome(w).startsWith(QStringLiteral("Enviando la prueba a ana@example.com, luis@example.org")),
            qPrintable(testOutcome(w)));

        // Pressed with the keyboard this time, so cancelling is covered for both kinds of input
        // together with the mouse clicks elsewhere.
        QTest::keyClick(button, Qt::Key_Space);
        // Checked without waiting: the outcome and the caption must change within the key press
        // itself. Only the far end of the connection, checked a little further down, may need time
        // to notice.
        QVERIFY2(testOutcome(w).endsWith(QStringLiteral(" · Prueba cancelada.")), qPrintable(testOutcome(w)));
        QCOMPARE(button->text(), QStringLiteral("Enviar &prueba"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Enviar un correo de prueba"));
        QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!listener.hasPendingConnections());

        // The next press is a new test, on a new connection.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(listener.hasPendingConnections());
        // Cuts the second connection from the server's side. This has to be reported as a failure,
        // not as a cancellation, and the button must recover by itself.
        listener.nextPendingConnection()->abort();
        QTRY_COMPARE(button->text(), QStringLiteral("Enviar &prueba"));
        QVERIFY2(testOutcome(w).contains(QStringLiteral("La prueba no salió: se cortó la conexión con el servidor.")),
            qPrintable(testOutcome(w)));
    }

    // A server that takes the connection and never says a word (a TLS-only
    // server waits for the client's handshake on any port) ends the test
    // well within a minute, pointing at the port.
    void silentServerEndsTheTestSoon()
    {
        // The test never accepts or answers, so the client gets a completed connection followed by
        // silence.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        SmtpChannel::setPortForTesting(listener.serverPort());
        WindowPreferencias* w = openWindow();
        typeMailSettings(w, QStringLiteral("clave"));
        QElapsedTimer clock;
        clock.start();
        // Allows the program's own time limit plus 10 seconds, so that the program ends the test
        // and not this wait.
        QVERIFY(sendTestAndWait(w, TestMail::noReplyTimeoutMs + 10000));
        // A fixed limit next to the one derived from the constant: raising noReplyTimeoutMs too
        // far would pass the wait above but fail here.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        // Proves that the connection was made, so the outcome speaks of a silent server and not of
        // one that could not be reached.
        QVERIFY(listener.hasPendingConnections());
        const QString outcome = testOutcome(w);
        QVERIFY2(outcome.contains(QStringLiteral("La prueba no salió: el servidor no responde.")), qPrintable(outcome));
        // The typed server has no port, so the message names 25, the standard SMTP port, although
        // the connection went to the listener's port. The advice describes the user's settings,
        // not the port forced by the test.
        QVERIFY2(outcome.contains(QStringLiteral("(ahora el 25): 465 para TLS desde el primer byte")),
            qPrintable(outcome));
    }
};

// Stands after the class because it needs the full definition. The moc file follows for the same
// reason: a Q_OBJECT class defined in a .cpp file has its generated code included there.
LUNETRA_TEST_MAIN(TestWindowPreferencias)
#include "tst_windowpreferencias.moc"
