// Closing the main window on a desktop without a system tray (the
// offscreen platform has none): the question, its answers and the kept
// choice. With a tray: tst_tray_xvfb.py.
#include "WindowTestSupport.h"

#include "about/WindowAbout.h"
#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/Watch.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

namespace {
// The file as a user of the earlier version left it.
const QByteArray earlierSettings = "smtppref=smtp.example.net:587\nfrecuenciapref=15\nusuariopref=vigia\n"
                                   "contrasenyapref=\nremitentepref=vigia@example.net\n"
                                   "emailapref=ana@example.com\nemailcopiaapref=\nasuntopref=La IP es:\n"
                                   "autostartpref=0\n";

QPushButton* button(QMessageBox* box, const char* name)
{
    return box->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Runs what the user does in an event loop of its own, as the program's
// would run, until the main window has gone (or the wait is over): the
// loop's result is the program's exit code, or 99 when it goes on. A
// program that quits shows the About window first; one that goes on does
// not.
int runUntilClosed(const std::function<void()>& action)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, action);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!SharedInstance<WindowIP>::existing() && !SharedInstance<WindowAbout>::existing())
            loop.exit(99);
    });
    poll.start(10);
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(98); });
    return loop.exec();
}
} // namespace

class TestMainWindowClose : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<AddressPage> page_;

    QString settingsFile() const { return dir_.filePath(QStringLiteral("config/com.quenvale.lunetra.plist")); }

    QMessageBox* askToClose(WindowIP* w)
    {
        // The close is held until the question is answered.
        if (w->close())
            return nullptr;
        QMessageBox* box = w->closeQuestion();
        return box && box->isVisible() ? box : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        page_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page.html")));
        QVERIFY(page_->started());
        QVERIFY(page_->showAddress("203.0.113.7"));
        IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));
        SharedInstance<WindowIP>::get();
        Watch* watch = App::instance()->watch();
        watch->start();
        QVERIFY(checkAndWait(watch));
        QCOMPARE(watch->address(), QStringLiteral("203.0.113.7"));
    }

    void init() { QVERIFY(useSettingsFile(dir_.filePath(QStringLiteral("config")), earlierSettings)); }

    // Cancelling, by its button or by Escape, leaves everything as it was,
    // even with "No volver a preguntar" ticked; closing again while the
    // question is open asks once.
    void cancelKeepsTheWindow_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancelar") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelKeepsTheWindow()
    {
        QFETCH(bool, escape);
        WindowIP* w = SharedInstance<WindowIP>::get();
        QMessageBox* box = askToClose(w);
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("¿Dejar de vigilar la IP?"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(button(box, "CloseQuestionStop")->text(), QStringLiteral("&Dejar de vigilar"));
        QCOMPARE(button(box, "CloseQuestionKeep")->text(), QStringLiteral("&Seguir vigilando"));
        // Return keeps the watch: the answer that loses nothing.
        QCOMPARE(box->defaultButton(), button(box, "CloseQuestionKeep"));
        QCOMPARE(box->checkBox()->text(), QStringLiteral("&No volver a preguntar"));
        QVERIFY(!box->checkBox()->isChecked());
        box->checkBox()->setChecked(true);

        QVERIFY(!w->close());
        QCOMPARE(w->closeQuestion(), box);
        QCOMPARE(w->findChildren<QMessageBox*>().size(), 1);

        QPointer<QMessageBox> asked = box;
        if (escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(button(box, "CloseQuestionCancel"), Qt::LeftButton);
        QTRY_VERIFY(!asked || !asked->isVisible());
        QCOMPARE(SharedInstance<WindowIP>::existing(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(readFile(settingsFile()), earlierSettings);
    }

    // "Seguir vigilando": the window goes, the watch and the program go on,
    // and the window built again shows what the watch knows. Ticked, the
    // answer is kept after the lines the file had, and closing no longer asks.
    void keepWatching_data()
    {
        QTest::addColumn<bool>("dontAskAgain");
        QTest::newRow("asked again") << false;
        QTest::newRow("not asked again") << true;
    }
    void keepWatching()
    {
        QFETCH(bool, dontAskAgain);
        WindowIP* w = SharedInstance<WindowIP>::get();
        QMessageBox* box = askToClose(w);
        QVERIFY(box);
        box->checkBox()->setChecked(dontAskAgain);
        QCOMPARE(runUntilClosed([&] { QTest::mouseClick(button(box, "CloseQuestionKeep"), Qt::LeftButton); }), 99);
        QVERIFY(!SharedInstance<WindowAbout>::existing());
        Watch* watch = App::instance()->watch();
        QVERIFY(watch->timer()->isActive());
        QCOMPARE(readFile(settingsFile()), earlierSettings + (dontAskAgain ? "alcerrarpref=seguir\n" : ""));

        // Still watching: a change is seen with no window open.
        QVERIFY(page_->showAddress("203.0.113.8"));
        QVERIFY(checkAndWait(watch));
        w = SharedInstance<WindowIP>::get();
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.8"));
        QCOMPARE(w->statusLine()->fullText(), watch->statusText());
        QVERIFY2(w->statusLine()->fullText().contains(QStringLiteral("203.0.113.8")),
            qPrintable(w->statusLine()->fullText()));
        QVERIFY(page_->showAddress("203.0.113.7"));
        QVERIFY(checkAndWait(watch));

        if (dontAskAgain) {
            QCOMPARE(runUntilClosed([w] { w->close(); }), 99);
            QCOMPARE(readFile(settingsFile()), earlierSettings + "alcerrarpref=seguir\n");
            SharedInstance<WindowIP>::get();
        }
    }

    // Last: once the program has been asked to quit, no event loop runs again.
    // "Dejar de vigilar" ends the program as closing the window always
    // did, with the About window.
    void stopWatchingQuits()
    {
        WindowIP* w = SharedInstance<WindowIP>::get();
        QMessageBox* box = askToClose(w);
        QVERIFY(box);
        box->checkBox()->setChecked(true);
        QCOMPARE(runUntilClosed([&] { QTest::mouseClick(button(box, "CloseQuestionStop"), Qt::LeftButton); }), 0);
        QVERIFY(SharedInstance<WindowAbout>::existing());
        QCOMPARE(readFile(settingsFile()), earlierSettings + "alcerrarpref=salir\n");
    }
};

LUNETRA_TEST_MAIN(TestMainWindowClose)
#include "tst_main_window_close.moc"
