// A locked keyring (the real gnome-keyring of scripts/test-session, locked by
// the test): the Preferences window opens at once, the password stays unknown
// while the keyring's unlock prompt (gcr-prompter, on the test display) waits,
// a cancelled prompt leaves it unknown and "Guardar" keeps the stored one, and
// an answered prompt gives it to the field. A program of its own: it locks
// the keyring and shows prompts on the shared display.
#include "PrefsTestHelpers.h"
#include "WindowTestSupport.h"

#include "prefs/WindowPreferencias.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

namespace {

WindowPreferencias* openWindow() { return SharedInstance<WindowPreferencias>::get(); }

QString xdotool(const QStringList& args);
void dismissPrompts();

// The keyring's default collection locked for as long as the object lives,
// then unlocked with the test session's password (no prompt involved), so a
// failing test leaves the keyring as it found it, and no prompt on the
// display to hold the keyboard in later tests.
class LockedKeyring {
public:
    LockedKeyring() { locked_ = run({QStringLiteral("lock")}); }
    ~LockedKeyring()
    {
        unlock();
        dismissPrompts();
    }
    bool locked() const { return locked_; }
    void unlock()
    {
        if (locked_)
            locked_ = !run({QStringLiteral("unlock"), QStringLiteral("lunetra-test")});
    }

private:
    static bool run(const QStringList& args)
    {
        return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                   QStringList{supportFile(QStringLiteral("keyring_lock.py"))} + args)
            == 0;
    }
    bool locked_ = false;
};

QString xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The X window of the keyring's unlock prompt when one is up, or empty.
QString visiblePrompt()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                       QStringLiteral("^Unlock")})
        .section(QLatin1Char('\n'), 0, 0);
}

void dismissPrompts()
{
    QTest::qWaitFor(
        [] {
            const QString prompt = visiblePrompt();
            if (prompt.isEmpty())
                return true;
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), prompt});
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            return false;
        },
        15000);
}

} // namespace

class TestPreferenciasBloqueado : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateXdgFolders> xdg_;
    std::unique_ptr<FreshPasswordKeeper> keeper_;

private slots:
    void init()
    {
        xdg_ = std::make_unique<PrivateXdgFolders>();
        QVERIFY(xdg_->isValid());
        keeper_ = std::make_unique<FreshPasswordKeeper>();
    }

    void cleanup()
    {
        closeMessageBoxes();
        if (WindowPreferencias* w = SharedInstance<WindowPreferencias>::existing())
            w->close();
        SharedInstance<WindowPreferencias>::release();
        keeper_.reset();
        xdg_.reset();
    }

    void lockedKeyring_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("prompt cancelled") << false;
        QTest::newRow("prompt answered") << true;
    }

    // The unlock prompt is gcr-prompter's, on the test display. Now and then
    // it fails by itself, mostly right after an earlier one closed; the
    // keyring then answers as if it was cancelled. So an answer is given only
    // to a prompt that is really up, with a few attempts.
    void lockedKeyring()
    {
        QFETCH(bool, answered);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("the keyring shows its unlock prompt on an X display");
        secretTool(
            QStringList{QStringLiteral("store"), QStringLiteral("--label=prueba")} + entryAttributes, "guardada");
        QVERIFY(QTest::qWaitFor([] { return visiblePrompt().isEmpty(); }, 15000));
        LockedKeyring lock;
        QVERIFY(lock.locked());

        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(20);
        WindowPreferencias* w = nullptr;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (w) {
                closeMessageBoxes();
                w->close();
                QVERIFY(QTest::qWaitFor([] { return visiblePrompt().isEmpty(); }, 15000));
            }
            QElapsedTimer clock;
            clock.start();
            w = openWindow();
            QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(w->currentPassword(), std::nullopt);
            QCOMPARE(w->TextFieldContrasenya()->text(), QString());

            QString prompt;
            const int ticksBefore = ticks;
            QElapsedTimer waited;
            waited.start();
            // The prompt can be on the display before the store's word that
            // it is up has reached the window, so wait for both.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             prompt = visiblePrompt();
                             const bool told = w->passwordUnknownReason().contains(QStringLiteral("bloqueado"));
                             return (!prompt.isEmpty() && told)
                                 || w->passwordState() != WindowPreferencias::PasswordState::Waiting;
                         },
                         30000),
                qPrintable(w->passwordUnknownReason()));
            // Timers went on while the keyring made up its mind (when it
            // took long enough for a 20 ms timer to come due at all).
            if (waited.elapsed() > 200)
                QVERIFY2(ticks > ticksBefore, qPrintable(QString::number(waited.elapsed())));
            if (prompt.isEmpty() || w->passwordState() != WindowPreferencias::PasswordState::Waiting) {
                if (answered)
                    continue;
                break; // failed by itself: as good as cancelled
            }

            // Keys go to the focused window: the prompt may not take the focus
            // at once after it appears.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), prompt});
                    return xdotool({QStringLiteral("getwindowfocus")}) == prompt;
                },
                10000));
            if (!answered) {
                xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
                break;
            }
            xdotool({QStringLiteral("type"), QStringLiteral("lunetra-test")});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            if (QTest::qWaitFor([&] { return w->passwordState() != WindowPreferencias::PasswordState::Waiting; }, 15000)
                && w->currentPassword())
                break;
        }

        if (answered) {
            // The field gets the password once the prompt is answered.
            QCOMPARE(w->currentPassword(), std::optional<QString>(QStringLiteral("guardada")));
            QCOMPARE(w->TextFieldContrasenya()->text(), QStringLiteral("guardada"));
            QVERIFY(shownMessageBoxes().isEmpty());
            // No prompt left on the display to take the keyboard from later tests.
            QVERIFY(QTest::qWaitFor([] { return visiblePrompt().isEmpty(); }, 15000));
            return;
        }

        QTRY_COMPARE_WITH_TIMEOUT(w->passwordState(), WindowPreferencias::PasswordState::Locked, 15000);
        QVERIFY(QTest::qWaitFor([] { return visiblePrompt().isEmpty(); }, 15000));
        QCOMPARE(w->currentPassword(), std::nullopt);
        QVERIFY(waitForMessageBox(QStringLiteral("bloqueado")));
        closeMessageBoxes();

        // Saving the other settings leaves the stored password alone.
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY(!readFile(xdg_->prefPath()).contains("contrasenyapref"));
        lock.unlock();
        QVERIFY(!lock.locked());
        QCOMPARE(storedPassword(), QStringLiteral("guardada"));
        w->close();
        QCOMPARE(openWindow()->currentPassword(), std::optional<QString>(QStringLiteral("guardada")));
    }
};

LUNETRA_TEST_MAIN(TestPreferenciasBloqueado)
#include "tst_preferencias_bloqueado.moc"
