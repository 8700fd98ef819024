// The watch's check against several address services at once: pages on
// 127.0.0.1 … 127.0.0.4, each a service of its own, some of them failing or
// lying, and a real SMTP server that must receive only true changes.
#include "TestSupport.h"

#include "ipwatch/AddressLookup.h"
#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/History.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/Watch.h"

#include <QDir>
#include <QTemporaryDir>

namespace {
const QString kKnown = QStringLiteral("203.0.113.7");
const QString kNew = QStringLiteral("203.0.113.9");
} // namespace

class TestAddressCheck : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<AddressPage>> pages_;
    std::unique_ptr<MailServer> mail_;
    int folders_ = 0;

    AddressPage& page(int n) { return *pages_[std::size_t(n - 1)]; }

    QString newFolder() { return dir_.filePath(QStringLiteral("run%1").arg(++folders_)); }

    // A watch whose last notified address is kKnown, asking these services.
    std::unique_ptr<Watch> watchOver(const QString& folder, const QStringList& urls)
    {
        IPLookup::setUrlsForTesting(urls);
        auto watch = localWatch(folder);
        watch->notifier()->setLastAddress(kKnown);
        return watch;
    }

    static QStringList historyOf(const QString& folder)
    {
        return History(QDir(folder).filePath(QStringLiteral("historial.log"))).linesNewestFirst();
    }

    // The newest line of the history of this kind, without its time.
    static QString newest(const QString& folder, History::Kind kind)
    {
        const QString tab = QLatin1Char('\t') + History::kindWord(kind) + QLatin1Char('\t');
        for (const QString& line : historyOf(folder))
            if (line.contains(tab))
                return line.section(QLatin1Char('\t'), 2);
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        for (int n = 1; n <= 4; ++n) {
            pages_.push_back(std::make_unique<AddressPage>(
                dir_.filePath(QStringLiteral("page%1.html").arg(n)), QStringLiteral("127.0.0.%1").arg(n)));
            QVERIFY(pages_.back()->started());
        }
        mail_ = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail")),
            QStringList{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                QStringLiteral("clave")});
        QVERIFY(mail_->started());
        SmtpChannel::setPortForTesting(mail_->port());
    }

    void init()
    {
        for (auto& page : pages_) {
            QVERIFY(page->showAddress(kKnown.toUtf8()));
            page->requests();
        }
    }

    void cleanupTestCase() { IPLookup::setUrlsForTesting({}); }

    // The first service fails in a new way at each check; the others
    // answer. Every check finds the address, the history says who failed and
    // who answered, a failed service rests, and nothing is mailed until the
    // services agree on a real change.
    void failingFirstServiceIsPassedOver()
    {
        const int firstPort = unusedLocalPort();
        const QString folder = newFolder();
        auto watch = watchOver(folder,
            {QStringLiteral("http://127.0.0.1:%1/").arg(firstPort), page(2).url(), page(3).url(), page(4).url()});
        auto now = ServiceRests::Clock::now();
        watch->lookup()->rests().setClock([&now] { return now; });
        std::unique_ptr<AddressPage> first;

        struct Step {
            const char* fault;
            QByteArray mode;
            QByteArray page;
            QString note;
            QString sources;
        };
        const QString down = QStringLiteral("127.0.0.1 no respondió, o respondió con un error");
        const Step steps[] = {
            {"refuses connections", "", "", down, QStringLiteral("127.0.0.2")},
            {"answers an HTML error page", "503",
                "<html><head><title>503 Service Unavailable</title></head><body><h1>503</h1>"
                "<p>Try 203.0.113.66 later</p></body></html>\n",
                down, QStringLiteral("127.0.0.2")},
            {"lies", "file", "<p>Tu IP: 198.51.100.66</p>\n",
                QStringLiteral("127.0.0.1 dio 198.51.100.66, que ninguna otra respuesta confirma"),
                QStringLiteral("127.0.0.2 y 127.0.0.3")},
            {"limits the rate", "429", "<html><body>Too many requests from 203.0.113.7</body></html>\n", down,
                QStringLiteral("127.0.0.2")},
        };
        int asked = 0;
        for (const Step& step : steps) {
            if (!step.mode.isEmpty() && !first) {
                first = std::make_unique<AddressPage>(
                    dir_.filePath(QStringLiteral("first.html")), QStringLiteral("127.0.0.1"), firstPort);
                QVERIFY(first->started());
            }
            if (first) {
                QVERIFY(first->showBytes(step.page));
                QVERIFY(first->answerWith(step.mode));
            }
            // Past the rest the last step gave it: the first service is asked again.
            now += std::chrono::hours(24);
            QVERIFY2(checkAndWait(watch.get()), step.fault);
            QCOMPARE(watch->address(), kKnown);
            QVERIFY2(watch->statusText().contains(QStringLiteral(" con %1: %2.").arg(step.sources, kKnown)),
                qPrintable(watch->statusText()));
            QCOMPARE(newest(folder, History::Kind::ServiceProblem),
                QStringLiteral("%1; la dirección es %2 según %3").arg(step.note, kKnown, step.sources));
            QCOMPARE(mail_->storedCount(), 0);
            if (first)
                QCOMPARE(first->requests(), ++asked);
            QVERIFY(watch->lookup()->rests().resting(QStringLiteral("http://127.0.0.1:%1/").arg(firstPort)));
        }

        // Resting, the first service is not asked, and there is nothing to note.
        const int lines = historyOf(folder).size();
        QVERIFY(checkAndWait(watch.get()));
        QCOMPARE(first->requests(), asked);
        QVERIFY(watch->statusText().contains(QStringLiteral(" con 127.0.0.2: ") + kKnown));
        QCOMPARE(historyOf(folder).size(), lines);

        // A real change, given by every service: one notice.
        QVERIFY(first->showAddress(kNew.toUtf8()));
        for (int n = 2; n <= 4; ++n)
            QVERIFY(page(n).showAddress(kNew.toUtf8()));
        QVERIFY(checkAndWait(watch.get()));
        QCOMPARE(watch->address(), kNew);
        QVERIFY(mail_->nextDelivered().endsWith("\r\n\r\n" + kNew.toUtf8() + "\r\n"));
        QCOMPARE(
            newest(folder, History::Kind::AddressChanged), kNew + QStringLiteral(" (según 127.0.0.2 y 127.0.0.3)"));
        QVERIFY(checkAndWait(watch.get()));
        QCOMPARE(mail_->storedCount(), 1);
    }

    // One service alone changes its answer: its address is recorded and not
    // believed. Once a second one gives it too, it is mailed, once.
    void loneChangeWaitsForASecondAnswer()
    {
        const int before = mail_->storedCount();
        const QString folder = newFolder();
        auto watch = watchOver(folder, {page(1).url(), page(2).url(), page(3).url()});

        QVERIFY(page(1).showAddress(kNew.toUtf8()));
        QVERIFY(checkAndWait(watch.get()));
        QCOMPARE(watch->address(), kKnown);
        QCOMPARE(newest(folder, History::Kind::ServiceProblem),
            QStringLiteral("127.0.0.1 dio %1, que ninguna otra respuesta confirma; la dirección es %2 según 127.0.0.2 "
                           "y 127.0.0.3")
                .arg(kNew, kKnown));
        QCOMPARE(newest(folder, History::Kind::AddressChanged), QString());
        QCOMPARE(mail_->storedCount(), before);

        // The second service now agrees with the first, still resting one:
        // the third disagrees, and the first is asked after all.
        QVERIFY(page(2).showAddress(kNew.toUtf8()));
        QVERIFY(checkAndWait(watch.get()));
        QCOMPARE(watch->address(), kNew);
        QVERIFY(mail_->nextDelivered().endsWith("\r\n\r\n" + kNew.toUtf8() + "\r\n"));
        QCOMPARE(
            newest(folder, History::Kind::AddressChanged), kNew + QStringLiteral(" (según 127.0.0.2 y 127.0.0.1)"));
        QVERIFY(checkAndWait(watch.get()));
        QCOMPARE(mail_->storedCount(), before + 1);
    }

    // Only one service answers at all: its new address is believed only
    // when the same service gives it again at the re-check.
    void loneServiceIsAskedAgain_data()
    {
        QTest::addColumn<QByteArray>("mode"); // how the page answers the re-check
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("mails");
        QTest::newRow("same again") << QByteArray("file") << kNew << kNew
                                    << QStringLiteral(" con 127.0.0.1: %1.").arg(kNew) << 1;
        QTest::newRow("back to the known address")
            << QByteArray("file") << kKnown << kKnown << QStringLiteral(" con 127.0.0.1: %1.").arg(kKnown) << 0;
        // The first answer was shown while it waited; unconfirmed, it goes,
        // and nothing this run has checked takes its place.
        QTest::newRow("error page") << QByteArray("503") << kNew << QString()
                                    << QStringLiteral(": 127.0.0.1 dio una dirección nueva, %1, que no se pudo "
                                                      "confirmar.")
                                           .arg(kNew)
                                    << 0;
        QTest::newRow("another new address")
            << QByteArray("file") << QStringLiteral("198.51.100.5") << QString()
            << QStringLiteral(": 127.0.0.1 dio una dirección nueva, %1, que no se pudo confirmar.").arg(kNew) << 0;
    }

    void loneServiceIsAskedAgain()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, second);
        QFETCH(QString, address);
        QFETCH(QString, status);
        QFETCH(int, mails);
        const int before = mail_->storedCount();
        const int asked = page(1).requests();
        auto watch = watchOver(newFolder(),
            {page(1).url(), QStringLiteral("http://127.0.0.2:%1/").arg(unusedLocalPort()),
                QStringLiteral("http://127.0.0.3:%1/").arg(unusedLocalPort())});
        QVERIFY(page(1).showAddress(kNew.toUtf8()));
        // Before the re-check is even due, the page changes.
        connect(watch->lookup(), &AddressLookup::answered, this, [&, first = true](const QString& host) mutable {
            if (host == page(1).host() && std::exchange(first, false)) {
                QVERIFY(page(1).showAddress(second.toUtf8()));
                QVERIFY(page(1).answerWith(mode));
            }
        });
        QVERIFY(checkAndWait(watch.get()));
        QCOMPARE(page(1).requests(), asked + 2);
        QCOMPARE(watch->address(), address);
        QVERIFY2(watch->statusText().contains(status), qPrintable(watch->statusText()));
        if (mails)
            QVERIFY(!mail_->nextDelivered().isEmpty());
        QCOMPARE(mail_->storedCount(), before + mails);
    }

    // No service answers (this side's network is down, most likely): the
    // check fails, says so, and no service is blamed with a rest.
    void noServiceAnswers()
    {
        const QString folder = newFolder();
        auto watch = watchOver(folder, {page(1).url(), page(2).url(), page(3).url()});
        QVERIFY(page(1).answerWith("close"));
        QVERIFY(page(2).answerWith("502"));
        QVERIFY(page(3).showBytes("<p>10.1.2.3</p>\n"));
        QVERIFY(checkAndWait(watch.get()));
        QVERIFY2(watch->statusText().contains(
                     QStringLiteral(": ningún servicio de direcciones dio una dirección IP pública.")),
            qPrintable(watch->statusText()));
        QCOMPARE(newest(folder, History::Kind::ServiceProblem),
            QStringLiteral("127.0.0.1 no respondió, o respondió con un error; 127.0.0.2 no respondió, o respondió con "
                           "un error; 127.0.0.3 no dio una dirección IP pública («10.1.2.3»)"));
        QCOMPARE(newest(folder, History::Kind::CheckFailed),
            QStringLiteral("ningún servicio de direcciones dio una dirección IP pública"));
        for (int n = 1; n <= 3; ++n)
            QVERIFY(!watch->lookup()->rests().resting(page(n).url()));

        for (int n = 1; n <= 3; ++n)
            QVERIFY(page(n).showAddress(kKnown.toUtf8()));
        QVERIFY(checkAndWait(watch.get()));
        QVERIFY(watch->statusText().contains(QStringLiteral(" con 127.0.0.1: ") + kKnown));
    }

    // A captive portal answers each page with a redirect to its own, and
    // the body may hold an address: that is no answer, and nothing is
    // mailed.
    void redirectIsNoAnswer()
    {
        const int before = mail_->storedCount();
        auto watch = watchOver(newFolder(), {page(1).url(), page(2).url(), page(3).url()});
        int asked[4] = {};
        for (int n = 1; n <= 3; ++n) {
            QVERIFY(page(n).showAddress(kNew.toUtf8()));
            QVERIFY(page(n).answerWith("302"));
            asked[n] = page(n).requests();
        }
        QVERIFY(checkAndWait(watch.get()));
        QVERIFY2(watch->statusText().contains(
                     QStringLiteral(": ningún servicio de direcciones respondió, o todos respondieron con un error.")),
            qPrintable(watch->statusText()));
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(page(n).requests(), asked[n] + 1);
        QCOMPARE(watch->notifier()->lastAddress(), kKnown);
        QCOMPARE(mail_->storedCount(), before);
    }

    // A service that accepts and never answers is cut off at its share of
    // the round, in time for the next one to answer.
    void silentServiceLeavesTimeForTheNext()
    {
        HelperServer hung(QStringLiteral("http_page_server.py"),
            {QStringLiteral("--mode"), QStringLiteral("hang"), QStringLiteral("--host"), QStringLiteral("127.0.0.5")});
        QVERIFY(hung.started());
        auto watch = watchOver(newFolder(),
            {QStringLiteral("http://127.0.0.5:%1/").arg(hung.port()), page(2).url(), page(3).url(), page(4).url()});
        QVERIFY(checkAndWait(watch.get(), IPLookup::roundBoundMs + 5000));
        QCOMPARE(watch->address(), kKnown);
        QVERIFY2(
            watch->statusText().contains(QStringLiteral(" con 127.0.0.2: ") + kKnown), qPrintable(watch->statusText()));
    }
};

QTEST_GUILESS_MAIN(TestAddressCheck)
#include "tst_address_check.moc"
