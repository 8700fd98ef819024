// The logo's life in a run: looked up in the Resources folder beside the
// program's parent folder, retried while missing, then kept. This program has
// a Resources folder of its own (see CMakeLists.txt), which it fills and
// empties; the cache it tests lives for the whole process, so the cases run
// in the order written.
#include "WindowTestSupport.h"

#include "about/WindowAbout.h"
#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>

class TestAboutLogo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void missingOrUnreadableLogoIsRetriedByTheNextWindow();
    void reopenedWindowShowsLogoWithoutReadingTheFile();
    void cleanupTestCase();

private:
    QString logoPath() const { return QDir(resources_).filePath(QStringLiteral("Quenvale_Logo.png")); }
    // Opens a fresh About window and returns the picture its image well shows.
    QPixmap logoOfNewWindow();
    static bool messageBoxShown();

    QString resources_;
};

void TestAboutLogo::initTestCase()
{
    const QStringList folders = resourceFolders();
    QVERIFY(!folders.isEmpty());
    resources_ = folders.first();
    QCOMPARE(QDir::cleanPath(resources_),
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources")));
    QVERIFY(QDir().mkpath(resources_));
    QFile::remove(logoPath());
    for (const QString& folder : folders.mid(1))
        if (QFile::exists(QDir(folder).filePath(QStringLiteral("Quenvale_Logo.png"))))
            QSKIP(qPrintable("an installed logo in " + folder + " would be found; the missing case cannot be made"));
}

void TestAboutLogo::cleanupTestCase()
{
    if (resources_.isEmpty())
        return;
    QFile::remove(logoPath());
    QDir().rmdir(resources_);
}

QPixmap TestAboutLogo::logoOfNewWindow()
{
    if (WindowAbout* open = SharedInstance<WindowAbout>::existing())
        open->close();
    WindowAbout* about = SharedInstance<WindowAbout>::get();
    if (!QTest::qWaitForWindowExposed(about))
        qWarning("the About window was not exposed");
    return about->ImageWell1()->pixmap();
}

bool TestAboutLogo::messageBoxShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            return true;
    return false;
}

void TestAboutLogo::missingOrUnreadableLogoIsRetriedByTheNextWindow()
{
    QVERIFY(logoOfNewWindow().isNull());
    QVERIFY(!messageBoxShown());

    QFile broken(logoPath());
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n but not a picture");
    broken.close();
    QVERIFY(logoOfNewWindow().isNull());
    QVERIFY(!messageBoxShown());

    QVERIFY(QFile::remove(logoPath()));
    const QString artwork
        = QString::fromLocal8Bit(qgetenv("LUNETRA_SOURCE_DIR")) + QStringLiteral("/resources/Quenvale_Logo.png");
    QVERIFY2(QFile::copy(artwork, logoPath()), qPrintable("cannot copy " + artwork));
    const QPixmap shown = logoOfNewWindow();
    QVERIFY(!shown.isNull());

    // Fitted into the 302 x 262 well, proportions kept.
    const QImage original(artwork);
    const QSizeF size = shown.deviceIndependentSize();
    QVERIFY2(size.width() <= 302 && size.height() <= 262,
        qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
    QVERIFY(qAbs(size.width() - 302) < 1 || qAbs(size.height() - 262) < 1);
    QCOMPARE(qRound(1000 * size.width() / size.height()), qRound(1000.0 * original.width() / original.height()));
}

void TestAboutLogo::reopenedWindowShowsLogoWithoutReadingTheFile()
{
    if (!QFile::exists(logoPath()))
        QVERIFY(QFile::copy(
            QString::fromLocal8Bit(qgetenv("LUNETRA_SOURCE_DIR")) + QStringLiteral("/resources/Quenvale_Logo.png"),
            logoPath()));
    const QImage first = logoOfNewWindow().toImage();
    QVERIFY(!first.isNull());

    // A window that read the file now would find nothing.
    QVERIFY(QFile::remove(logoPath()));
    const QImage second = logoOfNewWindow().toImage();
    QCOMPARE(second, first);
}

LUNETRA_TEST_MAIN(TestAboutLogo)
#include "tst_aboutlogo.moc"
