#include "WindowTestSupport.h"

#include "about/WindowAbout.h"
#include "app/WindowIP.h"
#include "ipwatch/AddressLookup.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/Watch.h"
#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"
#include "prefs/WindowPreferencias.h"

#include <QAccessible>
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
#include <QRegularExpression>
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
    // looking. The first answer shows at once, while the second one that
    // confirms it (which only a notice waits for) is still to come; then
    // the address is checked, and nothing counts as notified.
    void windowFirstThenTheAddress()
    {
        AddressLookup::setRecheckDelayForTesting(std::chrono::milliseconds(0));
        WindowIP* w = SharedInstance<WindowIP>::get();
        QSignalSpy checked(w->watch(), &Watch::checkFinished);
        QString fieldAtFirst;
        QString statusAtFirst;
        bool confirmedAtFirst = true;
        bool lookingUpAtFirst = false;
        QObject first;
        bool seen = false;
        connect(w->watch(), &Watch::addressShown, &first, [&] {
            if (std::exchange(seen, true))
                return;
            fieldAtFirst = w->EditField1()->text();
            statusAtFirst = w->statusLine()->fullText();
            confirmedAtFirst = !w->watch()->notifier()->currentAddress().isEmpty();
            lookingUpAtFirst = w->watch()->lookingUp();
        });
        w->watch()->start();
        QVERIFY(w->watch()->lookingUp());
        // From the first start, while mail is not set up, it says so first,
        // naming the fields to fill in as their labels do.
        const QString setUp = QStringLiteral("Configura el correo en Edición → Preferencias; faltan el servidor "
                                             "(«Servidor SMTP»), el remitente («Remitente») y el destinatario "
                                             "(«Mandar email a»).");
        QCOMPARE(w->statusLine()->fullText(), setUp + QStringLiteral(" Buscando tu IP pública…"));
        QCOMPARE(w->EditField1()->text(), QString());
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(checked.wait(20000));
        QCOMPARE(fieldAtFirst, QStringLiteral("203.0.113.7"));
        QVERIFY(lookingUpAtFirst);
        QVERIFY(!confirmedAtFirst);
        QCOMPARE(statusAtFirst, setUp + QStringLiteral(" Confirmando 203.0.113.7 con otro servicio…"));
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.7"));
        // What to do comes first; the check after it, whole in the tooltip.
        QVERIFY2(QRegularExpression(QRegularExpression::escape(setUp)
                     + QStringLiteral(" Comprobada a las \\d\\d:\\d\\d con 127\\.0\\.0\\.1: 203\\.0\\.113\\.7\\.$"))
                     .match(w->statusLine()->fullText())
                     .hasMatch(),
            qPrintable(w->statusLine()->fullText()));
        QVERIFY2(w->statusLine()->text().startsWith(setUp), qPrintable(w->statusLine()->text()));
        QCOMPARE(w->resultadoTransmitido(), QString());
        QVERIFY(!w->ProgressBar1()->isVisible());
        QCOMPARE(SharedInstance<WindowIP>::get(), w);
        AddressLookup::setRecheckDelayForTesting(std::chrono::milliseconds(-1));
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
        // It shows what was found: selectable and copyable, never typed
        // into, and a screen reader hears it as read-only text.
        QVERIFY(w->EditField1()->isReadOnly());
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(w->EditField1());
        QVERIFY(field);
        QVERIFY(field->state().readOnly);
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
        // Typing changes nothing: "End, 99" is no address.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->EditField1()->setFocus();
        QTest::keyClick(w->EditField1(), Qt::Key_End);
        QTest::keyClicks(w->EditField1(), QStringLiteral("99"));
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.7"));
        QSignalSpy checked(w->watch(), &Watch::checkFinished);
        QTest::mouseClick(w->PushButtonRefrescar(), Qt::LeftButton);
        QVERIFY(checked.wait(20000));
        QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.8"));
        QVERIFY(w->statusLine()->fullText().contains(QStringLiteral("203.0.113.8")));

        for (const QByteArray& page : {QByteArray("<html><body>503 Service Unavailable</body></html>\n"), QByteArray()}) {
            writePage(page);
            QTest::mouseClick(w->PushButtonRefrescar(), Qt::LeftButton);
            QVERIFY(checked.wait(20000));
            QCOMPARE(w->EditField1()->text(), QStringLiteral("203.0.113.8"));
            QVERIFY2(w->statusLine()->fullText().contains(QStringLiteral(". Comprobación fallida")),
                qPrintable(w->statusLine()->fullText()));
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

    // The Edit menu selects and copies the address; what would change it
    // does nothing to a field that shows what was found.
    void editItemsActOnTheFocusedField()
    {
        WindowIP* w = SharedInstance<WindowIP>::get();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QLineEdit* field = w->EditField1();
        field->setFocus();
        const QString shown = field->text();
        QVERIFY(!shown.isEmpty());
        w->MenuItem(QStringLiteral("EditSelectAll"))->trigger();
        QCOMPARE(field->selectedText(), shown);
        for (const char* item : {"EditClear", "EditCut", "EditPaste", "EditUndo"}) {
            w->MenuItem(QString::fromLatin1(item))->trigger();
            QCOMPARE(field->text(), shown);
        }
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
