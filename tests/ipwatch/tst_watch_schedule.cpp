// When the watch checks besides its regular rhythm: sooner after a failed
// check, and soon after the network changed, as told by the kernel's routes
// (in a network namespace of the test's own) and by a network manager and a
// login manager played on a private system bus.
#include "TestSupport.h"

#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/Watch.h"
#include "platform/NetworkChanges.h"

#include <QNetworkInformation>
#include <QTemporaryDir>
#include <QTimer>

namespace {
const QString kKnown = QStringLiteral("203.0.113.7");

bool inPrivateNetwork() { return qEnvironmentVariableIsSet("LUNETRA_PRIVATE_NETWORK"); }

bool ip(const QStringList& args) { return QProcess::execute(QStringLiteral("ip"), args) == 0; }
} // namespace

class TestWatchSchedule : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<AddressPage> page_;
    QProcess bus_;
    QProcess fakes_;
    int folders_ = 0;

    // One command to the played services; true once they have sent its signal.
    bool tell(const QByteArray& command)
    {
        fakes_.write(command + '\n');
        while (fakes_.canReadLine() || fakes_.waitForReadyRead(10000)) {
            if (fakes_.canReadLine()) {
                const QByteArray answer = fakes_.readLine().trimmed();
                if (answer != "OK")
                    qWarning() << "the played services answered" << answer;
                return answer == "OK";
            }
        }
        qWarning() << "the played services did not answer" << fakes_.state() << fakes_.readAll();
        return false;
    }

    // A started watch over the local page, after its first check.
    std::unique_ptr<Watch> startedWatch()
    {
        auto watch = localWatch(dir_.filePath(QStringLiteral("run%1").arg(++folders_)));
        watch->notifier()->setLastAddress(kKnown);
        QSignalSpy finished(watch.get(), &Watch::checkFinished);
        watch->start();
        if (!finished.wait(20000))
            return nullptr;
        return watch;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        page_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page.html")));
        QVERIFY(page_->started());
        QVERIFY(page_->showAddress(kKnown.toUtf8()));
        IPLookup::setUrlsForTesting({page_->url()});
        // Nothing is to be mailed; should anything be, it goes nowhere.
        SmtpChannel::setPortForTesting(unusedLocalPort());

        // A bus of the test's own stands for the system bus: a socket file,
        // so that it is reachable from inside a network namespace too.
        bus_.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--address=unix:dir=") + dir_.path()});
        QVERIFY(bus_.waitForReadyRead(10000));
        const QByteArray address = bus_.readLine().trimmed();
        QVERIFY2(address.startsWith("unix:"), address.constData());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        fakes_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fakes_.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-u"), supportFile(QStringLiteral("fake_system_services.py")), QString::fromUtf8(address)});
        QVERIFY(QTest::qWaitFor([this] { return fakes_.canReadLine() || !fakes_.waitForReadyRead(10000); }, 20000));
        QCOMPARE(fakes_.readLine().trimmed(), QByteArray("READY"));
    }

    void cleanupTestCase()
    {
        IPLookup::setUrlsForTesting({});
        for (QProcess* process : {&fakes_, &bus_}) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // After each failed check the next comes sooner than the regular one,
    // then later and later, never later than the regular one; a check that
    // finds the address brings the regular rhythm back, and the next
    // failure starts from the shortest wait again.
    void failedChecksComeSooner()
    {
        auto watch = localWatch(dir_.filePath(QStringLiteral("run%1").arg(++folders_)));
        watch->setScheduleForTesting({std::chrono::milliseconds(1000), std::chrono::milliseconds(50)});
        QVERIFY(page_->answerWith("close"));
        QList<int> waits;
        QList<int> failures;
        // The page is put right, and broken again, from inside the checks:
        // every check after the first comes from the timer alone.
        connect(watch.get(), &Watch::checkFinished, this, [&] {
            waits << watch->timer()->interval();
            failures << watch->failedInARow();
            if (waits.size() == 6 || waits.size() == 8)
                QVERIFY(page_->showAddress(kKnown.toUtf8()));
            if (waits.size() == 7)
                QVERIFY(page_->answerWith("close"));
        });
        watch->start();
        QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 9, 30000);
        QCOMPARE(waits.mid(0, 9), (QList<int>{50, 100, 200, 400, 800, 1000, 1000, 50, 1000}));
        QCOMPARE(failures.mid(0, 9), (QList<int>{1, 2, 3, 4, 5, 6, 0, 1, 0}));
        QVERIFY(page_->showAddress(kKnown.toUtf8()));
    }

    void everySourceIsHeard()
    {
        NetworkChangeWatcher watcher;
        QCOMPARE(watcher.sources(),
            (QStringList{QStringLiteral("routes"), QStringLiteral("networkmanager"), QStringLiteral("logind")}));
    }

    // Waking from sleep is a change; going to sleep is not.
    void wakingUpIsAChange()
    {
        NetworkChangeWatcher watcher;
        QSignalSpy changed(&watcher, &NetworkChangeWatcher::changed);
        QVERIFY(tell("sleep true"));
        // Sent after the first, so heard after it.
        QVERIFY(tell("state 20"));
        QTRY_COMPARE(QNetworkInformation::instance()->reachability(), QNetworkInformation::Reachability::Disconnected);
        QCOMPARE(changed.size(), 1);
        QVERIFY(tell("sleep false"));
        QVERIFY(changed.wait(10000));
        QVERIFY(tell("state 70"));
        QTRY_COMPARE(QNetworkInformation::instance()->reachability(), QNetworkInformation::Reachability::Online);
    }

    // Ten changes in a row (the network going and coming back) make one
    // check, a few seconds after the last.
    void burstOfChangesMakesOneCheck()
    {
        auto watch = startedWatch();
        QVERIFY(watch);
        // Time enough for all ten to be heard before the check is due.
        watch->setScheduleForTesting(
            {std::chrono::hours(1), std::chrono::hours(1), std::chrono::seconds(5), std::chrono::seconds(20)});
        QSignalSpy started(watch.get(), &Watch::checkStarted);
        QSignalSpy finished(watch.get(), &Watch::checkFinished);
        for (int i = 0; i < 9; ++i)
            QVERIFY(tell(i % 2 ? "state 70" : "state 20"));
        QVERIFY(tell("state 60"));
        QTRY_COMPARE(QNetworkInformation::instance()->reachability(), QNetworkInformation::Reachability::Site);
        QCOMPARE(started.size(), 0);
        QVERIFY(started.wait(20000));
        QVERIFY(finished.wait(20000));
        QCOMPARE(watch->address(), kKnown);
        // A later change makes a check of its own, and no other came between.
        QVERIFY(tell("sleep false"));
        QVERIFY(started.wait(30000));
        QCOMPARE(started.size(), 2);
        QVERIFY(tell("state 70"));
        QTRY_COMPARE(QNetworkInformation::instance()->reachability(), QNetworkInformation::Reachability::Online);
    }

    // A change while a check runs is checked again after it: that check's
    // answer may be from the network before.
    void changeDuringACheckIsCheckedAgain()
    {
        HelperServer hung(QStringLiteral("http_page_server.py"), {QStringLiteral("--mode"), QStringLiteral("hang")});
        QVERIFY(hung.started());
        auto watch = startedWatch();
        QVERIFY(watch);
        watch->setScheduleForTesting({std::chrono::hours(1), std::chrono::hours(1), std::chrono::milliseconds(10),
            std::chrono::milliseconds(100)});
        // The silent service holds the check for its share of the round.
        IPLookup::setUrlsForTesting({QStringLiteral("http://127.0.0.1:%1/").arg(hung.port()), page_->url() + "a",
            page_->url() + "b", page_->url() + "c"});
        QSignalSpy started(watch.get(), &Watch::checkStarted);
        QSignalSpy finished(watch.get(), &Watch::checkFinished);
        watch->refresh();
        QVERIFY(tell("sleep false"));
        QVERIFY(finished.wait(IPLookup::roundBoundMs + 5000));
        IPLookup::setUrlsForTesting({page_->url()});
        QVERIFY(started.size() == 2 || started.wait(5000));
        QCOMPARE(started.size(), 2);
        QVERIFY(finished.wait(20000));
    }

    // A default route that comes or goes, as with a VPN or a new Wi-Fi.
    void defaultRouteChangeStartsACheck()
    {
        if (!inPrivateNetwork())
            QSKIP("changes the routing table: needs a network namespace of its own");
        auto watch = startedWatch();
        QVERIFY(watch);
        QSignalSpy started(watch.get(), &Watch::checkStarted);
        QVERIFY(ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("dev"),
            QStringLiteral("lo")}));
        QVERIFY(started.wait(15000));
        QVERIFY(ip({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")}));
        QVERIFY(started.wait(15000));
        QCOMPARE(started.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestWatchSchedule)
#include "tst_watch_schedule.moc"
