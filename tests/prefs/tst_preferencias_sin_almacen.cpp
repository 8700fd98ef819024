// The Preferences window with no D-Bus session at all, so no credential store:
// the settings still load and save, the password is kept nowhere in clear
// text, and the user is told.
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
        if (fileBytes(path).contains(needle))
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

    void loadsAndSavesWithoutKeepingThePassword()
    {
        PrivateXdgFolders xdg;
        QVERIFY(xdg.isValid());
        QVERIFY(putFile(xdg.prefPath(), "otra=1\ncontrasenyapref=antigua\nsmtppref=s.example.com\n"));

        QElapsedTimer clock;
        clock.start();
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::get();
        // An unreachable store must not stall the window.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("s.example.com"));
        // The older file's password still loads.
        QCOMPARE(w->TextFieldContrasenya()->text(), QStringLiteral("antigua"));
        QCOMPARE(w->TextFieldContrasenya()->echoMode(), QLineEdit::Password);
        QCOMPARE(shownMessageBoxes().size(), 1);
        closeMessageBoxes();

        const QByteArray secret("n0-en-claro=secreta");
        w->TextFieldContrasenya()->setText(QString::fromUtf8(secret));
        w->TextFieldUsuario()->setText(QStringLiteral("yo"));
        clock.restart();
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

        const QList<QMessageBox*> boxes = shownMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        const QString told = boxes.first()->text();
        QVERIFY2(told.contains(QStringLiteral("almacén seguro")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("no se ha guardado")), qPrintable(told));

        // The other settings are saved; the password is emptied in the file and
        // written nowhere under the private folders.
        QCOMPARE(fileBytes(xdg.prefPath()),
            QByteArray("otra=1\n"
                       "contrasenyapref=\n"
                       "smtppref=s.example.com\n"
                       "frecuenciapref=15\n"
                       "usuariopref=yo\n"
                       "remitentepref=remitente@example.com\n"
                       "emailapref=destinatario@example.org\n"
                       "emailcopiaapref=copia@example.org\n"
                       "asuntopref=La IP de ... es:\n"
                       "autostartpref=0\n"));
        QCOMPARE(filesContaining(xdg.root(), secret), QStringList());
        // The field keeps it for this run, so the mail can still use it.
        QCOMPARE(w->TextFieldContrasenya()->text(), QString::fromUtf8(secret));
        QCOMPARE(SharedInstance<WindowPreferencias>::existing(), w);

        closeMessageBoxes();
        SharedInstance<WindowPreferencias>::release();
    }
};

LUNETRA_TEST_MAIN(TestPreferenciasSinAlmacen)
#include "tst_preferencias_sin_almacen.moc"
