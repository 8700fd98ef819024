/*
 * Runs the address lookup against helper servers on loopback, from the exact shell command line up
 * to the asynchronous check. IPLookup is steered either by one command line for a single page or
 * by a list of service URLs tried in turn; Shell is also driven directly where the time limit, the
 * output cap or the exit code matters. Both overrides outlive a single test: init() resets the
 * command line, while tests that set the URLs clear them as their last step. Some checks look in
 * /proc for processes left behind, and one uses up the file descriptors to make a start fail.
 */
#include "TestSupport.h"

#include "ipwatch/AddressLookup.h"
#include "ipwatch/IPLookup.h"
#include "platform/Shell.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Processes whose command line mentions the marker: what a killed lookup
// must not leave behind.
int processesMentioning(const QByteArray& marker)
{
    int count = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool isPid = false;
        pid.toInt(&isPid);
        if (!isPid)
            continue;
        // A process may end between the listing and this open; the open then fails and it is not
        // counted.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Arguments in cmdline are separated by NUL bytes, so the marker has to lie within a
        // single argument. Processes running Python are skipped, which leaves out the helper
        // servers.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker)
            && !QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).contains(QLatin1String("python")))
            ++count;
    }
    return count;
}
// Every descriptor this process may open is taken while it lives: a few
// above those open now, under a lowered limit, so that nothing else runs
// short meanwhile.
class DescriptorsTaken {
public:
    DescriptorsTaken()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        // The entries are links to whatever is open; without QDir::System, pipes and sockets might
        // be left out and the highest number come out too low.
        for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            highest = std::max(highest, fd.toInt());
        rlimit lowered = saved_;
        // Descriptor numbers stay below the limit: with 9 as the highest, the limit becomes 25 and
        // 24 the last number that can be handed out. Only the soft limit changes, so the
        // destructor may raise it again.
        lowered.rlim_cur = rlim_t(highest + 16);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // Ends at the first open that fails, which leaves its reason in errno for taken().
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_ << fd;
    }
    // Closes the descriptors and restores the limit, so whatever runs after the scope can open
    // files again.
    ~DescriptorsTaken()
    {
        for (const int fd : std::as_const(taken_))
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Reads errno as the constructor left it, so it must be asked right after construction, before
    // another call changes it.
    bool taken() const { return !taken_.isEmpty() && errno == EMFILE; }

private:
    rlimit saved_{};
    QList<int> taken_;
};

} // namespace

class TestLookup : public QObject {
    Q_OBJECT
private slots:
    // Keeps a command line set by one test or data row from reaching the next.
    void init() { IPLookup::setCommandLineForTesting(QString()); }

    void commandLineIsTheFixedPipeline()
    {
        // --fail drops the body of an error answer, and -L with no redirects allowed turns a
        // redirect into a failure. sed then deletes letters, slashes, angle brackets, blanks and
        // colons, leaving digits, dots and line ends.
        QCOMPARE(IPLookup::commandLineFor(QStringLiteral("http://example.com/")),
            QStringLiteral("curl -s --fail -L --max-redirs 0 http://example.com/ | sed 's/[a-zA-Z/<> :]//g'"));
        // Test programs are linked with loopback pages, never the outside services.
        const QList<LookupService> services = IPLookup::services();
        QCOMPARE(services.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(services[i].host, QStringLiteral("127.0.0.%1").arg(i + 1));
            QCOMPARE(services[i].commandLine, IPLookup::commandLineFor(services[i].url));
        }
    }

    void urlList_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("urls");
        const QString a = QStringLiteral("https://a.example/");
        const QString b = QStringLiteral("http://b.example:8080/ip");
        QTest::newRow("one") << a << QStringList{a};
        // Blanks around a URL are trimmed; one inside it, as in a later row, rejects the URL.
        QTest::newRow("in order, blanks and empty parts ignored") << " " + a + " ;; " + b + ";" << QStringList{a, b};
        QTest::newRow("a repeat counts once") << a + ";" + b + ";" + a << QStringList{a, b};
        // A bad entry is dropped by itself: the good URL after it is still taken.
        QTest::newRow("scheme required") << "a.example/;ftp://a.example/;" + b << QStringList{b};
        QTest::newRow("no host") << "https:///ip;" + b << QStringList{b};
        // Each of these would mean something to /bin/sh in the command line.
        QTest::newRow("query") << "https://a.example/?ip=4&x=1" << QStringList();
        QTest::newRow("glob") << "https://a.example/*" << QStringList();
        QTest::newRow("expansion") << "https://a.example/$(id)" << QStringList();
        QTest::newRow("quote") << "https://a.example/'x'" << QStringList();
        QTest::newRow("inner blank") << "https://a.example/ ip" << QStringList();
        QTest::newRow("brackets") << "http://[::1]:8080/" << QStringList();
        QTest::newRow("nothing") << "" << QStringList();
    }

    void urlList()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, urls);
        QCOMPARE(IPLookup::parseUrlList(list), urls);
    }

    // The blocking lookup goes on to the next service past one that cannot
    // be reached or answers with an error or no address, and stops at the
    // first address.
    void runTriesTheServicesInTurn()
    {
        QTemporaryDir dir;
        // Each page has a loopback address of its own, so the services differ by host and not just
        // by port.
        AddressPage broken(dir.filePath(QStringLiteral("broken.html")), QStringLiteral("127.0.0.2"));
        AddressPage good(dir.filePath(QStringLiteral("good.html")), QStringLiteral("127.0.0.3"));
        AddressPage unused(dir.filePath(QStringLiteral("unused.html")), QStringLiteral("127.0.0.4"));
        QVERIFY(broken.started() && good.started() && unused.started());
        QVERIFY(broken.showBytes("<p>10.0.0.1</p>\n"));
        QVERIFY(good.showAddress("203.0.113.7"));
        QVERIFY(unused.showAddress("198.51.100.1"));
        IPLookup::setUrlsForTesting({QStringLiteral("http://127.0.0.1:%1/").arg(unusedLocalPort()), broken.url(),
            good.url(), unused.url()});
        // The text is the filtered page with its line end, not a trimmed address.
        QCOMPARE(IPLookup::run(), QStringLiteral("203.0.113.7\n"));
        QCOMPARE(broken.requests(), 1);
        // The third service answered, so the fourth must not be asked at all.
        QCOMPARE(unused.requests(), 0);

        // Now the third fails too: --fail turns the 503 into empty output and the fourth service
        // gets its turn.
        QVERIFY(good.answerWith("503"));
        QCOMPARE(IPLookup::run(), QStringLiteral("198.51.100.1\n"));
        IPLookup::setUrlsForTesting({});
    }

    // A redirect is no answer, whatever its body says: a captive portal
    // sends one with a page of its own.
    void redirectPrintsNothing_data()
    {
        QTest::addColumn<QByteArray>("status");
        for (const char* status : {"301", "302", "303", "307", "308"})
            QTest::newRow(status) << QByteArray(status);
    }

    void redirectPrintsNothing()
    {
        QFETCH(QByteArray, status);
        QTemporaryDir dir;
        AddressPage page(dir.filePath(QStringLiteral("page.html")));
        QVERIFY(page.started());
        QVERIFY(page.showAddress("203.0.113.7"));
        QVERIFY(page.answerWith(status));
        IPLookup::setUrlsForTesting({page.url()});
        QCOMPARE(IPLookup::run(), QString());
        // One request shows that the page was really asked and that the redirect was not followed.
        QCOMPARE(page.requests(), 1);
        IPLookup::setUrlsForTesting({});
    }

    void pageFiltered_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one line of markup")
            << QByteArray("<html><head><title>IP</title></head><body>Current IP: 203.0.113.7</body></html>\n")
            << QStringLiteral("203.0.113.7\n");
        // Five lines in, five line ends out: sed works line by line, so the four lines of pure
        // markup become empty ones.
        QTest::newRow("several lines keep their ends")
            << QByteArray("<html>\n<body>\n203.0.113.7\n</body>\n</html>\n") << QStringLiteral("\n\n203.0.113.7\n\n\n");
        QTest::newRow("kept characters pass through")
            << QByteArray("<p>IP = \"203.0.113.7\" - \xc3\xb1 10.0.0.1\t</p>\n")
            << QStringLiteral("=\"203.0.113.7\"-\u00f110.0.0.1\t\n");
        QTest::newRow("no line end at the end") << QByteArray("203.0.113.9") << QStringLiteral("203.0.113.9");
        QTest::newRow("empty page") << QByteArray() << QString();
    }

    void pageFiltered()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString pagePath = dir.filePath(QStringLiteral("page.html"));
        QFile file(pagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(page);
        // Closing flushes the bytes to disk before the server is started on the file.
        file.close();
        HelperServer server(QStringLiteral("http_page_server.py"), {QStringLiteral("--page"), pagePath});
        QVERIFY(server.started());
        IPLookup::setCommandLineForTesting(localLookupCommand(server.port()));
        QCOMPARE(IPLookup::run(), expected);
    }

    void unreachableServiceGivesEmptyText()
    {
        IPLookup::setCommandLineForTesting(localLookupCommand(unusedLocalPort()));
        // curl prints nothing when the connection is refused, so sed has nothing to filter.
        QCOMPARE(IPLookup::run(), QString());
    }

    void silentServiceIsCutOffAndNothingIsLeft()
    {
        HelperServer server(QStringLiteral("http_page_server.py"), {QStringLiteral("--mode"), QStringLiteral("hang")});
        QVERIFY(server.started());
        // The address with its port appears in the lookup's command line, and the port belongs to
        // this test's server, so other lookups do not match.
        const QByteArray marker = "127.0.0.1:" + QByteArray::number(server.port());
        Shell shell;
        shell.timeout = std::chrono::milliseconds(1500);
        QElapsedTimer clock;
        clock.start();
        shell.Execute(localLookupCommand(server.port()));
        QVERIFY(shell.TimedOut);
        QCOMPARE(shell.Result, QString());
        // Far above the 1.5 seconds set, to allow for a slow machine, yet short enough to show the
        // wait was cut.
        QVERIFY2(clock.elapsed() < 10000, "the bound did not strike");
        // Killed processes take a moment to leave the process table.
        QTRY_COMPARE_WITH_TIMEOUT(processesMentioning(marker), 0, 3000);
    }

    // Dropped before the event loop has even reported its start, a command
    // line is ended, and nothing else is: not the program's own process group.
    void droppedAtOnceEndsOnlyTheCommandLine()
    {
        // The process number keeps the marker apart from that of another run at the same time.
        const QByteArray marker = "lunetra-dropped-" + QByteArray::number(QCoreApplication::applicationPid());
        QProcess helper;
        helper.setProgram(QDir(QString::fromLocal8Bit(qgetenv("LUNETRA_BINARY_DIR")))
                              .filePath(QStringLiteral("tests/ipwatch/shell_dropped_at_once")));
        // Behind the # the marker is a shell comment: it shows in the shell's arguments without
        // changing what runs.
        helper.setArguments({QStringLiteral("sleep 30 # ") + QString::fromLatin1(marker)});
        // Puts the helper at the head of its own process group, so a signal sent to that whole
        // group by mistake would end the helper and not the test program.
        helper.setChildProcessModifier([] { ::setpgid(0, 0); });
        helper.start();
        QVERIFY(helper.waitForFinished(20000));
        // A helper ended by a signal would report CrashExit here.
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        // Killed processes take a moment to leave the process table.
        QTRY_COMPARE_WITH_TIMEOUT(processesMentioning(marker), 0, 3000);
    }

    void outputIsCappedAndEndlessPageEnds()
    {
        HelperServer server(
            QStringLiteral("http_page_server.py"), {QStringLiteral("--mode"), QStringLiteral("endless")});
        QVERIFY(server.started());
        Shell shell;
        shell.timeout = std::chrono::milliseconds(1500);
        shell.Execute(localLookupCommand(server.port()));
        QVERIFY(shell.TimedOut);
        // A run that timed out gives no text, not the part received so far.
        QCOMPARE(shell.Result, QString());

        HelperServer huge(QStringLiteral("http_page_server.py"), {QStringLiteral("--mode"), QStringLiteral("huge")});
        QVERIFY(huge.started());
        Shell capped;
        capped.Execute(localLookupCommand(huge.port()));
        QVERIFY(!capped.TimedOut);
        // The cap counts bytes of output, so the text is turned back into UTF-8 before measuring.
        QCOMPARE(capped.Result.toUtf8().size(), qsizetype(64 * 1024));
        QVERIFY(capped.Result.startsWith(QLatin1String("203.0.113.7\n")));
    }

    // Bytes no page should hold: NUL, invalid UTF-8, more than the cap. The
    // lookup gives what the filter makes of them, cut at the cap and read as
    // UTF-8, and nothing worse.
    void binaryPageIsFilteredAndCapped()
    {
        QTemporaryDir dir;
        const QString pagePath = dir.filePath(QStringLiteral("page.bin"));
        // The fixed seed gives the same page on each run, so a failure can be repeated.
        QRandomGenerator random(20240305);
        QByteArray page(100 * 1024, '\0');
        for (char& byte : page)
            byte = char(random.bounded(256));
        // Plants the awkward cases at the very start: NULs, a broken two-byte sequence and an
        // encoded surrogate. The length is given because the literal holds NULs, and being 12 it
        // leaves the page's size unchanged.
        page.replace(0, 12, QByteArray("\xff\xfe\0\xc3(\xed\xa0\x80\n\0\0\n", 12));
        QFile file(pagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(page);
        file.close();

        // The expected text comes from running the same filter directly on the file, without curl
        // or Shell.
        QProcess sed;
        sed.start(QStringLiteral("sed"), {QStringLiteral("s/[a-zA-Z/<> :]//g"), pagePath});
        QVERIFY(sed.waitForFinished(10000));
        const QByteArray filtered = sed.readAllStandardOutput();
        // The filter removes about a fifth of random bytes, leaving near 80,000 of 102,400.
        // Without more than 65,536 the cap would not be put to the test.
        QVERIFY(filtered.size() > 64 * 1024);

        HelperServer server(QStringLiteral("http_page_server.py"), {QStringLiteral("--page"), pagePath});
        QVERIFY(server.started());
        Shell shell;
        shell.timeout = std::chrono::milliseconds(5000);
        shell.Execute(localLookupCommand(server.port()));
        QVERIFY(!shell.TimedOut);
        // Cut first, then decoded: a character split by the cap becomes a replacement character,
        // which decoding before the cut would not show.
        QCOMPARE(shell.Result, QString::fromUtf8(filtered.left(64 * 1024)));
    }

    // Out of descriptors, the command line cannot start: the check ends
    // once, as failed, and says why; with descriptors back the next finds
    // the address, and only it ends. (Qt reports such a start as failed
    // twice over.)
    void startFailureIsAFailedCheck()
    {
        QTemporaryDir dir;
        AddressPage page(dir.filePath(QStringLiteral("page.html")));
        QVERIFY(page.started());
        QVERIFY(page.showAddress("203.0.113.7"));
        IPLookup::setUrlsForTesting({page.url()});
        AddressLookup lookup;
        QSignalSpy finished(&lookup, &AddressLookup::finished);
        {
            // Covers only the start. The descriptors are back before the wait below, which needs
            // the event loop to work normally.
            DescriptorsTaken taken;
            QVERIFY(taken.taken());
            // start() still returns true; the failure arrives later through finished().
            QVERIFY(lookup.start());
        }
        QVERIFY(finished.wait(10000));
        // takeFirst() empties the spy, so the isEmpty() check at the end sees a second signal from
        // either lookup.
        auto outcome = finished.takeFirst().at(0).value<LookupOutcome>();
        QVERIFY(!outcome.address);
        QVERIFY2(outcome.problem.startsWith(QStringLiteral("el sistema no dejó poner en marcha la consulta de la "
                                                           "dirección («")),
            qPrintable(outcome.problem));
        QCOMPARE(page.requests(), 0);
        // The service was never asked, so the failed start must not count against it and make the
        // next check skip it.
        QVERIFY(!lookup.rests().resting(page.url()));

        QVERIFY(lookup.start());
        QVERIFY(finished.wait(10000));
        outcome = finished.takeFirst().at(0).value<LookupOutcome>();
        QCOMPARE(outcome.address, std::optional<QString>(QStringLiteral("203.0.113.7")));
        QVERIFY(finished.isEmpty());
        IPLookup::setUrlsForTesting({});
    }

    void exitCodeAndShellSyntax()
    {
        Shell shell;
        // The semicolon and the quotes work only if a shell reads the line. Text printed before a
        // non-zero exit is kept, along with the code.
        shell.Execute(QStringLiteral("printf 'a b'; exit 3"));
        QCOMPARE(shell.Result, QStringLiteral("a b"));
        QCOMPARE(shell.ExitCode, 3);
    }
};

// Runs under QCoreApplication, which gives processes and signals an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestLookup)
#include "tst_lookup.moc"
