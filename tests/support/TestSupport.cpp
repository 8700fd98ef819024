/*
 * Runs the helper processes that tests talk to, and drives the watch and its notifier through
 * complete checks. Each helper reports over its stdout pipe, and its constructor blocks until the
 * first report arrives or time runs out, so a caller asks started() or address() before going on.
 * The mail and page helpers also exchange files with their scripts, which is how a test reads a
 * delivery or changes a page. Waits for mail, notices and the watch go through QTest::qWaitFor or
 * a signal spy, which keep the event loop running and so need an application object.
 */
#include "TestSupport.h"

#include "ipwatch/Watch.h"

#include "ipwatch/AddressLookup.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "smtp/SMTPSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>

#include <signal.h>
#include <sys/prctl.h>

namespace {
// The tests' local SMTP servers listen on ports the system picks, and stand
// for a relay on port 25 unless a test says otherwise.
const bool relayRules = [] {
    // Runs during static initialisation, before main, so the setting is in force before a test
    // builds a socket. The bool exists only to make the lambda run.
    SMTPSocket::setSecurityForTesting(smtp::Security::Opportunistic);
    return true;
}();
// A test's pages answer in milliseconds and change only when it says so:
// the lookup's re-check of a lone new answer need not wait seconds.
const bool quickRecheck = [] {
    AddressLookup::setRecheckDelayForTesting(std::chrono::milliseconds(50));
    return true;
}();
} // namespace

// A failure leaves port_ at 0, which started() reads as not started. Lines printed before the PORT
// line are dropped.
HelperServer::HelperServer(const QString& script, const QStringList& args)
{
    // Keeps the script's stderr out of the stream that is searched for the PORT line.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setReadChannel(QProcess::StandardOutput);
    process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // Debian's interpreter: the one on PATH may lack Debian's modules.
    process_.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-u"), supportFile(script)} + args);
    if (!process_.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Looks at the buffer first: waitForReadyRead waits for new data and would miss a line
        // that is already here. It also returns false when the process exits, which ends the wait
        // early.
        if (!process_.canReadLine() && !process_.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                // "PORT 40123" gives 40123; text that is not a number gives 0, the not-started
                // value.
                port_ = line.mid(5).toInt();
                return;
            }
        }
    }
}

HelperServer::~HelperServer()
{
    if (process_.state() != QProcess::NotRunning) {
        // kill() only sends the signal; the wait lets the child end before its QProcess is
        // destroyed.
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QByteArray HelperServer::readOutput()
{
    // Takes in what the pipe holds now without waiting, even if no event loop has run. readAll()
    // then empties the buffer, so each byte is returned once and a caller that counts must keep
    // its own total.
    process_.waitForReadyRead(0);
    return process_.readAll();
}

QString supportFile(const QString& name)
{
    return QDir(QString::fromLocal8Bit(qgetenv("LUNETRA_TEST_SUPPORT"))).filePath(name);
}

QString localLookupCommand(int port)
{
    return IPLookup::commandLineFor(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

int unusedLocalPort()
{
    // The system picks the port, and the probe stops listening on return. Nothing reserves the
    // number afterwards.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool useSettingsFile(const QString& folder, const QByteArray& lines)
{
    if (!QDir().mkpath(folder))
        return false;
    // The variable stays set for the rest of the process, so a later call replaces the folder for
    // code that reads it from then on.
    qputenv("XDG_CONFIG_HOME", folder.toUtf8());
    return writeFile(QDir(folder).filePath(QStringLiteral("com.quenvale.lunetra.plist")), lines);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The error comes back as content, so a failed comparison in a test shows the reason.
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable: " + f.errorString().toUtf8() + '>';
    return f.readAll();
}

// The comma expression creates the folder while folder_ is initialised. folder_ is declared before
// server_, so the folder exists when the script starts.
MailServer::MailServer(const QString& folder, const QStringList& extra)
    : folder_((QDir().mkpath(folder), folder))
    , server_(QStringLiteral("aiosmtpd_smtp_server.py"), QStringList{QStringLiteral("--dir"), folder} + extra)
{
}

QByteArray MailServer::nextDelivered(QJsonObject* envelope, int timeoutMs)
{
    // Messages are numbered from 1: with delivered_ at 0 this waits for 1.json, then reads 1.eml
    // without a further wait, so the .eml must be in place by then. A timeout leaves delivered_
    // alone, and the next call waits for the same message.
    const QString base = QDir(folder_).filePath(QString::number(delivered_ + 1));
    if (!QTest::qWaitFor([&] { return QFile::exists(base + QStringLiteral(".json")); }, timeoutMs))
        return {};
    ++delivered_;
    if (envelope)
        *envelope = QJsonDocument::fromJson(readFile(base + QStringLiteral(".json"))).object();
    return readFile(base + QStringLiteral(".eml"));
}

int MailServer::storedCount() const
{
    // Counts up to the first missing number, whatever nextDelivered() has already handed out.
    int n = 0;
    while (QFile::exists(QDir(folder_).filePath(QString::number(n + 1) + QStringLiteral(".json"))))
        ++n;
    return n;
}

// Creates the page empty before server_ starts, by the same comma expression and member order as
// in MailServer.
AddressPage::AddressPage(const QString& file, const QString& host, int port)
    : file_((writeFile(file, QByteArray()), file))
    , host_(host)
    , server_(QStringLiteral("http_page_server.py"),
          QStringList{QStringLiteral("--page"), file, QStringLiteral("--host"), host, QStringLiteral("--port"),
              QString::number(port)})
{
}

QString AddressPage::url() const { return QStringLiteral("http://%1:%2/").arg(host_).arg(port()); }

int AddressPage::requests()
{
    // readOutput() empties the pipe, so the count is added to a running total: two requests now
    // and one later give 2, then 3.
    requests_ += int(server_.readOutput().count("GET "));
    return requests_;
}

bool AddressPage::showAddress(const QByteArray& address)
{
    // Sets the mode as well, so a page that was answering "503" goes back to serving its file.
    return answerWith("file") && writeFile(file_, "<html><body>Tu IP: " + address + "</body></html>\n");
}

bool AddressPage::showBytes(const QByteArray& bytes) { return answerWith("file") && writeFile(file_, bytes); }

bool AddressPage::answerWith(const QByteArray& mode) { return writeFile(file_ + QStringLiteral(".mode"), mode); }

// Relies on the declaration order: the socket comes before the notifier whose channel points to
// it, and the spy comes last. Destruction runs the other way, so the socket outlives both.
WatchUnderTest::WatchUnderTest()
    : notifier(std::make_unique<SmtpChannel>(&socket))
    , ended(&notifier, &ChangeNotifier::sendFinished)
{
}

bool WatchUnderTest::check(const MailSettings& mail)
{
    // The spy keeps signals from earlier checks, so the wait is for one more than before: after
    // two sends it ends at 3.
    const int before = ended.size();
    const bool started = notifier.check(IPLookup::run(), [&] { return mail; });
    // What the notifier says it did, against what the socket shows.
    if (started != socket.isConnected())
        return false;
    if (started && !QTest::qWaitFor([&] { return ended.size() > before; }, 20000))
        return false;
    // The connection closes after QUIT; a check before that finds the
    // channel busy.
    return QTest::qWaitFor([&] { return !socket.isConnected(); }, 20000);
}

// Must be built before anything that reads the variable, which is why LUNETRA_TEST_MAIN declares
// it ahead of App.
PrivateStateFolder::PrivateStateFolder() { qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.path())); }

std::unique_ptr<Watch> localWatch(const QString& folder)
{
    // FixedMailSettings clears the password in what it returns, so the watch gets it from
    // FixedPassword.
    return std::make_unique<Watch>(
        std::make_unique<FixedMailSettings>(localMailSettings(QStringLiteral("127.0.0.1"), QStringLiteral("clave"))),
        std::make_unique<FixedPassword>(QStringLiteral("clave")),
        History(QDir(folder).filePath(QStringLiteral("historial.log"))),
        NotifiedAddressFile(QDir(folder).filePath(QStringLiteral("ip-avisada"))));
}

bool checkAndWait(Watch* watch, int timeoutMs)
{
    SMTPSocket* socket = watch->socket();
    // The spies are attached before refresh(), so a signal emitted during that call is counted
    // too.
    QSignalSpy checked(watch, &Watch::checkFinished);
    QSignalSpy ended(watch, &Watch::sendFinished);
    QSignalSpy started(watch, &Watch::sendStarted);
    watch->refresh();
    // wait() sees only signals that arrive while it runs; isEmpty() covers a check that finished
    // inside refresh().
    if (!checked.wait(timeoutMs) && checked.isEmpty())
        return false;
    // Whether a send began is decided here, once the check has finished. Each of the three waits
    // gets the full timeoutMs, so the default 20000 can add up to about 60 seconds.
    if (!started.isEmpty() && !QTest::qWaitFor([&] { return !ended.isEmpty(); }, timeoutMs))
        return false;
    return QTest::qWaitFor([&] { return !socket->isConnected(); }, timeoutMs);
}

MailSettings localMailSettings(const QString& server, const QString& password)
{
    MailSettings s;
    s.server = server;
    s.username = QStringLiteral("vigia");
    s.password = password;
    s.sender = QStringLiteral("Vigia <vigia@example.com>");
    s.subject = QStringLiteral("La IP de casa es:");
    s.recipient = QStringLiteral(" ana@example.com ");
    s.copyRecipient = QStringLiteral("luis@example.org");
    return s;
}

namespace {
// A test that crashes must not leave its bus behind holding the output
// that ctest reads.
void endWithParent(QProcess& process)
{
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed;
    // keep it to this bare system call. It must be set before start().
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}
} // namespace

NotificationBus::NotificationBus()
{
    endWithParent(daemon_);
    endWithParent(service_);
    // With --nofork the daemon stays the direct child, so kill() and the parent-death signal reach
    // it. --print-address=1 writes the address to stdout, where it is read below.
    daemon_.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=/usr/share/dbus-1/session.conf"), QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(20000);
    while (!daemon_.canReadLine() && !deadline.hasExpired())
        daemon_.waitForReadyRead(int(deadline.remainingTime()));
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
}

NotificationBus::~NotificationBus()
{
    // The service goes first, while the bus it is connected to still runs.
    for (QProcess* p : {&service_, &daemon_}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

bool NotificationBus::startService(const QStringList& capabilities)
{
    if (address_.isEmpty())
        return false;
    // The script's errors appear in the test's own stderr, while stdout stays reserved for the
    // lines parsed here.
    service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service_.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-u"), supportFile(QStringLiteral("notification_server.py")), QStringLiteral("--address"),
            address_, QStringLiteral("--capabilities"), capabilities.join(u',')});
    if (!service_.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (!service_.canReadLine() && !service_.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        if (service_.readLine().trimmed() == "READY")
            return true;
    }
    return false;
}

void NotificationBus::readService()
{
    // An incomplete line stays in the buffer for the next call, so JSON is parsed only from whole
    // lines. "NOTIFY " is 7 characters, hence mid(7).
    service_.waitForReadyRead(0);
    while (service_.canReadLine()) {
        const QByteArray line = service_.readLine().trimmed();
        if (line == "CAPABILITIES")
            ++capabilityRequests_;
        else if (line.startsWith("NOTIFY "))
            notices_.append(QJsonDocument::fromJson(line.mid(7)).object());
    }
}

QList<QJsonObject> NotificationBus::notices(int atLeast, int timeoutMs)
{
    // After a timeout the list is returned as it is, so the caller must check its size. It holds
    // every notice since the start, not just new ones.
    readService();
    if (notices_.size() < atLeast)
        (void)QTest::qWaitFor(
            [&] {
                readService();
                return notices_.size() >= atLeast;
            },
            timeoutMs);
    return notices_;
}

int NotificationBus::capabilityRequests()
{
    // This may also collect notices, which stay in notices_ for the next notices() call.
    readService();
    return capabilityRequests_;
}
