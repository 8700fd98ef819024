// The watch as the application owns it, without any window: the real
// lookup against a local page, a real SMTP server, the address it last
// notified kept in a state folder of the test's own, and sources of the
// saved settings and of the password that the test changes as a user
// saving Preferences would.
#include "TestSupport.h"

#include "ipwatch/AddressLookup.h"
#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/History.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/NotifiedAddressFile.h"
#include "ipwatch/SettingsSources.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/Watch.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Settings the test holds in memory. Assigning to value changes them silently, which suits a
// change made before the watch starts; save() also announces the change.
class SavedSettings : public MailSettingsSource {
public:
    MailSettings value;
    MailSettings saved() override
    {
        // The password is taken out of the copy, so the watch can only learn it through its
        // PasswordSource. value itself keeps what the test put there.
        MailSettings copy = value;
        copy.password.reset();
        return copy;
    }
    void save(const MailSettings& settings)
    {
        // Stored before the signal goes out: a slot connected directly runs inside the emit, and
        // if it calls saved() it must find the new settings.
        value = settings;
        emit changed();
    }
};

// The password as the program would find it stored. An empty value means it isn't known, and only
// then is there a reason to give.
class KnownPassword : public PasswordSource {
public:
    std::optional<QString> value;
    std::optional<QString> password() override { return value; }
    QString unknownReason() const override { return value ? QString() : QStringLiteral("no se sabe"); }
    void save(const QString& password)
    {
        value = password;
        emit changed();
    }
};

// Counts what a helper server printed, line by line, as it arrives.
int linesSoFar(MailServer& server, QByteArray& log, const QByteArray& prefix)
{
    // The caller keeps log between calls, so the count is cumulative. Splitting the whole log
    // again each time means a line that arrived in two reads is still counted, and counted once.
    log += server.readOutput();
    int n = 0;
    for (const QByteArray& line : log.split('\n'))
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace

// One lookup page serves the whole class, while each test or data row gets a mail server and a
// state folder of its own. Runs made within one test share that folder, which is how a restart is
// played out.
class TestWatch : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Declared after dir_, as mail_ is, so both servers are destroyed before the temporary folder
    // they use is removed.
    std::unique_ptr<AddressPage> page_;
    std::unique_ptr<MailServer> mail_;
    // Numbers state folders and mail folders alike, so no name comes up twice: the first test gets
    // state1 and mail2, the next state3 and mail4.
    int runs_ = 0;
    // Only a path: init() picks the name but doesn't create the folder.
    QString state_;

    // One run of the program: a new watch over the same state folder.
    struct Run {
        // Both pointers are borrowed. The objects belong to the watch and must not be used once it
        // is gone.
        SavedSettings* settings;
        KnownPassword* password;
        std::unique_ptr<Watch> watch;
    };
    // The default password is the one startMailServer() gives the server; passing another makes
    // the login fail. The watch isn't started here, so a test can still alter the settings or
    // attach spies first.
    Run newRun(const QString& password = QStringLiteral("clave"))
    {
        auto settings = std::make_unique<SavedSettings>();
        auto known = std::make_unique<KnownPassword>();
        settings->value = localMailSettings(QStringLiteral("127.0.0.1"), password);
        known->value = password;
        // The raw pointers are taken before the moves below, which leave both unique_ptrs null.
        Run run{settings.get(), known.get(), nullptr};
        run.watch = std::make_unique<Watch>(std::move(settings), std::move(known), History(historyPath()),
            NotifiedAddressFile(keptPath()));
        return run;
    }
    QString keptPath() const { return QDir(state_).filePath(QStringLiteral("ip-avisada")); }
    QString historyPath() const { return QDir(state_).filePath(QStringLiteral("historial.log")); }

    void startMailServer()
    {
        // The new server is built before the assignment destroys the previous one, so for a moment
        // both exist, each in its own folder.
        mail_ = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail%1").arg(++runs_)),
            QStringList{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                QStringLiteral("clave")});
        QVERIFY(mail_->started());
        // The port is a static setting shared by every SmtpChannel. Setting it for each test also
        // undoes what a test with a server of its own left behind.
        SmtpChannel::setPortForTesting(mail_->port());
    }

    // Starts the run and waits for its first check and whatever it sent.
    static bool startAndWait(Run& run) { return checkAndWait((run.watch->start(), run.watch.get())); }

private slots:
    void initTestCase()
    {
        page_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page.html")));
        QVERIFY(page_->started());
        IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));
    }

    // Qt Test calls this before each test function and again before each data row, so no row sees
    // an address kept by another.
    void init()
    {
        state_ = dir_.filePath(QStringLiteral("state%1").arg(++runs_));
        startMailServer();
    }

    // Across restarts: the same address mails nothing and records no
    // change; an address that changed while the program was stopped is
    // mailed once, at the first check.
    void oneNoticePerChangeAcrossRestarts()
    {
        QVERIFY(page_->showAddress("203.0.113.7"));
        {
            // The braces end the run, and its watch with it, before the next one opens the same
            // state folder.
            Run first = newRun();
            QVERIFY(startAndWait(first));
            // The blank line that closes the headers, then the address, and nothing after it.
            QVERIFY(mail_->nextDelivered().endsWith("\r\n\r\n203.0.113.7\r\n"));
        }
        QCOMPARE(NotifiedAddressFile(keptPath()).load(), std::optional<QString>(QStringLiteral("203.0.113.7")));
        const qsizetype linesBefore = History(historyPath()).linesNewestFirst().size();
        {
            Run same = newRun();
            QVERIFY(startAndWait(same));
            // A second check in the same run, so the counts below cover both the check at start
            // and a later one.
            QVERIFY(checkAndWait(same.watch.get()));
            QCOMPARE(same.watch->address(), QStringLiteral("203.0.113.7"));
            // Still the one message from the first run.
            QCOMPARE(mail_->storedCount(), 1);
            QCOMPARE(History(historyPath()).linesNewestFirst().size(), linesBefore);
        }
        QVERIFY(page_->showAddress("203.0.113.8"));
        {
            Run changed = newRun();
            QVERIFY(startAndWait(changed));
            QVERIFY(mail_->nextDelivered().endsWith("\r\n\r\n203.0.113.8\r\n"));
            QVERIFY(checkAndWait(changed.watch.get()));
            // One message for each address; the extra check on the unchanged address added none.
            QCOMPARE(mail_->storedCount(), 2);
        }
        QCOMPARE(NotifiedAddressFile(keptPath()).load(), std::optional<QString>(QStringLiteral("203.0.113.8")));
        QCOMPARE(modeBits(keptPath()), 0600u);
        QCOMPARE(modeBits(state_), 0700u);
    }

    // Nothing usable kept (first run ever, or a damaged file): the first
    // successful check notifies the address.
    void noUsableKeptAddressNotifiesAtTheFirstCheck_data()
    {
        // A marker is needed because an empty QByteArray already stands for a file that exists
        // with nothing in it.
        QTest::addColumn<QByteArray>("kept"); // "-": no file at all
        QTest::newRow("none") << QByteArray("-");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\xff\xfe<html>");
        QTest::newRow("a private address") << QByteArray("192.168.1.2\n");
        // The first line is the very address the page shows. A reader that settled for it would
        // find no change and mail nothing, and the row would fail.
        QTest::newRow("two addresses") << QByteArray("203.0.113.7\n203.0.113.8\n");
        QTest::newRow("too long") << QByteArray(4096, '1');
    }
    void noUsableKeptAddressNotifiesAtTheFirstCheck()
    {
        QFETCH(QByteArray, kept);
        if (kept != "-")
            QVERIFY(writeFile(keptPath(), kept));
        QVERIFY(page_->showAddress("203.0.113.7"));
        Run run = newRun();
        QVERIFY(startAndWait(run));
        QVERIFY(mail_->nextDelivered().endsWith("\r\n\r\n203.0.113.7\r\n"));
        // The notice also mends the file: whatever was there has given way to the delivered
        // address.
        QCOMPARE(NotifiedAddressFile(keptPath()).load(), std::optional<QString>(QStringLiteral("203.0.113.7")));
    }

    // The kept address is replaced by a new file, never written through a
    // symbolic link planted at its name.
    void keptAddressIsNeverWrittenThroughALink()
    {
        // init() only chose the path, and the link below needs a folder to be created in.
        QVERIFY(QDir().mkpath(state_));
        const QString target = dir_.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(target, "do not touch\n"));
        QVERIFY(QFile::link(target, keptPath()));
        QVERIFY(NotifiedAddressFile(keptPath()).save(QStringLiteral("203.0.113.9")));
        QCOMPARE(readFile(target), QByteArray("do not touch\n"));
        // The link's own name now holds a regular file, so the save replaced the link and did not
        // follow it.
        QVERIFY(!QFileInfo(keptPath()).isSymLink());
        QCOMPARE(readFile(keptPath()), QByteArray("203.0.113.9\n"));

        // A link in the folder's place: nothing is written at all.
        const QString elsewhere = dir_.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString linkedState = dir_.filePath(QStringLiteral("linked-state"));
        QVERIFY(QFile::link(elsewhere, linkedState));
        QVERIFY(!NotifiedAddressFile(QDir(linkedState).filePath(QStringLiteral("ip-avisada"))).save(QStringLiteral("203.0.113.9")));
        QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // A notice due while the mail is not set up goes out as soon as the
    // settings are saved, without waiting for the next check.
    void savingTheSettingsSendsTheNoticeDue()
    {
        QVERIFY(page_->showAddress("203.0.113.7"));
        Run run = newRun();
        MailSettings unset = run.settings->value;
        unset.setUp = false;
        // Assigned without changed(), since the watch hasn't started and will read it then.
        run.settings->value = unset;
        QSignalSpy notAttempted(run.watch->notifier(), &ChangeNotifier::notAttempted);
        QVERIFY(startAndWait(run));
        QCOMPARE(notAttempted.size(), 1);
        QCOMPARE(mail_->storedCount(), 0);

        // Attached after the first check, so it counts only later lookups. Zero at the end shows
        // that the notice used the address already found.
        QSignalSpy lookups(run.watch->lookup(), &AddressLookup::started);
        MailSettings set = unset;
        set.setUp = true;
        run.settings->save(set);
        QVERIFY(mail_->nextDelivered().endsWith("\r\n\r\n203.0.113.7\r\n"));
        QCOMPARE(lookups.size(), 0);
    }

    // A refused login is not tried again with the same user name and
    // password, however many checks follow; saving a new password sends
    // the notice once.
    void refusedLoginWaitsForANewPassword()
    {
        QVERIFY(page_->showAddress("203.0.113.7"));
        // The server expects "clave", so the login is refused.
        Run run = newRun(QStringLiteral("equivocada"));
        QSignalSpy refused(run.watch->notifier(), &ChangeNotifier::refused);
        QVERIFY(startAndWait(run));
        QCOMPARE(refused.size(), 1);
        QVERIFY(run.watch->notifier()->waitingForChange());
        QVERIFY2(run.watch->statusText().contains(QStringLiteral("No se volverá a intentar hasta que cambies")),
            qPrintable(run.watch->statusText()));
        QByteArray log;
        for (int i = 0; i < 5; ++i)
            QVERIFY(checkAndWait(run.watch.get()));
        // A settings change that leaves the login alone changes nothing either.
        MailSettings otherSubject = run.settings->value;
        // Still, the new subject isn't lost: the notice sent later carries it, so the message is
        // made from the settings in force when it goes out.
        otherSubject.subject = QStringLiteral("Otro asunto");
        run.settings->save(otherSubject);
        QVERIFY(checkAndWait(run.watch.get()));
        // Seven checks so far (one at start, five in the loop, one after the save) and a single
        // AUTH.
        QCOMPARE(linesSoFar(*mail_, log, "AUTH "), 1);
        QCOMPARE(refused.size(), 1);

        QSignalSpy sent(run.watch->notifier(), &ChangeNotifier::sent);
        run.password->save(QStringLiteral("clave"));
        QVERIFY(sent.wait(20000));
        QVERIFY(mail_->nextDelivered().contains("\r\nSubject: Otro asunto\r\n"));
        QVERIFY(checkAndWait(run.watch.get()));
        // log still holds the first AUTH, so two means one more login, for the new password; the
        // check after delivery made none.
        QCOMPARE(linesSoFar(*mail_, log, "AUTH "), 2);
        QCOMPARE(mail_->storedCount(), 1);
    }

    // A recipient the server refuses is not named as reached, in the
    // status line or in the history.
    void onlyAcceptedRecipientsAreNamed()
    {
        QVERIFY(page_->showAddress("203.0.113.7"));
        Run run = newRun();
        MailSettings settings = run.settings->value;
        // With no user name there is no login, which this script neither offers nor expects.
        settings.username.clear();
        settings.copyRecipient = QStringLiteral("nadie@rechazado.invalid");
        run.settings->value = settings;
        const QString script = dir_.filePath(QStringLiteral("cc-refused.script"));
        // The second recipient gets 550, yet the client must go on to DATA for the one accepted.
        // The reply's text matters too: the history is expected to quote it.
        QVERIFY(writeFile(script,
            "S: 220 prueba\n"
            "C: EHLO [127.0.0.1]\n"
            "S: 250 hola\n"
            "C: MAIL FROM: <vigia@example.com>\n"
            "S: 250 ok\n"
            "C: RCPT TO: <ana@example.com>\n"
            "S: 250 ok\n"
            "C: RCPT TO: <nadie@rechazado.invalid>\n"
            "S: 550 5.1.1 no such user\n"
            "C: DATA\n"
            "S: 354 adelante\n"
            "D:\n"
            "C: .\n"
            "S: 250 2.0.0 en cola\n"
            "C: QUIT\n"
            "S: 221 adios\n"
            "X:\n"));
        HelperServer server(QStringLiteral("scripted_smtp_server.py"), {script});
        QVERIFY(server.started());
        SmtpChannel::setPortForTesting(server.port());
        QSignalSpy sent(run.watch->notifier(), &ChangeNotifier::sent);
        QVERIFY(startAndWait(run));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).at(1).toString(), QStringLiteral("ana@example.com"));
        const QString status = run.watch->statusText();
        QVERIFY2(status.contains(QStringLiteral(" a ana@example.com. El servidor no lo aceptó para "
                                                "nadie@rechazado.invalid.")),
            qPrintable(status));
        // Newest first: the refusal, at index 1, was recorded before the delivery at index 0.
        const QStringList history = History(historyPath()).linesNewestFirst();
        QVERIFY(!history.isEmpty());
        QVERIFY2(history.first().endsWith(QStringLiteral("\tenviado\t203.0.113.7 a ana@example.com")),
            qPrintable(history.first()));
        QVERIFY2(history.at(1).endsWith(QStringLiteral(
                     "\trechazado\tel servidor no aceptó el aviso para nadie@rechazado.invalid («550 5.1.1 no such user»)")),
            qPrintable(history.at(1)));
        // Output is gathered across polls because DONE may come after the notice was reported
        // sent, or be split between two reads.
        QByteArray said;
        QVERIFY2(QTest::qWaitFor([&] { return (said += server.readOutput()).contains("DONE"); }, 10000), said.constData());
    }

    // A relay on port 25 that asks for no log-in: with no password to
    // protect, its STARTTLS is taken even when its certificate cannot be
    // verified (self-signed) or its handshake fails, and the notice still
    // arrives; the history says how it went.
    void relayWithoutLoginGetsTheNoticeWhateverItsTls_data()
    {
        QTest::addColumn<bool>("brokenHandshake");
        // Both texts stop at the opening quote, so the reason that follows it isn't compared.
        QTest::addColumn<QString>("note");
        QTest::newRow("self-signed certificate")
            << false << QStringLiteral("; salió cifrado, con un certificado del servidor que no se pudo verificar («");
        QTest::newRow("handshake broken off")
            << true
            << QStringLiteral(
                   "; salió sin cifrar: el servidor ofrece cifrado (STARTTLS), pero no se pudo establecer («");
    }

    void relayWithoutLoginGetsTheNoticeWhateverItsTls()
    {
        QFETCH(bool, brokenHandshake);
        QFETCH(QString, note);
        QVERIFY(page_->showAddress("203.0.113.7"));
        TestCertificate certificate;
        QVERIFY(certificate.make());
        const QString script = dir_.filePath(QStringLiteral("broken-tls.script"));
        // Two sessions in one script. The first breaks off after STARTTLS is accepted; in the
        // second the server offers it again, and the client must go straight to MAIL FROM in the
        // clear.
        QVERIFY(writeFile(script,
            "S: 220 relay\n"
            "C: EHLO [127.0.0.1]\n"
            "S: 250-relay\n"
            "S: 250 STARTTLS\n"
            "C: STARTTLS\n"
            "S: 220 adelante\n"
            "T: abort\n"
            "A:\n"
            "S: 220 relay\n"
            "C: EHLO [127.0.0.1]\n"
            "S: 250-relay\n"
            "S: 250 STARTTLS\n"
            "C: MAIL FROM: <vigia@example.com>\n"
            "S: 250 ok\n"
            "C: RCPT TO: <ana@example.com>\n"
            "S: 250 ok\n"
            "C: RCPT TO: <luis@example.org>\n"
            "S: 250 ok\n"
            "C: DATA\n"
            "S: 354 adelante\n"
            "D:\n"
            "C: .\n"
            "S: 250 2.0.0 en cola\n"
            "C: QUIT\n"
            "S: 221 adios\n"
            "X:\n"));
        // Only the row's own server is started, but both are declared out here so that it lives
        // until the end of the test.
        std::optional<HelperServer> scripted;
        std::optional<MailServer> relay;
        if (brokenHandshake) {
            scripted.emplace(QStringLiteral("scripted_smtp_server.py"), QStringList{script});
            QVERIFY(scripted->started());
            SmtpChannel::setPortForTesting(scripted->port());
        } else {
            // The certificate isn't registered through setExtraCaCertificatesForTesting(), so it
            // can't be verified. No user or password is given either.
            relay.emplace(dir_.filePath(QStringLiteral("relay")),
                QStringList{
                    QStringLiteral("--cert"), certificate.certFile(), QStringLiteral("--key"), certificate.keyFile()});
            QVERIFY(relay->started());
            SmtpChannel::setPortForTesting(relay->port());
        }
        Run run = newRun();
        run.settings->value.username.clear();
        QSignalSpy sent(run.watch->notifier(), &ChangeNotifier::sent);
        QVERIFY(startAndWait(run));
        QCOMPARE(sent.size(), 1);
        if (relay) {
            QJsonObject envelope;
            QVERIFY(relay->nextDelivered(&envelope).endsWith("\r\n\r\n203.0.113.7\r\n"));
            QCOMPARE(envelope.value(QStringLiteral("tls")).toBool(), true);
        } else {
            QByteArray said;
            QVERIFY2(QTest::qWaitFor([&] { return (said += scripted->readOutput()).contains("DONE"); }, 10000),
                said.constData());
        }
        const QStringList history = History(historyPath()).linesNewestFirst();
        QVERIFY(!history.isEmpty());
        QVERIFY2(history.first().contains(
                     QStringLiteral("\tenviado\t203.0.113.7 a ana@example.com, luis@example.org") + note),
            qPrintable(history.first()));
        SmtpChannel::setPortForTesting(mail_->port());
    }

    // A lookup under way is joined, never doubled.
    void refreshJoinsTheLookupUnderWay()
    {
        // The page never answers, so the lookup begun by start() is still open when both refreshes
        // arrive. run is declared later and so destroyed first, before the server it waits on.
        HelperServer hung(QStringLiteral("http_page_server.py"), {QStringLiteral("--mode"), QStringLiteral("hang")});
        QVERIFY(hung.started());
        IPLookup::setCommandLineForTesting(localLookupCommand(hung.port()));
        Run run = newRun();
        QSignalSpy started(run.watch->lookup(), &AddressLookup::started);
        run.watch->start();
        run.watch->refresh();
        run.watch->refresh();
        QCOMPARE(started.size(), 1);
        QVERIFY(run.watch->lookingUp());
        // The command line is set once for the whole class, in initTestCase(), so it has to be put
        // back for the tests that follow.
        IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));
    }

private:
    // Permission bits of the path itself: lstat doesn't follow a link. The mask drops the file
    // type, so a regular file's 0100600 gives 0600. A failed call gives 0, which matches neither
    // mode expected above.
    static uint modeBits(const QString& path)
    {
        // The word struct is needed because stat is also the name of a function.
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? uint(info.st_mode & 0777) : 0u;
    }
};

// Runs under QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT classes are defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestWatch)
#include "tst_watch.moc"
