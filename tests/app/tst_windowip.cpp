#include "WindowTestSupport.h"

#include "about/WindowAbout.h"
#include "app/WindowIP.h"
#include "ipwatch/AddressLookup.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/Watch.h"
#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"
#include "prefs/WindowPreferencias.h"

#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {
// A window whose handlers fail, to see where their errors go.
class ThrowingWindow : public Window {
    Q_OBJECT
protected:
    void CreateControls() override
    {
        auto* button = addControl<QPushButton>(QStringLiteral("Boton"), 10, 10, 80, 20);
        connect(button, &QPushButton::clicked, this,
            [this] { dispatch([this] { control<QLineEdit>(QStringLiteral("<b>Falta</b>")); }); });
    }
    bool Event_KeyDown(QKeyEvent*) override
    {
        throw IOException(2, QStringLiteral("leer"), QStringLiteral("/nonexistent"));
    }
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString page_;
    std::unique_ptr<HelperServer> server_;

    void writePage(const QByteArray& content)
    {
        QFile file(page_);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
        page_ = dir_.filePath(QStringLiteral("page.html"));
        writePage("<html><body>Tu IP: 203.0.113.7</body></html>\n");
        server_ = std::make_unique<HelperServer>(
            QStringLiteral("http_page_server.py"), QStringList{QStringLiteral("--page"), page_});
        QVERIFY(server_->started());
        IPLookup::setCommandLineForTesting(localLookupCommand(server_->port()));
    }

    // The window is there before the lookup has an answer, and says it is
    // looking; then it shows the address, and nothing counts as notified.
    void windowFirstThenTheAddress()
    {
        WindowIP* w = SharedInstance<WindowIP>::get();
        QSignalSpy checked(w->watch(), &Watch::checkFinished);
        w->watch()->start();
        QVERIFY(w->watch()->lookingUp());
        // From the first start, while mail is not set up, it says so too,
        // naming the fields to fill in as their labels do.
        QCOMPARE(w->statusLine()->fullText(),
            QStringLiteral("Buscando tu IP pública… Configura el correo en Edición → Preferencias; faltan el "
                           "servidor («Servidor SMTP»), el remitente («Remitente») y el destinatario («Mandar "
                           "email a»)."));
        QCOMPARE(w->EditField1()->text(), QString());
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(checked.wait(20000));
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.7"));
        QVERIFY2(w->statusLine()->text().contains(QStringLiteral("203.0.113.7")), qPrintable(w->statusLine()->text()));
        QCOMPARE(w->resultadoTransmitido(), QString());
        QVERIFY(!w->ProgressBar1()->isVisible());
        QCOMPARE(SharedInstance<WindowIP>::get(), w);
    }

    void windowAndControlsAsDesigned()
    {
        WindowIP* w = SharedInstance<WindowIP>::get();
        QCOMPARE(w->windowTitle(), QStringLiteral("Tu IP pública es:"));
        QCOMPARE(w->centralWidget()->size(), QSize(300, 70));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(w->minimumSize(), w->maximumSize()); // not resizable

        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());
        // The progress bar is hidden until a send: it must fit beside the others too.
        w->ProgressBar1()->setVisible(true);
        QCOMPARE(layoutProblems(w->centralWidget()), QStringList());
        w->ProgressBar1()->setVisible(false);
        QCOMPARE(w->PushButtonRefrescar()->text(), QStringLiteral("Refrescar"));
        QCOMPARE(w->PushButtonRefrescar()->toolTip(), QStringLiteral("Volver a buscar tu IP"));
        QVERIFY(!w->EditField1()->isReadOnly());
        // The status line lies below the controls, not over them.
        QVERIFY(w->statusLine()->isVisible());
        QVERIFY(w->statusBar()->geometry().top() >= w->centralWidget()->geometry().bottom());

        QTimer* timer = w->Timer1();
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
        QCOMPARE(timer->interval(), 300000);

        QVERIFY_THROWS_EXCEPTION(NilObjectException, w->control<QLineEdit>(QStringLiteral("NoSuchField")));
    }

    // "Refrescar" is a check like the timer's: the field and the status
    // line tell the same story afterwards. A failed check (an error page,
    // an empty answer) leaves the last address in the field.
    void refreshIsACheck()
    {
        WindowIP* w = SharedInstance<WindowIP>::get();
        writePage("<html><body>Tu IP: 203.0.113.8</body></html>\n");
        w->EditField1()->setText(QStringLiteral("typed by the user"));
        QSignalSpy checked(w->watch(), &Watch::checkFinished);
        QTest::mouseClick(w->PushButtonRefrescar(), Qt::LeftButton);
        QVERIFY(checked.wait(20000));
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.8"));
        QVERIFY(w->statusLine()->text().contains(QStringLiteral("203.0.113.8")));

        for (const QByteArray& page : {QByteArray("<html><body>503 Service Unavailable</body></html>\n"), QByteArray()}) {
            writePage(page);
            QTest::mouseClick(w->PushButtonRefrescar(), Qt::LeftButton);
            QVERIFY(checked.wait(20000));
            QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.8"));
            QVERIFY2(w->statusLine()->text().startsWith(QStringLiteral("Comprobación fallida")),
                qPrintable(w->statusLine()->text()));
        }
        writePage("<html><body>Tu IP: 203.0.113.7</body></html>\n");
    }

    // A page that never answers: the window, its menus and its shortcuts
    // stay usable while the lookup waits, and a second "Refrescar" joins
    // the lookup under way rather than starting another.
    void hungPageFreezesNothing()
    {
        HelperServer hung(QStringLiteral("http_page_server.py"), {QStringLiteral("--mode"), QStringLiteral("hang")});
        QVERIFY(hung.started());
        IPLookup::setCommandLineForTesting(localLookupCommand(hung.port()));
        WindowIP* w = SharedInstance<WindowIP>::get();
        QSignalSpy started(w->watch()->lookup(), &AddressLookup::started);
        QTest::mouseClick(w->PushButtonRefrescar(), Qt::LeftButton);
        QTest::mouseClick(w->PushButtonRefrescar(), Qt::LeftButton);
        QCOMPARE(started.size(), 1);
        QVERIFY(w->watch()->lookingUp());
        // The event loop runs: a menu command opens its window at once.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_Comma, Qt::ControlModifier);
        QTRY_VERIFY(SharedInstance<WindowPreferencias>::existing());
        QVERIFY(w->watch()->lookingUp());
        SharedInstance<WindowPreferencias>::get()->close();
        IPLookup::setCommandLineForTesting(localLookupCommand(server_->port()));
    }

    void menuTree()
    {
        struct Row {
            const char* name;
            const char* caption;
            const char* shortcut;
            bool separator;
        };
        const QList<Row> file = {{"FileQuit", "&Salir", "Ctrl+Q", false}};
        const QList<Row> edit = {
            {"EditUndo", "&Deshacer", "Ctrl+Z", false},
            {"UntitledMenu1", "", "", true},
            {"EditCut", "Cor&tar", "Ctrl+X", false},
            {"EditCopy", "&Copiar", "Ctrl+C", false},
            {"EditPaste", "&Pegar", "Ctrl+V", false},
            {"EditClear", "&Borrar", "", false},
            {"UntitledMenu0", "", "", true},
            {"EditSelectAll", "Seleccionar &Todo", "Ctrl+A", false},
            {"UntitledSeparator0", "", "", true},
            {"Acercade", "Acerca de ...", "Ctrl+.", false},
            {"UntitledSeparator", "", "", true},
            {"MenuItemPreferencias", "Preferencias", "Ctrl+,", false},
        };
        WindowIP* w = SharedInstance<WindowIP>::get();
        const QList<QAction*> top = w->menuBar()->actions();
        QCOMPARE(top.size(), 2);
        const QList<QPair<QString, QList<Row>>> menus
            = {{QStringLiteral("&Archivo"), file}, {QStringLiteral("&Edición"), edit}};
        for (int m = 0; m < 2; ++m) {
            QCOMPARE(top[m]->text(), menus[m].first);
            QVERIFY(top[m]->shortcut().isEmpty());
            const QList<QAction*> items = top[m]->menu()->actions();
            QCOMPARE(items.size(), menus[m].second.size());
            for (int i = 0; i < items.size(); ++i) {
                const Row& row = menus[m].second[i];
                QCOMPARE(items[i]->objectName(), QString::fromUtf8(row.name));
                QCOMPARE(items[i]->isSeparator(), row.separator);
                if (!row.separator) {
                    QCOMPARE(items[i]->text(), QString::fromUtf8(row.caption));
                    QCOMPARE(items[i]->shortcut(), QKeySequence(QString::fromUtf8(row.shortcut)));
                }
                QCOMPARE(w->MenuItem(QString::fromUtf8(row.name)), items[i]);
            }
        }
        QCOMPARE(w->MenuItem(QStringLiteral("FileMenu")), top[0]);
        QCOMPARE(w->MenuItem(QStringLiteral("NoSuchItem")), nullptr);
    }

    void everyWindowShowsTheSameMenus()
    {
        const QList<QAction*> main = SharedInstance<WindowIP>::get()->menuBar()->actions();
        WindowPreferencias* prefs = SharedInstance<WindowPreferencias>::get();
        WindowAbout* about = SharedInstance<WindowAbout>::get();
        QCOMPARE(prefs->menuBar()->actions(), main);
        QCOMPARE(about->menuBar()->actions(), main);
        prefs->close();
        about->close();
    }

    void programCommandsEnabledOnlyForTheMainWindow()
    {
        WindowIP* w = SharedInstance<WindowIP>::get();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QVERIFY(w->MenuItem(QStringLiteral("Acercade"))->isEnabled());
        QVERIFY(w->MenuItem(QStringLiteral("MenuItemPreferencias"))->isEnabled());
        WindowAbout* about = SharedInstance<WindowAbout>::get();
        about->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(about));
        QVERIFY(!about->MenuItem(QStringLiteral("Acercade"))->isEnabled());
        about->close();
    }

    void editItemsActOnTheFocusedField()
    {
        WindowIP* w = SharedInstance<WindowIP>::get();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QLineEdit* field = w->EditField1();
        field->setFocus();
        field->setText(QStringLiteral("203.0.113.7"));
        w->MenuItem(QStringLiteral("EditSelectAll"))->trigger();
        QCOMPARE(field->selectedText(), QStringLiteral("203.0.113.7"));
        w->MenuItem(QStringLiteral("EditClear"))->trigger();
        QCOMPARE(field->text(), QString());
        w->MenuItem(QStringLiteral("EditUndo"))->trigger();
        QCOMPARE(field->text(), QStringLiteral("203.0.113.7"));
    }

    void errorInAHandlerIsShownAndTheProgramGoesOn()
    {
        ThrowingWindow* w = SharedInstance<ThrowingWindow>::get();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // From a signal handler, and from an event the window handles itself.
        QTest::mouseClick(w->control<QPushButton>(QStringLiteral("Boton")), Qt::LeftButton);
        QMessageBox* box = waitForMessageBox(QStringLiteral("<b>Falta</b>"));
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QVERIFY(!box->isModal());
        box->close();
        QTest::keyClick(w, Qt::Key_F5);
        box = waitForMessageBox(QStringLiteral("/nonexistent"));
        QVERIFY(box);
        QVERIFY2(box->text().contains(QStringLiteral("(código 2)")), qPrintable(box->text()));
        box->close();
        w->close();
        QVERIFY(SharedInstance<ThrowingWindow>::existing() == nullptr);
    }

    // Last: once the program has been asked to quit, no event loop runs again.
    void ctrlQQuitsWithZero()
    {
        WindowIP* w = SharedInstance<WindowIP>::get();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QEventLoop loop;
        QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier); });
        QTimer::singleShot(10000, &loop, [&loop] { loop.exit(99); });
        QCOMPARE(loop.exec(), 0);
    }
};

LUNETRA_TEST_MAIN(TestMainWindow)
#include "tst_windowip.moc"
