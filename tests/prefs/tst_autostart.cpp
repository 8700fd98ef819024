// Starting at log-in: the check box in the Preferences window, its setting in
// the preference file, and the XDG autostart entry that "Guardar" writes or
// removes. Entries are checked with desktop-file-validate and launched with
// GLib's own desktop-entry launcher (`gio launch`), as a GNOME session starts
// them.
#include "PrefsTestHelpers.h"
#include "WindowTestSupport.h"

#include "prefs/Autostart.h"
#include "prefs/WindowPreferencias.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

namespace {

struct ToolResult {
    // Stays -1 when the tool never started, timed out or crashed, so a check for 0 fails in those
    // cases too.
    int exitCode = -1;
    QByteArray output;
};

// Waits up to 10 s for the start and 30 s for the end. A tool that does not start or finish gives
// -1 and no output; one that crashes gives -1 with whatever it had printed.
ToolResult runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    // Standard error joins the output, so the checks that desktop-file-validate printed nothing
    // cover its warnings as well.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

const QByteArray eightKeys = defaultEightSettings;
const QByteArray savedEightKeys = firstSaveEightSettings;

} // namespace

// Each test and each data row gets private XDG folders of its own, and both the settings file and
// the entry are looked up beneath them. Some tests work the Preferences window through
// SharedInstance and mouse clicks; the others call Autostart directly, which lets them choose the
// program path. cleanup() then fails any test that left a message box open.
class TestAutostart : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateXdgFolders> xdg_;

    QString entryPath() const
    {
        return QDir(xdg_->configFolder()).filePath(QStringLiteral("autostart/com.quenvale.lunetra.desktop"));
    }

private slots:
    void init()
    {
        xdg_ = std::make_unique<PrivateXdgFolders>();
        QVERIFY(xdg_->isValid());
    }

    void cleanup()
    {
        // Rows that call Autostart directly may have opened no window, hence the null check.
        if (auto* w = SharedInstance<WindowPreferencias>::existing())
            w->close();
        // The texts are gathered while the boxes are still open, since they are needed for the
        // failure message afterwards.
        QStringList errors;
        for (QMessageBox* box : shownMessageBoxes())
            errors << box->text();
        closeMessageBoxes();
        // Checked last: QVERIFY2 returns on failure, and boxes still open would be counted against
        // the next test. A test that expects a box has to close it itself.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    }

    // Goes once round: tick and save, reopen, untick and save, then save again. It starts without
    // a settings file, so the eight other keys come out as a first save writes them.
    void entryFollowsTheSavedCheckBox()
    {
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::get();
        QCheckBox* box = w->CheckBoxStartAtLogin();
        QVERIFY(!box->isChecked());

        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QVERIFY2(!QFile::exists(entryPath()), "a tick alone must not write the entry");
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);

        QCOMPARE(readFile(xdg_->prefPath()), savedEightKeys + "autostartpref=1\n");
        // The window registers the running program, here the test binary itself. The line feeds on
        // both sides make the whole line match, so this holds only while the binary's path needs
        // no quoting or escaping.
        const QByteArray entry = readFile(entryPath());
        QVERIFY2(entry.contains("\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) + '\n'),
            entry.constData());
        QVERIFY2(entry.contains("\nX-GNOME-Autostart-enabled=true\n"), entry.constData());
        const ToolResult valid = runTool(QStringLiteral("desktop-file-validate"), {entryPath()});
        QVERIFY2(valid.exitCode == 0 && valid.output.isEmpty(), valid.output.constData());

        // Closed and fetched again, the window has to show the saved state; the pointer from
        // before close() is not used any more.
        w->close();
        w = SharedInstance<WindowPreferencias>::get();
        QVERIFY(w->CheckBoxStartAtLogin()->isChecked());
        QTest::mouseClick(w->CheckBoxStartAtLogin(), Qt::LeftButton);
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY(!QFile::exists(entryPath()));
        // Unticking stores an explicit 0; the key is not dropped from the file.
        QCOMPARE(readFile(xdg_->prefPath()), savedEightKeys + "autostartpref=0\n");

        // Saving again with nothing to remove is no error.
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY(!QFile::exists(entryPath()));
    }

    // Only the value 1 ticks the box. An absent key, 0 or another word leaves it clear.
    void checkBoxLoadsFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("checked");
        QTest::newRow("older file, eight keys") << eightKeys << false;
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("1") << eightKeys + "autostartpref=1\n" << true;
        QTest::newRow("0") << eightKeys + "autostartpref=0\n" << false;
        QTest::newRow("other word") << QByteArray("autostartpref=si\n") << false;
    }

    void checkBoxLoadsFromTheFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, checked);
        // Empty bytes stand for no file at all, not for an empty one.
        if (!file.isEmpty())
            QVERIFY(writeFile(xdg_->prefPath(), file));
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::get();
        QCOMPARE(w->CheckBoxStartAtLogin()->isChecked(), checked);
        // Opening the window writes nothing of its own.
        QVERIFY(!QFile::exists(entryPath()));
    }

    // ROOT stands for the private folder, whose name is known only at run time. The expected lines
    // are spelled as they stand in the entry, under one more layer of C++ escapes.
    void entryLaunchesProgramsAtOddPaths_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << QStringLiteral("bin") << QByteArray("Exec=ROOT/bin/lunetra");
        QTest::newRow("space") << QStringLiteral("Mis programas") << QByteArray("Exec=\"ROOT/Mis programas/lunetra\"");
        // Two layers of escaping add up here. Inside the quoted argument a quote, backtick, dollar
        // or backslash gets a backslash, and then each backslash is doubled for the entry's string
        // value. So a quote in the path ends up as two backslashes and a quote, and one backslash
        // as four.
        QTest::newRow("shell characters")
            << QStringLiteral("a\"b'c`d$e\\f;g&h|i<j>k(l)m*n?o#p~q")
            << QByteArray("Exec=\"ROOT/a\\\\\"b'c\\\\`d\\\\$e\\\\\\\\f;g&h|i<j>k(l)m*n?o#p~q/lunetra\"");
        // GLib looks the program up before it expands "%%", so it cannot start
        // one whose path holds a percent sign; the entry is still the one the
        // freedesktop.org Desktop Entry standard asks for.
        QTest::newRow("percent sign") << QStringLiteral("100%u") << QByteArray("Exec=ROOT/100%%u/lunetra");
        // The tab forces the quotes and is written as a backslash and a t, with a single
        // backslash; the ñ stays as plain UTF-8.
        QTest::newRow("tab and accent") << QStringLiteral("año\tnuevo")
                                        << QByteArray("Exec=\"ROOT/año\\tnuevo/lunetra\"");
    }

    void entryLaunchesProgramsAtOddPaths()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, exec);
        const QString dir = QDir(xdg_->root()).filePath(folder);
        QVERIFY(QDir().mkpath(dir));
        const QString program = QDir(dir).filePath(QStringLiteral("lunetra"));
        // The script learns this path from the environment. It writes to a .tmp name and renames
        // it, so once the marker exists its content is complete and the polling below cannot read
        // a half-written file.
        const QString marker = QDir(xdg_->root()).filePath(QStringLiteral("started"));
        // A stand-in that records the path it was started as.
        QVERIFY(writeFile(program,
            "#!/bin/sh\nprintf %s \"$0\" > \"$LUNETRA_MARKER.tmp\" && mv \"$LUNETRA_MARKER.tmp\" "
            "\"$LUNETRA_MARKER\"\n"));
        // Without the owner's execute bit the launcher could not start the script.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Called directly because the window would register the test binary instead of this
        // script.
        Autostart::enable(program);
        const ToolResult valid = runTool(QStringLiteral("desktop-file-validate"), {entryPath()});
        QVERIFY2(valid.exitCode == 0 && valid.output.isEmpty(), valid.output.constData());
        const QByteArray entry = readFile(entryPath());
        // replace() changes exec in place: with a root of /tmp/x, the plain row becomes
        // Exec=/tmp/x/bin/lunetra. The line feeds again demand the whole line.
        QVERIFY2(
            entry.contains('\n' + exec.replace("ROOT", QFile::encodeName(xdg_->root())) + '\n'), entry.constData());
        if (folder.contains(u'%'))
            return;

        // Child processes inherit it, so it passes through gio to the script.
        qputenv("LUNETRA_MARKER", QFile::encodeName(marker));
        const ToolResult launched = runTool(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath()});
        QVERIFY2(launched.exitCode == 0, launched.output.constData());
        // gio can return before the launched script has run, so the marker is polled for up to ten
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        QCOMPARE(QString::fromUtf8(readFile(marker)), program);

        Autostart::disable();
        QVERIFY(!QFile::exists(entryPath()));
    }

    // A symbolic link in the entry's place (a dotfile tool's, say): ticking
    // puts the entry itself there, unticking removes the link; the file it
    // names is never written or removed.
    void symbolicLinkAtTheEntry_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<bool>("dangling");
        QTest::newRow("ticked") << true << false;
        QTest::newRow("ticked, link to nothing") << true << true;
        QTest::newRow("unticked") << false << false;
    }

    void symbolicLinkAtTheEntry()
    {
        QFETCH(bool, enable);
        QFETCH(bool, dangling);
        const QString target = QDir(xdg_->root()).filePath(QStringLiteral("dotfiles/lunetra.desktop"));
        const QByteArray theirs = "[Desktop Entry]\nType=Application\nName=Otra\nExec=/bin/true\n";
        // The target's folder is made even for the dangling row. A write that followed the link
        // would then succeed and create the target, which the check below would notice.
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        if (!dangling) {
            QVERIFY(writeFile(target, theirs));
            // Owner-only on purpose: an entry that took over the target's mode would fail the
            // check for group and other read permission.
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        }
        QVERIFY(QDir().mkpath(QFileInfo(entryPath()).absolutePath()));
        QVERIFY(QFile::link(target, entryPath()));

        const QString program = QDir(xdg_->root()).filePath(QStringLiteral("bin/lunetra"));
        if (enable)
            Autostart::enable(program);
        else
            Autostart::disable();

        if (dangling)
            QVERIFY(!QFileInfo::exists(target));
        else
            QCOMPARE(readFile(target), theirs);
        // QFileInfo::exists() follows links, so a link left in place could pass for the entry, or
        // for its absence if it dangles. Hence the separate question.
        QVERIFY(!QFileInfo(entryPath()).isSymLink());
        QCOMPARE(QFileInfo::exists(entryPath()), enable);
        if (enable) {
            QCOMPARE(readFile(entryPath()), Autostart::entryFor(program));
            // Readable by the desktop, as any entry.
            QCOMPARE(QFileInfo(entryPath()).permissions() & (QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther),
                QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        // No temporary file left beside it.
        QCOMPARE(QDir(QFileInfo(entryPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            enable ? QStringList{QFileInfo(entryPath()).fileName()} : QStringList{});
    }

    void unwritableFolderReachesTheUser()
    {
        // A file where the autostart folder should be: no one can write there.
        QVERIFY(writeFile(QDir(xdg_->configFolder()).filePath(QStringLiteral("autostart")), "x"));
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::get();
        w->CheckBoxStartAtLogin()->setChecked(true);
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        // The click returns with the box still open, so it can be counted and read here.
        const QList<QMessageBox*> boxes = shownMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first()->text().contains(QStringLiteral("autostart")), qPrintable(boxes.first()->text()));
        // The box was expected; left open, it would make cleanup() fail the test.
        closeMessageBoxes();
        // The setting itself was saved before.
        QVERIFY(readFile(xdg_->prefPath()).endsWith("autostartpref=1\n"));
    }
};

LUNETRA_TEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
