// A sign-in while thousands of other local clients connect to its listener
// and hold their connections open without finishing a request, with the
// descriptor limit desktops usually give a program (1,024): the program's
// descriptors stay bounded, the browser's answer still gets through, and an
// address check made meanwhile (which needs descriptors for its pipes and
// its process) ends as usual. Runs in a network namespace of its own where
// it can, so that the flood meets no other test's ports.

#include "OAuthTestSupport.h"

#include "ipwatch/AddressLookup.h"
#include "ipwatch/IPLookup.h"
#include "platform/LoopbackRedirect.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

namespace {

constexpr int kFloodClients = 3000;
constexpr rlim_t kDescriptorLimit = 1024;

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// "VmRSS" or "VmHWM" of this process, in KiB.
qint64 memoryKiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

class TestLoopbackFlood : public QObject {
    Q_OBJECT

private slots:
    void signInAndCheckWhileFlooded()
    {
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(limit.rlim_cur, kDescriptorLimit);

        QTemporaryDir dir;
        const QString pageFile = dir.filePath(QStringLiteral("page.html"));
        QVERIFY(writeFile(pageFile, "<p>203.0.113.44</p>\n"));
        HelperServer page(QStringLiteral("http_page_server.py"), {QStringLiteral("--page"), pageFile});
        QVERIFY(page.started());
        IPLookup::setCommandLineForTesting(localLookupCommand(page.port()));
        AddressLookup lookup;
        QSignalSpy checked(&lookup, &AddressLookup::finished);

        AuthorizationServer server;
        QVERIFY(server.started());
        BrowserStandIn browser(BrowserStandIn::Behaviour::Later);
        OAuthClient client = server.client();
        // Both families of the name, as for a provider that takes only it.
        client.redirectHost = QStringLiteral("localhost");
        OAuthSignIn signIn(client, browser.opener());
        QSignalSpy finished(&signIn, &OAuthSignIn::finished);
        QSignalSpy failed(&signIn, &OAuthSignIn::failed);
        signIn.start();
        QTRY_VERIFY(!browser.opened.isEmpty());
        auto* listener = signIn.findChild<LoopbackRedirect*>();
        QVERIFY(listener);

        const int before = openDescriptors();
        const qint64 rssBefore = memoryKiB("VmRSS");
        int most = before;
        int mostHeld = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            most = std::max(most, openDescriptors());
            mostHeld = std::max(mostHeld, listener->connectionCount());
        });
        sampler.start(2);

        QProcess flood;
        flood.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-u"), supportFile(QStringLiteral("slow_clients.py")), QStringLiteral("--port"),
                QString::number(browser.redirectUri().port()), QStringLiteral("--count"),
                QString::number(kFloodClients), QStringLiteral("--both")});
        QByteArray said;
        const auto floodSaid = [&](const QByteArray& text) {
            return QTest::qWaitFor([&] { return (said += flood.readAllStandardOutput()).contains(text); }, 60000);
        };
        // Half the flood in, a check starts while the other half comes; the
        // browser answers once all of it came, the last of it still held.
        QVERIFY2(floodSaid("OPENED " + QByteArray::number(kFloodClients / 2)), said.constData());
        lookup.start();
        QVERIFY2(floodSaid("DONE"), said.constData());
        const QByteArray done = said.mid(said.indexOf("DONE"));
        QVERIFY2(done.startsWith("DONE opened=" + QByteArray::number(kFloodClients) + " failed=0 "), done.constData());
        QVERIFY(listener->connectionCount() > 0);
        browser.go();

        QTRY_VERIFY2_WITH_TIMEOUT(!checked.isEmpty(), "the check did not end", 30000);
        const auto outcome = checked.first().first().value<LookupOutcome>();
        QCOMPARE(outcome.address.value_or(outcome.problem), QStringLiteral("203.0.113.44"));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 30000);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        sampler.stop();

        // Nothing the flood brought outlives the sign-in (the browser's and
        // the token request's connections may stay open for the next
        // request, as HTTP clients keep them).
        QTRY_COMPARE(listener->connectionCount(), 0);
        flood.closeWriteChannel();
        QVERIFY(flood.waitForFinished(10000));
        QTRY_VERIFY(openDescriptors() <= before + 2);
        qInfo("descriptors: %d before the flood, at most %d during it, %d after it; connections held at most: %d; "
              "resident memory: %lld KiB before, %lld KiB at the peak of the run, %lld KiB after",
            before, most, openDescriptors(), mostHeld, rssBefore, memoryKiB("VmHWM"), memoryKiB("VmRSS"));
        QVERIFY2(mostHeld <= LoopbackRedirect::maxConnections, qPrintable(QString::number(mostHeld)));
        // The listener's few, the flood's pipes, the browser's connection,
        // the token request's, and the check's pipes and connection.
        QVERIFY2(most <= before + 2 * LoopbackRedirect::maxConnections + 16, qPrintable(QString::number(most)));
    }
};

int main(int argc, char** argv)
{
    // The limit most desktops start a program with, whatever this shell has.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min(limit.rlim_max, kDescriptorLimit);
    setrlimit(RLIMIT_NOFILE, &limit);
    QCoreApplication app(argc, argv);
    TestLoopbackFlood test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loopback_flood.moc"
