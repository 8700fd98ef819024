// The preference store against real files in a private configuration folder.
#include "platform/Errors.h"
#include "prefs/EasyPrefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace EasyPrefs;

namespace {

// An unreadable file yields its error text instead of empty bytes, so it cannot pass for an empty
// file and the failed comparison shows the reason.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable: " + f.errorString().toUtf8() + '>';
    return f.readAll();
}

// Replaces any earlier content. The checks return from this helper alone: a failure is recorded
// against the test, but the caller runs on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(f.errorString()));
    QCOMPARE(f.write(content), content.size());
}

// The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. stat() follows
// symbolic links, and a path it cannot look up gives 0, which no expected mode equals.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Root passes the permission checks that the EACCES rows rely on, so those rows are skipped for
// it.
bool runningAsRoot() { return ::geteuid() == 0; }

} // namespace

// The store is a set of free functions over one state for the whole process, so pairs survive from
// one test to the next. What separates the tests is InitPrefFile, which drops the pairs in memory
// before it reads, and init(), which points XDG_CONFIG_HOME at a new folder. A typical test writes
// a file, loads it, changes or saves, and compares the bytes on disk.
class TestEasyPrefs : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    // The configuration folder the store is told to use. A test that changes it must export
    // XDG_CONFIG_HOME again, or the store and prefPath() would look in different places.
    QString folder_;

    QString prefPath() const { return QDir(folder_).filePath(QStringLiteral("com.quenvale.lunetra.plist")); }

private slots:
    // Needs the store untouched, so it runs before every other test.
    void writeBeforeAnyInitIsMissingObject() { QVERIFY_THROWS_EXCEPTION(NilObjectException, WritePrefFile()); }

    // Runs before the first test too, but only sets the environment and leaves the store alone.
    void init()
    {
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        // Not created: a first start may find no configuration folder at all.
        folder_ = tmp_->filePath(QStringLiteral("config"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_));
    }

    void cleanup()
    {
        // A failed row may leave a folder without permissions behind.
        QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Deletes the folder and its contents, which needs the permissions given back just above.
        tmp_.reset();
    }

    // Names and values are listed pair by pair in file order. writtenBack is the form a save gives
    // them: each pair on a line of its own, with an equals sign and a line feed.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QByteArray>("writtenBack");

        // b=x=y gives the name b and the value x=y. The line c has an empty value and comes back
        // as c=, and the empty line is a pair with an empty name, written as a lone equals sign.
        // The last line feed ends that line and starts no other.
        QTest::newRow("first = splits; no = and empty line")
            << QByteArray("a=1\nb=x=y\nc\n\n") << QStringList{"a", "b", "c", ""} << QStringList{"1", "x=y", "", ""}
            << QByteArray("a=1\nb=x=y\nc=\n=\n");
        QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringList{} << QByteArray();
        // Unlike the empty file, which holds no pairs, a single line feed is one empty line and so
        // one pair.
        QTest::newRow("only a line feed")
            << QByteArray("\n") << QStringList{""} << QStringList{""} << QByteArray("=\n");
        QTest::newRow("last line without line feed")
            << QByteArray("a=1\nb=2") << QStringList{"a", "b"} << QStringList{"1", "2"} << QByteArray("a=1\nb=2\n");
        // The carriage return goes with the line feed it precedes, so the value is 1 and the save
        // writes bare line feeds.
        QTest::newRow("CR LF") << QByteArray("a=1\r\nb=x=y\r\n\r\nc=3") << QStringList{"a", "b", "", "c"}
                               << QStringList{"1", "x=y", "", "3"} << QByteArray("a=1\nb=x=y\n=\nc=3\n");
        QTest::newRow("CR not before a line feed stays")
            << QByteArray("a=x\ry\n") << QStringList{"a"} << QStringList{"x\ry"} << QByteArray("a=x\ry\n");
        // A later duplicate is neither merged nor moved next to the first.
        QTest::newRow("duplicates keep their places") << QByteArray("a=1\nb=2\na=3\n") << QStringList{"a", "b", "a"}
                                                      << QStringList{"1", "2", "3"} << QByteArray("a=1\nb=2\na=3\n");
        QTest::newRow("UTF-8") << QByteArray("asuntopref=IP de Begoña — casa\n") << QStringList{"asuntopref"}
                               << QStringList{QStringLiteral("IP de Begoña — casa")}
                               << QByteArray("asuntopref=IP de Begoña — casa\n");
        // The byte ff becomes U+FFFD, written as ef bf bd. The c3 at the very end begins a
        // character that never comes and must be replaced too, not lost. The literals are split
        // because the digit 1 would otherwise be read as part of the hex escape.
        QTest::newRow("invalid UTF-8 is replaced, the rest kept")
            << QByteArray("a=\xff"
                          "1\nb=2\nc=\xc3")
            << QStringList{"a", "b", "c"} << QStringList{QStringLiteral("\uFFFD1"), "2", QStringLiteral("\uFFFD")}
            << QByteArray("a=\xef\xbf\xbd"
                          "1\nb=2\nc=\xef\xbf\xbd\n");
        // Larger than one read, so lines cross the reader's buffer boundary.
        const QByteArray longValue(20000, 'v');
        QTest::newRow("lines longer than a read")
            << QByteArray("a=" + longValue + "\nb=2\n") << QStringList{"a", "b"}
            << QStringList{QString::fromLatin1(longValue), "2"} << QByteArray("a=" + longValue + "\nb=2\n");
    }

    void roundTrip()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QFETCH(QStringList, values);
        QFETCH(QByteArray, writtenBack);

        QVERIFY(QDir().mkpath(folder_));
        writeFile(prefPath(), content);
        InitPrefFile(QString());
        for (qsizetype i = 0; i < names.size(); ++i) {
            // A lookup finds the first pair of a name, so later duplicates are left to the
            // comparison of the written file. With a, b, a the third name has index 0, not 2, and
            // is skipped. The odd default tells a missing name from one with an empty value.
            if (names.indexOf(names[i]) == i)
                QCOMPARE(GetPrefString(names[i], QStringLiteral("<default>")), values[i]);
        }
        WritePrefFile();
        QCOMPARE(readAll(prefPath()), writtenBack);
        // Reading what was written gives the same pairs again.
        InitPrefFile(QString());
        WritePrefFile();
        QCOMPARE(readAll(prefPath()), writtenBack);
    }

    void missingFileIsCreatedEmptyAndOwnerOnly()
    {
        // Makes sure the folder is missing as well, so InitPrefFile has to create both it and the
        // file.
        QVERIFY(!QFileInfo::exists(folder_));
        InitPrefFile(QString());
        QVERIFY(QFileInfo::exists(prefPath()));
        QCOMPARE(QFileInfo(prefPath()).size(), 0);
        QCOMPARE(modeOf(prefPath()), mode_t(0600));
        // A newly created file holds no pairs, so the caller's default comes back.
        QCOMPARE(GetPrefString(QStringLiteral("smtppref"), QStringLiteral("def")), QStringLiteral("def"));
        WritePrefFile();
        QCOMPARE(readAll(prefPath()), QByteArray());
        QCOMPARE(modeOf(prefPath()), mode_t(0600));
    }

    void argumentNamesAnotherFileInTheSameFolder()
    {
        QVERIFY(QDir().mkpath(folder_));
        writeFile(QDir(folder_).filePath(QStringLiteral("otro.txt")), "k=otro\n");
        writeFile(prefPath(), "k=defecto\n");
        InitPrefFile(QStringLiteral("otro.txt"));
        QCOMPARE(GetPrefString(QStringLiteral("k"), QString()), QStringLiteral("otro"));
        // Loading the usual file replaces the pairs of the other one: k is now defecto, not otro.
        InitPrefFile(QString());
        QCOMPARE(GetPrefString(QStringLiteral("k"), QString()), QStringLiteral("defecto"));
    }

    void lookupsAndChanges()
    {
        QVERIFY(QDir().mkpath(folder_));
        writeFile(prefPath(), "vacio=\ndup=1\notro=x\ndup=2\nMayus=M\n");
        InitPrefFile(QString());

        // A name that is present with an empty value counts as set, so the default is not used.
        QCOMPARE(GetPrefString(QStringLiteral("vacio"), QStringLiteral("def")), QString());
        QCOMPARE(GetPrefString(QStringLiteral("ausente"), QStringLiteral("def")), QStringLiteral("def"));
        QCOMPARE(GetPrefString(QStringLiteral("dup"), QString()), QStringLiteral("1"));
        // Names are case-sensitive: Mayus does not answer for mayus, and setting mayus below adds
        // a second name.
        QCOMPARE(GetPrefString(QStringLiteral("mayus"), QStringLiteral("def")), QStringLiteral("def"));

        SetPrefString(QStringLiteral("dup"), QStringLiteral("9"));
        SetPrefString(QStringLiteral("nuevo"), QStringLiteral("a=b=c"));
        SetPrefString(QStringLiteral("mayus"), QStringLiteral("m"));
        WritePrefFile();
        // The default asked for is not added; the first duplicate alone changes;
        // new names go last, in the order they were set.
        QCOMPARE(readAll(prefPath()), QByteArray("vacio=\ndup=9\notro=x\ndup=2\nMayus=M\nnuevo=a=b=c\nmayus=m\n"));

        InitPrefFile(QString());
        QCOMPARE(GetPrefString(QStringLiteral("nuevo"), QString()), QStringLiteral("a=b=c"));

        // A change that was never saved is lost on the next load, which brings back the x from the
        // file.
        SetPrefString(QStringLiteral("otro"), QStringLiteral("sin guardar"));
        InitPrefFile(QString());
        QCOMPARE(GetPrefString(QStringLiteral("otro"), QString()), QStringLiteral("x"));
    }

    void saveMakesTheFileOwnerOnlyAndLeavesNothingElse()
    {
        QVERIFY(QDir().mkpath(folder_));
        writeFile(prefPath(), "a=1\n");
        // Starts at 0644, so the 0600 found afterwards must come from the save.
        QVERIFY(QFile::setPermissions(prefPath(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        InitPrefFile(QString());
        SetPrefString(QStringLiteral("b"), QStringLiteral("2"));
        WritePrefFile();
        QCOMPARE(readAll(prefPath()), QByteArray("a=1\nb=2\n"));
        QCOMPARE(modeOf(prefPath()), mode_t(0600));
        // Hidden entries are listed too, so a temporary file left by the save would show up.
        QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("com.quenvale.lunetra.plist")});
    }

    void saveThroughASymbolicLinkKeepsTheLink()
    {
        QVERIFY(QDir().mkpath(folder_));
        // Lies outside the configuration folder, so the save has to follow the link to reach it.
        const QString real = tmp_->filePath(QStringLiteral("dotfiles.plist"));
        writeFile(real, "a=1\n");
        QVERIFY(QFile::link(real, prefPath()));
        InitPrefFile(QString());
        SetPrefString(QStringLiteral("a"), QStringLiteral("2"));
        WritePrefFile();
        // Renaming a new file over the link's own path would save the value but turn the link into
        // a regular file.
        QVERIFY(QFileInfo(prefPath()).isSymLink());
        QCOMPARE(readAll(real), QByteArray("a=2\n"));
    }

    // The codes are errno values, which IOException has to hand on unchanged.
    void unreadableFile_data()
    {
        QTest::addColumn<bool>("directoryInPlace");
        QTest::addColumn<int>("errorCode");
        QTest::newRow("no read permission") << false << EACCES;
        QTest::newRow("a directory in its place") << true << EISDIR;
    }

    void unreadableFile()
    {
        QFETCH(bool, directoryInPlace);
        QFETCH(int, errorCode);
        QVERIFY(QDir().mkpath(folder_));
        const QByteArray old("a=1\n");
        if (directoryInPlace) {
            // Reading a directory fails with EISDIR for root as well, so this row needs no skip.
            QVERIFY(QDir().mkpath(prefPath()));
        } else {
            if (runningAsRoot())
                QSKIP("root reads files without read permission");
            writeFile(prefPath(), old);
            QVERIFY(QFile::setPermissions(prefPath(), QFileDevice::WriteOwner));
        }
        // Three outcomes can be told apart later: this text if the old pairs stayed, 1 if the file
        // was read after all, and def if the store is empty.
        SetPrefString(QStringLiteral("a"), QStringLiteral("en memoria"));
        try {
            InitPrefFile(QString());
            QFAIL("InitPrefFile read a file it cannot read");
        } catch (const IOException& e) {
            QCOMPARE(e.errorCode(), errorCode);
            QVERIFY2(e.message().contains(prefPath()), qPrintable(e.message()));
        }
        // The pairs were dropped before the failure.
        QCOMPARE(GetPrefString(QStringLiteral("a"), QStringLiteral("def")), QStringLiteral("def"));
        if (!directoryInPlace) {
            // Read permission is given back so that the test itself can check that the failed load
            // left the bytes alone.
            QVERIFY(QFile::setPermissions(prefPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(readAll(prefPath()), old);
        }
    }

    void missingFileThatCannotBeCreated()
    {
        // A regular file where the configuration folder should be: fails for root too.
        const QString blocker = tmp_->filePath(QStringLiteral("ocupado"));
        writeFile(blocker, "no soy una carpeta\n");
        // prefPath() follows folder_, and the variable is exported again because init() had set
        // the earlier folder.
        folder_ = blocker + QStringLiteral("/config");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_));
        try {
            InitPrefFile(QString());
            QFAIL("InitPrefFile created a file in a folder that cannot exist");
        } catch (const IOException& e) {
            // A regular file in the middle of a path gives ENOTDIR, whatever the user's rights.
            QCOMPARE(e.errorCode(), ENOTDIR);
        }
        QCOMPARE(readAll(blocker), QByteArray("no soy una carpeta\n"));
    }

    void failedSaveLeavesTheOldFileWhole_data()
    {
        QTest::addColumn<bool>("sizeLimit");
        QTest::addColumn<int>("errorCode");
        QTest::newRow("folder without write permission") << false << EACCES;
        // Stands in for a full disk: the write fails part-way, for root too.
        QTest::newRow("write fails part-way") << true << EFBIG;
    }

    // Makes one save fail, lifts the obstacle, and then checks three things: the old file is
    // whole, nothing lies beside it, and the same pairs can still be saved. The obstacle is lifted
    // before any of those checks, because a failing check returns at once and would leave it in
    // force for later tests.
    void failedSaveLeavesTheOldFileWhole()
    {
        QFETCH(bool, sizeLimit);
        QFETCH(int, errorCode);
        if (!sizeLimit && runningAsRoot())
            QSKIP("root writes into folders without write permission");

        QVERIFY(QDir().mkpath(folder_));
        const QByteArray old("a=1\nb=2\n");
        writeFile(prefPath(), old);
        InitPrefFile(QString());
        // 65536 characters, far beyond the 4096 bytes allowed below, so the write cannot fit.
        SetPrefString(QStringLiteral("b"), QString(64 * 1024, u'x'));

        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        void (*savedHandler)(int) = SIG_DFL;
        if (sizeLimit) {
            // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG,
            // which the store can report.
            savedHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = saved;
            // Only the soft limit is lowered; an unprivileged process may raise it again as far as
            // the hard limit.
            limit.rlim_cur = 4096;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        } else {
            // The folder can still be listed and entered, but no file can be created in it.
            QVERIFY(QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // Stays 0 if the save throws no IOException, and then the comparison with the expected
        // code fails.
        int caught = 0;
        try {
            WritePrefFile();
        } catch (const IOException& e) {
            caught = e.errorCode();
        }
        if (sizeLimit) {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            // Restored after the limit, so the signal stays ignored for as long as the low limit
            // applies.
            std::signal(SIGXFSZ, savedHandler);
        } else {
            QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }

        QCOMPARE(caught, errorCode);
        QCOMPARE(readAll(prefPath()), old);
        QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("com.quenvale.lunetra.plist")});
        // The pairs in memory are untouched: a later save still has them.
        WritePrefFile();
        // The whole long value arrives, so the failed attempt neither shortened nor dropped it.
        QCOMPARE(readAll(prefPath()), QByteArray("a=1\nb=" + QByteArray(64 * 1024, 'x') + '\n'));
    }
};

// The store needs no windows, so the tests run without a display.
QTEST_GUILESS_MAIN(TestEasyPrefs)
#include "tst_easyprefs.moc"
