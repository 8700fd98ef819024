// The About window and the two menu commands, driven through the main window
// the way a user drives them: shortcuts, key presses and mouse presses.
#include "WindowTestSupport.h"

#include "about/WindowAbout.h"
#include "app/ClosePreference.h"
#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/Watch.h"
#include "menus/MenuBar1.h"
#include "prefs/WindowPreferencias.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

// Stands in for the desktop's URL handler: records every URL handed over.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Filled by open() in the order the URLs arrive and emptied by cleanup(), so every case counts
    // from zero.
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this slot by the name "open" given to setUrlHandler(). Renaming it or
    // changing its single QUrl argument would still compile, but no URL would be recorded.
    void open(const QUrl& url) { urls << url; }
};

// The cases share one process: the main window, the local page and the URL handlers are set up
// once, and cleanup() closes the About and Preferences windows so that the next case starts with
// neither open.
class TestAboutWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    // Qt Test calls each _data slot before the test of the same name and runs that test once per
    // row, with cleanup() after each row.
    void commandTwiceLeavesOneWindowInFront_data();
    void commandTwiceLeavesOneWindowInFront();
    void onlyEscapeCloses_data();
    void onlyEscapeCloses();
    void pressOpensLinkOnceAtOnce_data();
    void pressOpensLinkOnceAtOnce();
    void linkAddressesFitTheirLabels();
    void nameAndVersionFitBetweenLogoAndCredit();
    void hiddenRectanglesDrawNothing();
    // Last: it ends the main window and the event loop.
    void closingMainWindowShowsAboutAndQuitsWithZero();

private:
    WindowIP* frontMainWindow();
    static QList<QWidget*> openWindowsTitled(const QString& title);
    WindowAbout* openAbout();

    QTemporaryDir config_;
    std::unique_ptr<HelperServer> page_;
    QTemporaryDir pageDir_;
    // Registered by address as the handler of two schemes, so it must stay alive until
    // cleanupTestCase() takes it off again.
    UrlRecorder urls_;
};

void TestAboutWindow::initTestCase()
{
    QVERIFY(config_.isValid());
    // The Preferences window reads and may write the user's preference file.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());

    QFile page(pageDir_.filePath(QStringLiteral("page.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<p>203.0.113.7</p>\n");
    // Closing flushes the buffered text, so the server started next finds the whole page on disk.
    page.close();
    page_ = std::make_unique<HelperServer>(
        QStringLiteral("http_page_server.py"), QStringList{QStringLiteral("--page"), page.fileName()});
    QVERIFY2(page_->started(), "the local address page did not start");
    // Comes before the watch is started below, so that its first lookup already goes to the local
    // page.
    IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));

    // Without these two handlers a press on a link would go to the desktop's own browser or mail
    // program, and nothing could be counted.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls_, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &urls_, "open");

    WindowIP* main = frontMainWindow();
    main->watch()->start();
    // The lookup runs in the background, so the field is polled for up to 20 seconds until it
    // shows the address written to the page above.
    QTRY_COMPARE_WITH_TIMEOUT(main->EditField1()->text(), QStringLiteral("203.0.113.7"), 20000);
}

// Runs after a failed row as well, so windows left open by an early return from a QVERIFY do not
// reach the next row.
void TestAboutWindow::cleanup()
{
    urls_.urls.clear();
    // Any error that reached the event loop shows up as a message box.
    QStringList errors;
    // topLevelWidgets() returns a list of its own, so closing windows inside the loop does not
    // disturb the walk.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            errors << box->text();
            box->close();
        }
        if (qobject_cast<WindowAbout*>(w) || qobject_cast<WindowPreferencias*>(w))
            w->close();
    }
    // Checked last: a failure returns from here at once, and by then every window has been closed.
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

void TestAboutWindow::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

// Shortcuts are matched against the active window, so callers get the main window only once it is
// active. QVERIFY cannot be used in a function that returns a value; qFatal ends the whole run
// instead.
WindowIP* TestAboutWindow::frontMainWindow()
{
    WindowIP* main = SharedInstance<WindowIP>::get();
    main->activateWindow();
    if (!QTest::qWaitForWindowActive(main))
        qFatal("the main window could not be brought to the front");
    return main;
}

// Counts only windows that are visible and not marked closed, so one that was closed but still
// awaits deletion is not taken for an open one.
QList<QWidget*> TestAboutWindow::openWindowsTitled(const QString& title)
{
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<Window*>(w);
        if (window && !window->isClosed() && window->isVisible() && window->windowTitle() == title)
            found << window;
    }
    return found;
}

// Returns null when the shortcut opened nothing; callers check for it.
WindowAbout* TestAboutWindow::openAbout()
{
    QTest::keyClick(frontMainWindow(), Qt::Key_Period, Qt::ControlModifier);
    // existing() and not get(): get() would create the window itself and hide a shortcut that does
    // nothing.
    WindowAbout* about = SharedInstance<WindowAbout>::existing();
    if (about && !QTest::qWaitForWindowExposed(about))
        qWarning("the About window was not exposed");
    return about;
}

void TestAboutWindow::commandTwiceLeavesOneWindowInFront_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("title");
    QTest::newRow("Acerca de, Ctrl+.") << "Acercade" << int(Qt::Key_Period) << "Acerca de ...";
    QTest::newRow("Preferencias, Ctrl+,") << "MenuItemPreferencias" << int(Qt::Key_Comma) << "Preferencias";
}

void TestAboutWindow::commandTwiceLeavesOneWindowInFront()
{
    QFETCH(QString, item);
    QFETCH(int, key);
    QFETCH(QString, title);

    WindowIP* main = frontMainWindow();
    QAction* action = main->MenuItem(item);
    QVERIFY2(action, qPrintable(item + " is missing from the main window's menu bar"));
    QVERIFY(action->isEnabled());
    // With none open beforehand, the count of one below proves that the shortcut opened it.
    QVERIFY(openWindowsTitled(title).isEmpty());

    QTest::keyClick(main, Qt::Key(key), Qt::ControlModifier);
    QList<QWidget*> open = openWindowsTitled(title);
    QCOMPARE(open.size(), 1);
    // Turns null if the window is deleted. A second command that replaced the window would then
    // fail the comparison below, even if the new one got the same address.
    QPointer<QWidget> first = open.first();
    // The window system grants activation some time after the request, hence the retry.
    QTRY_COMPARE(QApplication::activeWindow(), first.data());

    // From the main window again, while the first one is still open.
    main = frontMainWindow();
    QVERIFY(action->isEnabled());
    QTest::keyClick(main, Qt::Key(key), Qt::ControlModifier);
    open = openWindowsTitled(title);
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.first(), first.data());
    QTRY_COMPARE(QApplication::activeWindow(), first.data());
}

void TestAboutWindow::onlyEscapeCloses_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true;
    QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << int(Qt::ShiftModifier) << true;
    QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::NoModifier) << false;
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << false;
}

void TestAboutWindow::onlyEscapeCloses()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, closes);

    QPointer<WindowAbout> about = openAbout();
    QVERIFY(about);
    QTRY_COMPARE(QApplication::activeWindow(), about.data());
    // The key goes where a user's key goes: to the control with the focus,
    // which passes it on to the window.
    QWidget* target = about->focusWidget() ? about->focusWidget() : about.data();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    if (closes) {
        // The shared instance must be gone as soon as the key is handled, while the object itself
        // may be deleted later by the event loop, so only its deletion is waited for.
        QVERIFY(!SharedInstance<WindowAbout>::existing());
        QTRY_VERIFY(about.isNull());
    } else {
        // Lets the event loop run, so that a close that was merely queued would show up in the
        // checks below.
        QTest::qWait(50);
        QVERIFY(about);
        QVERIFY(about->isVisible());
        QCOMPARE(SharedInstance<WindowAbout>::existing(), about.data());
    }
}

void TestAboutWindow::pressOpensLinkOnceAtOnce_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("web label") << "Labelweb"
                               << "https";
    QTest::newRow("e-mail label") << "Labelemail"
                                  << "mailto";
    QTest::newRow("web rectangle") << "RoundRectangleWeb"
                                   << "https";
    QTest::newRow("e-mail rectangle") << "RoundRectangleEmail"
                                      << "mailto";
}

void TestAboutWindow::pressOpensLinkOnceAtOnce()
{
    QFETCH(QString, control);
    QFETCH(QString, scheme);

    WindowAbout* about = openAbout();
    QVERIFY(about);
    // findChild() goes by object name and finds hidden widgets too, which the two rectangle rows
    // need.
    QWidget* widget = about->findChild<QWidget*>(control);
    QVERIFY2(widget, qPrintable(control + " not found"));
    // The rectangles are hidden and lie under their labels; a press that
    // reaches them must still open their link.
    const QPoint centre = widget->rect().center();

    QTest::mousePress(widget, Qt::LeftButton, {}, centre);
    // Counted before the release and without running the event loop: the link has to open on the
    // press itself.
    QCOMPARE(urls_.urls.size(), 1);
    const QUrl url = urls_.urls.first();
    QCOMPARE(url.scheme(), scheme);
    // Each target is the address its label shows.
    if (scheme == QLatin1String("https"))
        QCOMPARE(url.host(), about->Labelweb()->text());
    else
        QCOMPARE(url.toString(), QStringLiteral("mailto:") + about->Labelemail()->text());
    const QString domain = scheme == QLatin1String("https") ? url.host() : url.path().section(QLatin1Char('@'), 1);
    QVERIFY2(domain.endsWith(QLatin1String(".example")) || domain.endsWith(QLatin1String(".example.com")),
        qPrintable(url.toString() + " is not under a reserved example domain"));

    // Neither the release nor anything queued by the press may open the link a second time.
    QTest::mouseRelease(widget, Qt::LeftButton, {}, centre);
    QTest::qWait(50);
    QCOMPARE(urls_.urls.size(), 1);
    // A failed or ignored link leaves the window as it was.
    QCOMPARE(SharedInstance<WindowAbout>::existing(), about);
    QVERIFY(about->isVisible());

    // A right-button press is not a link press.
    QTest::mousePress(widget, Qt::RightButton, {}, centre);
    QTest::mouseRelease(widget, Qt::RightButton, {}, centre);
    QCOMPARE(urls_.urls.size(), 1);
}

void TestAboutWindow::linkAddressesFitTheirLabels()
{
    WindowAbout* about = openAbout();
    QVERIFY(about);
    // A centred label too narrow for its text clips both ends of the address.
    for (QLabel* label : {about->Labelweb(), about->Labelemail()})
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
            qPrintable(label->text() + " does not fit its label"));
    // Nor may any other visible control cut its text or lie over another.
    QCOMPARE(layoutProblems(about->centralWidget()), QStringList());
}

void TestAboutWindow::nameAndVersionFitBetweenLogoAndCredit()
{
    WindowAbout* about = openAbout();
    QVERIFY(about);
    QLabel* label = about->LabelNameVersion();
    // The expected version comes from the environment. With the variable unset the label would
    // have to read just "Lunetra " and the comparison fails for any version shown.
    QCOMPARE(label->text(), QStringLiteral("Lunetra ") + QString::fromLatin1(qgetenv("LUNETRA_EXPECTED_VERSION")));
    QVERIFY(label->isVisible());
    const QRect area = label->geometry();
    QVERIFY(area.top() >= about->ImageWell1()->geometry().bottom());
    // QRect::bottom() is the last row inside the rectangle (top 10 and height 20 give 29), so the
    // strict comparison leaves no row shared with the credit.
    QVERIFY(area.bottom() < about->Label1()->geometry().top());
    // geometry() is relative to the parent, so only siblings can be compared this way. Hidden
    // siblings are included.
    for (QWidget* other : about->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (other != label)
            QVERIFY2(!area.intersects(other->geometry()), qPrintable(other->objectName() + " lies under the version"));
    const QFontMetrics metrics = label->fontMetrics();
    QVERIFY(metrics.horizontalAdvance(label->text()) <= area.width());
    QVERIFY(metrics.height() <= area.height());
}

void TestAboutWindow::hiddenRectanglesDrawNothing()
{
    WindowAbout* about = openAbout();
    QVERIFY(about);
    const QRgb fill = qRgb(0xda, 0xda, 0xda);
    auto fillPixels = [&](QWidget* rectangle) {
        const QImage shot = about->centralWidget()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        // The picture is in device pixels while geometry() is in logical ones. At a ratio of 2, a
        // rectangle at (10, 20) sized 30 x 40 is looked up at (20, 40) sized 60 x 80.
        const QRect area(rectangle->geometry().topLeft() * ratio, rectangle->geometry().size() * ratio);
        // qRgb() yields an opaque colour, so each pixel's alpha byte is set to 0xff before
        // comparing and only red, green and blue decide.
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += (shot.pixel(x, y) | 0xff000000) == fill;
        return count;
    };
    for (QWidget* rectangle : {about->RoundRectangleWeb(), about->RoundRectangleEmail()}) {
        QVERIFY(rectangle->isHidden());
        QCOMPARE(fillPixels(rectangle), 0);
        // The same look-up sees the rectangle once it is shown: the check can fail.
        rectangle->show();
        // A quarter of the area is enough because the labels lie over the rectangles. A 100 x 20
        // rectangle at ratio 1 needs more than 500 of its 2000 pixels in the fill colour.
        QVERIFY(fillPixels(rectangle) > rectangle->width() * rectangle->height() / 4);
        rectangle->hide();
    }
}

void TestAboutWindow::closingMainWindowShowsAboutAndQuitsWithZero()
{
    WindowIP* main = frontMainWindow();
    // With no About window yet, the one found after the loop must have been opened by the close.
    QVERIFY(!SharedInstance<WindowAbout>::existing());
    // Where no tray keeps the watch, the user said once that closing the
    // window ends the program.
    ClosePreference::save(ClosePreference::Choice::Quit);

    // Queued so that the close happens inside exec(): a quit requested before the loop runs would
    // not end it.
    QTimer::singleShot(0, main, [main] { main->close(); });
    // Were the close to leave the loop running, this ends it with a code the
    // program never uses.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);

    const int code = QCoreApplication::exec();
    QCOMPARE(code, 0);
    WindowAbout* about = SharedInstance<WindowAbout>::existing();
    QVERIFY2(about, "closing the main window did not open the About window");
    QVERIFY(about->isVisible());
}

LUNETRA_TEST_MAIN(TestAboutWindow)
#include "tst_windowabout.moc"
