// The Preferences window with no D-Bus session at all, so no credential store:
// the settings still load and save, a password that only the file holds is
// neither lost nor copied, a typed one is kept in memory for the run, and the
// user is told.
#include "PrefsTestHelpers.h"
#include "WindowTestSupport.h"

#include "prefs/WindowPreferencias.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Every file under root that holds needle.
QStringList filesContaining(const QString& root, const QByteArray& needle)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readFile(path).contains(needle))
            found << path;
    }
    return found;
}

} // namespace

class TestPreferenciasSinAlmacen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(qgetenv("DBUS_SESSION_BUS_ADDRESS").startsWith("unix:path=/nonexistent"),
            "this test needs a session bus address that leads nowhere");
    }

    void cleanup()
    {
        closeMessageBoxes();
        if (WindowPreferencias* w = SharedInstance<WindowPreferencias>::existing())
            w->close();
        SharedInstance<WindowPreferencias>::release();
    }

    // Runs first: a password typed later in the run would be known from then on.
    void withNoPasswordAnywhereItStaysUnknown()
    {
        PrivateXdgFolders xdg;
        QVERIFY(xdg.isValid());
        QVERIFY(writeFile(xdg.prefPath(), "smtppref=s.example.com\n"));
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::get();
        QCOMPARE(w->currentPassword(), std::nullopt);
        QCOMPARE(w->passwordState(), WindowPreferencias::PasswordState::Unreachable);
        QVERIFY2(w->passwordUnknownReason().contains(QStringLiteral("almacén seguro")),
            qPrintable(w->passwordUnknownReason()));
        QCOMPARE(w->TextFieldContrasenya()->text(), QString());
        closeMessageBoxes();

        // Saving the other settings writes no password line at all.
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY(shownMessageBoxes().isEmpty());
        QVERIFY(!readFile(xdg.prefPath()).contains("contrasenyapref"));
        QCOMPARE(w->currentPassword(), std::nullopt);
    }

    void fileLineSurvivesAndTheTypedPasswordLastsTheRun()
    {
        PrivateXdgFolders xdg;
        QVERIFY(xdg.isValid());
        QVERIFY(writeFile(xdg.prefPath(), "otra=1\ncontrasenyapref=antigua\nsmtppref=s.example.com\n"));

        QElapsedTimer clock;
        clock.start();
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::get();
        // An unreachable store must not stall the window.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("s.example.com"));
        // With no store the older file's password is the only one there is.
        QCOMPARE(w->currentPassword(), QStringLiteral("antigua"));
        QCOMPARE(w->TextFieldContrasenya()->echoMode(), QLineEdit::Password);
        QList<QMessageBox*> boxes = shownMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        // Spanish first; the library's own words on a line of their own after it;
        // in front of the window it is about.
        const QStringList lines = boxes.first()->text().split(QLatin1Char('\n'));
        QVERIFY2(lines.first().contains(QStringLiteral("almacén seguro")), qPrintable(lines.first()));
        QVERIFY2(lines.last().startsWith(QStringLiteral("Detalle técnico: ")), qPrintable(lines.last()));
        QCOMPARE(boxes.first()->parentWidget(), w);
        closeMessageBoxes();

        const QByteArray secret("n0-en-claro=secreta");
        QLineEdit* field = w->TextFieldContrasenya();
        field->selectAll();
        QTest::keyClicks(field, QString::fromUtf8(secret));
        w->TextFieldUsuario()->setText(QStringLiteral("yo"));
        clock.restart();
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

        boxes = shownMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        const QString told = boxes.first()->text();
        QVERIFY2(told.contains(QStringLiteral("almacén seguro")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("no se ha guardado")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("mientras el programa siga abierto")), qPrintable(told));

        // The other settings are saved; the password line stays as it was and
        // the typed password is written nowhere under the private folders.
        QCOMPARE(readFile(xdg.prefPath()),
            QByteArray("otra=1\n"
                       "contrasenyapref=antigua\n"
                       "smtppref=s.example.com\n"
                       "frecuenciapref=15\n"
                       "usuariopref=yo\n"
                       "remitentepref=\n"
                       "emailapref=\n"
                       "emailcopiaapref=\n"
                       "asuntopref=La IP de ... es:\n"
                       "autostartpref=0\n"));
        QCOMPARE(filesContaining(xdg.root(), secret), QStringList());
        QCOMPARE(w->currentPassword(), QString::fromUtf8(secret));

        // A window opened after this one closed still has it.
        closeMessageBoxes();
        w->close();
        SharedInstance<WindowPreferencias>::release();
        WindowPreferencias* again = SharedInstance<WindowPreferencias>::get();
        QCOMPARE(again->currentPassword(), QString::fromUtf8(secret));
        QVERIFY(waitForMessageBox(QStringLiteral("Se usa la contraseña escrita en Preferencias")));
        QCOMPARE(readFile(xdg.prefPath()).count("contrasenyapref=antigua\n"), 1);
    }
};

LUNETRA_TEST_MAIN(TestPreferenciasSinAlmacen)
#include "tst_preferencias_sin_almacen.moc"
