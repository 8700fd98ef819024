// The watch without any window: the real lookup pipeline against a local
// page, the notifier deciding, and a real SMTP server receiving.
#include "TestSupport.h"

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/PublicAddress.h"
#include "ipwatch/SmtpChannel.h"
#include "smtp/SMTPSocket.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

// Runs the mail-notice path end to end against local servers, with Qt Test calling initTestCase
// first and then each private slot in declared order. The tests share one address page and the
// port set through SmtpChannel::setPortForTesting, so a test that checks must first set both for
// itself. Each such test builds its own WatchUnderTest, so a remembered address or pending notice
// does not pass from one test to the next.
class TestChangeNotifier : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Made once and not reset between tests: it goes on serving whatever the previous test left,
    // because there is no init() here.
    std::unique_ptr<AddressPage> page_;
    // Numbers the mail folders (mail1, mail2 and so on), so two servers started by the same test
    // never share one.
    int servers_ = 0;

    // Starts a server that accepts only this password for the user vigia, and points SmtpChannel
    // at it. With port 0 the option is left out and the port is read back from the server. The
    // caller owns the result, must check started() itself, and stops the server by destroying it.
    std::unique_ptr<MailServer> startMailServer(const QString& password = QStringLiteral("clave"), int port = 0)
    {
        QStringList options{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"), password};
        if (port)
            options << QStringLiteral("--port") << QString::number(port);
        auto server = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail%1").arg(++servers_)), options);
        // A server that failed to start leaves the SMTP port as it was.
        if (server->started())
            SmtpChannel::setPortForTesting(server->port());
        return server;
    }

    // The default password is the same as startMailServer's, so a test that names neither logs in
    // with valid credentials.
    static MailSettings settings(const QString& password = QStringLiteral("clave"))
    {
        return localMailSettings(QStringLiteral("127.0.0.1"), password);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        page_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page.html")));
        QVERIFY(page_->started());
        // Has to follow the page's start, because the command carries the port the page is
        // listening on.
        IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));
    }

    // Each row is one raw output of the lookup and the address to be taken from it; an empty
    // second column means the output must be refused.
    void onlyAPublicAddressCounts_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("address");
        QTest::newRow("address and line end") << "203.0.113.7\n"
                                              << "203.0.113.7";
        QTest::newRow("blanks around") << " \t198.51.100.4 \r\n\n"
                                       << "198.51.100.4";
        QTest::newRow("highest octets") << "223.255.255.254"
                                        << "223.255.255.254";
        // The /10 block fixes the top two bits of the second octet, so it runs from 100.64 to
        // 100.127, and 100.128 is the first address range past it.
        QTest::newRow("just outside 100.64/10") << "100.128.0.1"
                                                << "100.128.0.1";
        // 172.16/12 covers second octets 16 to 31, so 32 is already public.
        QTest::newRow("just outside 172.16/12") << "172.32.0.1"
                                                << "172.32.0.1";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only a line end") << "\n"
                                         << "";
        // Numbers with dots are not enough: no line here has four parts, and 1.18.0 has three.
        QTest::newRow("error page digits") << "503\n\n15031\n1.18.0\n"
                                           << "";
        QTest::newRow("two addresses") << "203.0.113.7\n198.51.100.4\n"
                                       << "";
        // Two addresses run together split at the dots into seven parts, one of them 7198, so
        // neither may be picked out.
        QTest::newRow("glued by the filter") << "203.0.113.7198.51.100.4"
                                             << "";
        QTest::newRow("octet over 255") << "203.0.113.256"
                                        << "";
        QTest::newRow("three parts") << "203.0.113"
                                     << "";
        QTest::newRow("empty part") << "203..113.7"
                                    << "";
        // Some address parsers read a leading zero as octal, so the form is refused and not
        // normalised.
        QTest::newRow("leading zero") << "203.0.113.07"
                                      << "";
        // A plain number conversion may accept a leading plus, so range checks alone would let
        // this through.
        QTest::newRow("sign") << "+203.0.113.7"
                              << "";
        // This is the Arabic-Indic seven, which Unicode-aware digit tests accept; only ASCII 0 to
        // 9 may count.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("203.0.113.\u0667") << "";
        QTest::newRow("this network") << "0.1.2.3"
                                      << "";
        QTest::newRow("private 10/8") << "10.20.30.40"
                                      << "";
        QTest::newRow("shared 100.64/10") << "100.127.255.255"
                                          << "";
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "";
        QTest::newRow("link-local") << "169.254.1.1"
                                    << "";
        QTest::newRow("private 172.16/12") << "172.31.255.255"
                                           << "";
        QTest::newRow("private 192.168/16") << "192.168.1.20"
                                            << "";
        QTest::newRow("multicast") << "224.0.0.251"
                                   << "";
        QTest::newRow("reserved and broadcast") << "255.255.255.255"
                                                << "";
        // IANA's special-purpose registry, block by block, each with the
        // address just outside it.
        QTest::newRow("benchmarking 198.18/15") << "198.19.255.254"
                                                << "";
        // A /15 spans two second octets, here 18 and 19. The row above and these two catch a mask
        // that is one bit too wide or too narrow.
        QTest::newRow("just outside 198.18/15") << "198.20.0.1"
                                                << "198.20.0.1";
        QTest::newRow("just before 198.18/15") << "198.17.255.255"
                                               << "198.17.255.255";
        QTest::newRow("protocol assignments 192.0.0/24 (DS-Lite)") << "192.0.0.2"
                                                                   << "";
        // Only a third octet of 0 is in the block, so comparing just the first two octets would
        // wrongly refuse this one.
        QTest::newRow("just outside 192.0.0/24") << "192.0.1.1"
                                                 << "192.0.1.1";
        QTest::newRow("AS112 192.31.196/24") << "192.31.196.1"
                                             << "";
        QTest::newRow("AMT relays 192.52.193/24") << "192.52.193.1"
                                                  << "";
        QTest::newRow("6to4 relays 192.88.99/24") << "192.88.99.1"
                                                  << "";
        QTest::newRow("AS112 192.175.48/24") << "192.175.48.6"
                                             << "";
        QTest::newRow("reserved 240/4") << "240.0.0.1"
                                        << "";
    }
    void onlyAPublicAddressCounts()
    {
        QFETCH(QString, output);
        QFETCH(QString, address);
        // A refused output gives no value, which becomes a null QString; Qt compares that as equal
        // to the empty string in the table.
        QCOMPARE(publicAddress(output).value_or(QString()), address);
    }

    // A broken answer mails nothing and forgets nothing: once the service
    // is back with the same address, nothing is sent either.
    void brokenAnswersMailNothing()
    {
        auto mail = startMailServer();
        QVERIFY(mail->started());
        WatchUnderTest watch;
        watch.notifier.setLastAddress(QStringLiteral("203.0.113.7"));
        QSignalSpy failed(&watch.notifier, &ChangeNotifier::checkFailed);

        struct Case {
            QByteArray mode;
            QByteArray page;
            const char* reason;
        };
        // An empty page, a closed connection and an error status all share this sentence; the
        // other reason is for a page that did arrive but held no single public address.
        const char* silent = "el servicio de direcciones no respondió, o respondió con un error";
        const Case cases[] = {
            {"file", "", silent},
            {"close", "<p>203.0.113.9</p>\n", silent},
            {"503",
                "<html><head><title>503 Service Temporarily Unavailable</title></head>\n<body><center><h1>503 "
                "Service Temporarily Unavailable</h1></center><hr><center>nginx/1.18.0</center></body></html>\n",
                silent},
            // An error status is a failed check whatever the page holds.
            {"404", "Not found: 203.0.113.98\n", silent},
            {"502", "203.0.113.98\n", silent},
            {"file", "<p>Tu IP: 192.168.1.20</p>\n", "la respuesta del servicio no es una dirección IP pública"},
            {"file", "203.0.113.7\n198.51.100.4\n", "la respuesta del servicio no es una dirección IP pública"},
        };
        for (const Case& c : cases) {
            QVERIFY(page_->showBytes(c.page));
            QVERIFY(page_->answerWith(c.mode));
            // The result is true even when the lookup fails, so it does not mean that an address
            // was found; the signal below tells that.
            QVERIFY(watch.check(settings()));
            // Taking the signal out of the spy keeps it from satisfying the next case. If none
            // came, the empty string fails the comparison instead of reading past the end of the
            // list.
            QCOMPARE(failed.size() > 0 ? failed.takeLast().at(0).toString() : QString(), QString::fromUtf8(c.reason));
            QCOMPARE(watch.notifier.lastAddress(), QStringLiteral("203.0.113.7"));
        }
        QVERIFY(page_->showAddress("203.0.113.7"));
        QVERIFY(watch.check(settings()));

        // Then a real change: one message, for it.
        QVERIFY(page_->showAddress("203.0.113.50"));
        QVERIFY(watch.check(settings()));
        QJsonObject envelope;
        const QByteArray data = mail->nextDelivered(&envelope);
        // The blank line ends the headers, so this also proves that the body is the address and
        // nothing else.
        QVERIFY(data.endsWith("\r\n\r\n203.0.113.50\r\n"));
        // One message goes to both recipients in a single envelope.
        QCOMPARE(envelope.value(QStringLiteral("rcpt_tos")).toArray().size(), 2);
        QCOMPARE(watch.notifier.lastAddress(), QStringLiteral("203.0.113.50"));
        QVERIFY(watch.check(settings()));
        // Counts over the whole test: the broken answers, the return to the known address and the
        // repeated check added nothing to the one real notice.
        QCOMPARE(mail->storedCount(), 1);
    }

    // A refused login is not tried again with the same credentials; the
    // check that has a different password tries, and delivers.
    void refusedLoginWaitsForOtherCredentials()
    {
        auto mail = startMailServer(QStringLiteral("la buena"));
        QVERIFY(mail->started());
        WatchUnderTest watch;
        watch.notifier.setLastAddress(QStringLiteral("203.0.113.7"));
        QSignalSpy refused(&watch.notifier, &ChangeNotifier::refused);
        QSignalSpy sent(&watch.notifier, &ChangeNotifier::sent);
        QVERIFY(page_->showAddress("203.0.113.60"));

        QVERIFY(watch.check(settings(QStringLiteral("equivocada"))));
        QCOMPARE(refused.size(), 1);
        // 535 is the SMTP reply for failed authentication.
        QCOMPARE(refused.at(0).at(1).toInt(), 535);
        // The address is remembered only after delivery, so the change is still owed once the
        // login works.
        QCOMPARE(watch.notifier.lastAddress(), QStringLiteral("203.0.113.7"));
        QVERIFY(watch.check(settings(QStringLiteral("equivocada"))));
        // Still one refusal after a second check: the same credentials were not offered to the
        // server again.
        QCOMPARE(refused.size(), 1);
        QVERIFY(watch.notifier.waitingForChange());

        // The page has not changed since the refusal; the new password alone lets the pending
        // notice go out.
        QVERIFY(watch.check(settings(QStringLiteral("la buena"))));
        QVERIFY(mail->nextDelivered().endsWith("\r\n\r\n203.0.113.60\r\n"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).at(1).toString(), QStringLiteral("ana@example.com, luis@example.org"));
        QCOMPARE(watch.notifier.lastAddress(), QStringLiteral("203.0.113.60"));
        QVERIFY(watch.check(settings(QStringLiteral("la buena"))));
        QCOMPARE(mail->storedCount(), 1);
    }

    // A server that cannot be reached keeps the notice; the next check
    // sends the latest address with the settings it has then, and an
    // address in between that never went out is not sent at all.
    void unreachableServerKeepsOnlyTheLatestNotice()
    {
        // The number is kept so that a server can later appear on the very port that was refusing
        // connections.
        const int port = unusedLocalPort();
        SmtpChannel::setPortForTesting(port);
        WatchUnderTest watch;
        watch.notifier.setLastAddress(QStringLiteral("203.0.113.7"));
        QSignalSpy kept(&watch.notifier, &ChangeNotifier::kept);
        QVERIFY(page_->showAddress("203.0.113.70"));
        QVERIFY(watch.check(settings()));
        QVERIFY(page_->showAddress("203.0.113.71"));
        QVERIFY(watch.check(settings()));
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.at(1).at(0).toString(), QStringLiteral("203.0.113.71"));
        QCOMPARE(watch.notifier.lastAddress(), QStringLiteral("203.0.113.7"));

        auto mail = startMailServer(QStringLiteral("clave"), port);
        QVERIFY(mail->started());
        QVERIFY(watch.check(settings()));
        QVERIFY(mail->nextDelivered().endsWith("\r\n\r\n203.0.113.71\r\n"));
        QVERIFY(watch.check(settings()));
        // One message in all, so neither the dropped address nor a repeat of the delivered one was
        // sent.
        QCOMPARE(mail->storedCount(), 1);

        // Down again while the address changes and comes back: nothing to tell.
        mail.reset();
        QVERIFY(page_->showAddress("203.0.113.72"));
        QVERIFY(watch.check(settings()));
        QVERIFY(page_->showAddress("203.0.113.71"));
        auto back = startMailServer(QStringLiteral("clave"), port);
        QVERIFY(back->started());
        QVERIFY(watch.check(settings()));
        // Absence can only be shown by waiting, so the wait is cut to one second; an empty result
        // means nothing arrived.
        QCOMPARE(back->nextDelivered(nullptr, 1000), QByteArray());
    }

    // No connection at all while nobody chose where the notice goes, or
    // while the password needed to log in cannot be read.
    void nothingIsAttemptedWithoutUsableSettings_data()
    {
        // Each row takes away just one of the two conditions, so the reason reported can come only
        // from that one.
        QTest::addColumn<bool>("setUp");
        QTest::addColumn<bool>("passwordKnown");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not set up") << false << true << "el correo no está configurado";
        QTest::newRow("password unknown") << true << false << "el almacén está bloqueado";
    }
    void nothingIsAttemptedWithoutUsableSettings()
    {
        QFETCH(bool, setUp);
        QFETCH(bool, passwordKnown);
        QFETCH(QString, reason);
        // A bare listener that speaks no SMTP: it is there only to notice a connection attempt.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        // The system picks the port during listen(), so it can be read only after that.
        SmtpChannel::setPortForTesting(listener.serverPort());
        WatchUnderTest watch;
        watch.notifier.setLastAddress(QStringLiteral("203.0.113.7"));
        QSignalSpy notAttempted(&watch.notifier, &ChangeNotifier::notAttempted);
        QVERIFY(page_->showAddress("203.0.113.80"));
        MailSettings mail = settings();
        mail.setUp = setUp;
        if (!passwordKnown) {
            // The password is removed and the problem text set together; that text must come back
            // unchanged as the reason.
            mail.password.reset();
            mail.passwordProblem = QStringLiteral("el almacén está bloqueado");
        }
        QVERIFY(watch.check(mail));
        QCOMPARE(notAttempted.size(), 1);
        QCOMPARE(notAttempted.at(0).at(0).toString(), QStringLiteral("203.0.113.80"));
        // A signal argument of another type would give a default-made OutcomeMessage here, and the
        // sentence comparison would then fail.
        const auto why = qvariant_cast<OutcomeMessage>(notAttempted.at(0).at(1));
        QCOMPARE(why.sentence, reason);
        QVERIFY(why.offersPreferences);
        QVERIFY(!listener.waitForNewConnection(500));
        QCOMPARE(watch.notifier.lastAddress(), QStringLiteral("203.0.113.7"));
    }
};

// Runs without a display but with an event loop, which the signals and sockets need.
QTEST_GUILESS_MAIN(TestChangeNotifier)
#include "tst_change_notifier.moc"
