// The history file: its place, its line format, its permissions and its
// bound. CTest runs this in a time zone half an hour off the hour and west of
// Greenwich, so the offset in each line is not the easy "+00:00".
#include "TestSupport.h"

#include "ipwatch/History.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <ctime>

namespace {

// Reads the mode with stat rather than QFile::permissions, whose result also carries the User bits
// for whoever runs the test. stat follows links, so for a link the target is measured. A missing
// path gives no bits at all, which matches neither rw nor rwx.
QFile::Permissions modeBits(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // The owner bits move up six places and the group bits one. For mode 0644, 0600 becomes
    // 0x6000, 0040 becomes 0x0040 and 0004 stays, which gives 0x6044; the User digit, second from
    // the left, stays zero.
    return QFile::Permissions(
        ((st.st_mode & 0700) << 6) | ((st.st_mode & 0070) << 1) | (st.st_mode & 0007)); // Qt's owner/group/other
}

// Group and other bits are absent, so an exact comparison with modeBits() fails on any access
// beyond the owner's.
constexpr QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions rwx = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A file that cannot be opened gives the same empty array as an empty file, so callers have to
// check for content they expect to find.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test calls init() before each test function and again before each data row, so no test sees
// another's history. A default History takes its place from the environment; one built with a path
// and a bound uses those instead.
class TestHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    QDir dir_;

private slots:
    void init()
    {
        // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder and
        // what the last test left in it.
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        dir_.setPath(tmp_->path());
        // The state folder is only named here, not created, so append() has to make it as well as
        // the folder below it.
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("state"))));
    }

    void placeFollowsTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expected"); // under the temporary folder
        // ROOT stands for the temporary folder. Data functions run before init() has made the
        // row's folder, so the test body fills it in.
        QTest::newRow("XDG_STATE_HOME") << QByteArray("ROOT/estado") << "estado/lunetra/historial.log";
        QTest::newRow("unset") << QByteArray() << "home/.local/state/lunetra/historial.log";
        // The XDG base directory standard ignores a relative path.
        QTest::newRow("relative") << QByteArray("estado") << "home/.local/state/lunetra/historial.log";
    }

    void placeFollowsTheEnvironment()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(dir_.filePath(QStringLiteral("home"))));
        if (stateHome.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome.replace("ROOT", QFile::encodeName(dir_.path())));
        // Built while the environment holds the row's values. HOME goes back before the first
        // check, because a failing QCOMPARE returns at once and would leave it changed;
        // XDG_STATE_HOME is set again by init().
        History history;
        qputenv("HOME", oldHome);

        // HOME is already restored here, so this passes only if the place was settled at
        // construction.
        QCOMPARE(history.filePath(), dir_.filePath(expected));
        QVERIFY(history.append(History::Kind::AddressChanged, QStringLiteral("203.0.113.7")));
        QCOMPARE(history.linesNewestFirst().size(), 1);
        QVERIFY(QFile::exists(dir_.filePath(expected)));
    }

    void linesComeBackNewestFirst()
    {
        History history;
        const QList<QPair<History::Kind, QString>> events{
            {History::Kind::CheckFailed, QStringLiteral("curl no obtuvo respuesta")},
            {History::Kind::AddressChanged, QStringLiteral("203.0.113.7")},
            {History::Kind::KeptForRetry, QStringLiteral("el servidor no responde")},
            {History::Kind::Refused, QStringLiteral("550 buzón inexistente")},
            {History::Kind::NotAttempted, QStringLiteral("falta el servidor SMTP")},
            {History::Kind::NoticeSent, QStringLiteral("a destinatario@example.org y copia@example.org")},
        };
        for (const auto& [kind, text] : events)
            QVERIFY(history.append(kind, text));

        const QStringList lines = history.linesNewestFirst();
        QCOMPARE(lines.size(), events.size());
        // In the order of the events above, so one index serves both lists.
        const QStringList words{"fallo", "cambio", "pendiente", "rechazado", "no enviado", "enviado"};
        // The offset is fixed at -03:30, so this matches only in the time zone CTest sets. The
        // last field admits no tab, which keeps the line at exactly three fields.
        const QRegularExpression shape(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)-03:30\\t([a-z ]+)\\t([^\\t]*)$"));
        QDateTime previous;
        for (int i = 0; i < lines.size(); ++i) {
            const auto& [kind, text] = events[events.size() - 1 - i];
            const QRegularExpressionMatch m = shape.match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(m.captured(2), words[events.size() - 1 - i]);
            QCOMPARE(m.captured(3), text);
            // The stamp is local time: within a minute of now, read as local.
            const QDateTime stamp = QDateTime::fromString(m.captured(1), Qt::ISODate);
            QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
            // Stamps hold whole seconds, so neighbours written within the same second are equal;
            // only a later stamp further down the list is wrong.
            QVERIFY(!previous.isValid() || stamp <= previous);
            previous = stamp;
        }
    }

    void textStaysOnOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a b");
        QTest::newRow("line feed") << QStringLiteral("550 uno\n550 dos") << QStringLiteral("550 uno 550 dos");
        // Characters are replaced one for one, so CR LF leaves two spaces, not one.
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a  b");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a b c");
        // Only the escape character and the NUL turn into spaces; the printable rest of the
        // terminal sequence stays.
        QTest::newRow("escape, NUL") << QStringLiteral("a\x1b[2Jb") + QChar(0) << QStringLiteral("a [2Jb ");
        QTest::newRow("accents") << QStringLiteral("dirección «nueva»") << QStringLiteral("dirección «nueva»");
    }

    void textStaysOnOneLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        History history;
        QVERIFY(history.append(History::Kind::Refused, text));
        QVERIFY(history.append(History::Kind::NoticeSent, QStringLiteral("después")));
        const QByteArray file = readAll(history.filePath());
        // Two records make two line ends and, with two separators each, four tabs. An unreplaced
        // character in the text would raise one of the counts.
        QCOMPARE(file.count('\n'), 2);
        QCOMPARE(file.count('\t'), 4);
        const QStringList lines = history.linesNewestFirst();
        QCOMPARE(lines.size(), 2);
        // The text under test was written first, so it comes back second. Taking everything from
        // the third field on would also bring up a stray tab.
        QCOMPARE(lines[1].section(u'\t', 2), stored);
    }

    void ownerOnly_data()
    {
        QTest::addColumn<bool>("existedOpen");
        QTest::newRow("created here") << false;
        QTest::newRow("left open by someone") << true;
    }

    void ownerOnly()
    {
        QFETCH(bool, existedOpen);
        History history;
        const QString folder = QFileInfo(history.filePath()).absolutePath();
        if (existedOpen) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeFile(history.filePath(), "antes\n"));
            // Qt's digits are owner, user, group and other, so 0x7755 sets mode 0755 and 0x6644
            // below sets 0644.
            QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
            QVERIFY(QFile::setPermissions(history.filePath(), QFile::Permissions(0x6644)));
        }
        // Even a permissive umask must not open them up.
        const mode_t oldMask = ::umask(0);
        // The result is kept and checked only after the old umask is back, since a failing QVERIFY
        // would return with the mask still at zero.
        const bool appended = history.append(History::Kind::AddressChanged, QStringLiteral("203.0.113.7"));
        ::umask(oldMask);
        QVERIFY(appended);
        // Holds for both rows: append() must narrow a folder and a file that already exist, not
        // just create new ones narrowly.
        QCOMPARE(modeBits(folder), rwx);
        QCOMPARE(modeBits(history.filePath()), rw);
        // In the other row the test itself made the state folder with mkpath, so its mode says
        // nothing about append().
        if (!existedOpen)
            QCOMPARE(modeBits(QFileInfo(folder).absolutePath()), rwx); // the state folder itself
    }

    void boundKeepsTheNewestWholeLines()
    {
        const QString path = dir_.filePath(QStringLiteral("state/lunetra/historial.log"));
        // A line here takes 45 to 47 bytes, so 400 of them come to over 18,000 and the bound has
        // to cut the file more than once.
        constexpr qint64 bound = 4096;
        History history(path, bound);
        QStringList appended;
        for (int i = 0; i < 400; ++i) {
            const QString text = QStringLiteral("suceso %1").arg(i);
            QVERIFY(history.append(History::Kind::KeptForRetry, text));
            appended.prepend(text);
            // Checked after each append, so the file may not exceed the bound even between cuts.
            QVERIFY2(QFileInfo(path).size() <= bound, qPrintable(QString::number(QFileInfo(path).size())));
        }
        const QStringList lines = history.linesNewestFirst();
        // Rules out a cut that throws away nearly everything; a full file of 4096 bytes has room
        // for about 87 lines.
        QVERIFY(lines.size() > 20);
        QVERIFY(lines.size() < 400);
        // The newest, in order, each one whole.
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i].section(u'\t', 2), appended[i]);
        // The file must open with the oldest line listed. A cut in the middle of a line would
        // leave a fragment here that the list might not show.
        QVERIFY(readAll(path).startsWith(lines.last().toUtf8()));
        // Cutting the file must not widen its permissions.
        QCOMPARE(modeBits(path), rw);
    }

    // The line's time is local, with the offset always written out, so
    // every line has the same shape: "+00:00" rather than "Z".
    void timestampShowsTheOffset_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("offset");
        QTest::newRow("UTC") << QByteArray("UTC0") << "+00:00";
        // POSIX zone strings count the offset westward, so -5:45 means 5 hours 45 minutes east of
        // Greenwich, written +05:45 in the line.
        QTest::newRow("east, a quarter past") << QByteArray("<+0545>-5:45") << "+05:45";
        QTest::newRow("west, half past") << QByteArray("<-0330>+3:30") << "-03:30";
    }

    void timestampShowsTheOffset()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, offset);
        // Put back before the first check, so a failure here cannot shift the zone the other tests
        // rely on.
        const QByteArray oldZone = qgetenv("TZ");
        qputenv("TZ", zone);
        ::tzset();
        History history;
        const bool appended = history.append(History::Kind::AddressChanged, QStringLiteral("203.0.113.7"));
        // An instant: a local time would be read again in the zone restored below.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        qputenv("TZ", oldZone);
        ::tzset();
        QVERIFY(appended);
        const QStringList lines = history.linesNewestFirst();
        QCOMPARE(lines.size(), 1);
        const QRegularExpressionMatch m = QRegularExpression(
            QStringLiteral(
                "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)([-+]\\d\\d:\\d\\d)\\tcambio\\t203\\.0\\.113\\.7$"))
                                              .match(lines.first());
        QVERIFY2(m.hasMatch(), qPrintable(lines.first()));
        QCOMPARE(m.captured(2), offset);
        // The time written is the local time of that zone.
        const QDateTime stamp = QDateTime::fromString(m.captured(1) + m.captured(2), Qt::ISODate);
        QVERIFY2(qAbs(stamp.secsTo(now)) < 60, qPrintable(lines.first()));
    }

    // A symbolic link at the file or at its folder is refused, not followed:
    // what it names keeps its bytes and its permissions, and is not read
    // as the history either.
    void symbolicLinksAreNotFollowed_data()
    {
        QTest::addColumn<QString>("link"); // under the state folder
        QTest::addColumn<QString>("target"); // under the temporary folder
        QTest::newRow("file") << "lunetra/historial.log"
                              << "elsewhere/notes.txt";
        QTest::newRow("folder") << "lunetra"
                                << "elsewhere";
        QTest::newRow("file, link to nothing") << "lunetra/historial.log"
                                               << "elsewhere/missing.txt";
    }

    void symbolicLinksAreNotFollowed()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        const QString elsewhere = dir_.filePath(QStringLiteral("elsewhere"));
        const QString notes = dir_.filePath(QStringLiteral("elsewhere/notes.txt"));
        // Shaped like real history lines, so reading through the link would list them. At 42 bytes
        // each, twenty make 840, well over the bound of 256 used below.
        const QByteArray content = QByteArray("2024-01-01T00:00:00+00:00\tcambio\tnot mine\n").repeated(20);
        QVERIFY(writeFile(notes, content));
        QVERIFY(QFile::setPermissions(elsewhere, QFile::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(notes, QFile::Permissions(0x6644)));
        const QString linkPath = dir_.filePath(QStringLiteral("state/") + link);
        // Makes only the link's parent: state/lunetra for the file rows, just state for the folder
        // row, where lunetra is the link itself.
        QVERIFY(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
        QVERIFY(QFile::link(dir_.filePath(target), linkPath));

        // A bound small enough that a followed link would have been cut.
        History history(dir_.filePath(QStringLiteral("state/lunetra/historial.log")), 256);
        QVERIFY(!history.append(History::Kind::AddressChanged, QStringLiteral("203.0.113.7")));
        QCOMPARE(history.linesNewestFirst(), QStringList());

        QCOMPARE(readFile(notes), content);
        // Mode 0644 as set above; the digit 6 for User is missing because modeBits() does not fill
        // it.
        QCOMPARE(modeBits(notes), QFile::Permissions(0x6044));
        QCOMPARE(modeBits(elsewhere), QFile::Permissions(0x7055));
        // Nothing new may appear beside the notes: no history file through the folder link, no
        // missing.txt through the dangling one, no hidden temporary.
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.txt")});
        QVERIFY(QFileInfo(linkPath).isSymLink());
    }

    // Something that is not a file in its place: no write, no wait.
    void fifoIsRefused()
    {
        History history;
        QVERIFY(QDir().mkpath(QFileInfo(history.filePath()).absolutePath()));
        // A plain open of a FIFO blocks until the other end is opened, and nobody opens it here,
        // so a blocking open would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(history.filePath()).constData(), 0600), 0);
        QVERIFY(!history.append(History::Kind::AddressChanged, QStringLiteral("203.0.113.7")));
        QCOMPARE(history.linesNewestFirst(), QStringList());
    }

    void missingFileListsNothing()
    {
        History history;
        QCOMPARE(history.linesNewestFirst(), QStringList());
        // Listing must not create the file as a side effect.
        QVERIFY(!QFile::exists(history.filePath()));
    }

    void unwritablePlaceReportsFalse()
    {
        // A file where the folder should be.
        QVERIFY(writeFile(dir_.filePath(QStringLiteral("state")), "x"));
        History history;
        QVERIFY(!history.append(History::Kind::AddressChanged, QStringLiteral("203.0.113.7")));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
