#pragma once

// Helpers for every test, windows or not: local helper servers, files, ports.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/MailSettings.h"
#include "ipwatch/SettingsSources.h"
#include "smtp/SMTPSocket.h"

// A helper server (a Python script under tests/support) started as a child
// process. It listens on 127.0.0.1 port 0 and announces "PORT <n>" as its
// first line on stdout. The process is killed when the object goes away,
// so a failing test never leaves it running.
class HelperServer {
public:
    HelperServer(const QString& script, const QStringList& args = {});
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // Lines the server printed on stdout after its PORT line.
    QByteArray readOutput();
    QProcess& process() { return process_; }

private:
    QProcess process_;
    int port_ = 0;
};

// A real SMTP server (python3-aiosmtpd) that keeps every message it accepts
// in a folder of its own.
class MailServer {
public:
    // extra: the server script's options (--user, --password, --port…).
    MailServer(const QString& folder, const QStringList& extra = {});
    bool started() const { return server_.started(); }
    int port() const { return server_.port(); }
    // Waits up to timeoutMs for the next message the server stores and
    // returns its data, and its envelope through `envelope`; empty when
    // none came.
    QByteArray nextDelivered(QJsonObject* envelope = nullptr, int timeoutMs = 15000);
    // How many messages the server has stored so far.
    int storedCount() const;
    // Lines the server printed besides its messages (connections made…).
    QByteArray readOutput() { return server_.readOutput(); }

private:
    QString folder_;
    HelperServer server_;
    int delivered_ = 0;
};

// A page on the loopback interface for the address lookup: serves the bytes
// of a file as it stands at each request, on 127.0.0.1 or another loopback
// address (127.0.0.x), so that several pages are several services.
class AddressPage {
public:
    // port 0: one the system picks.
    explicit AddressPage(const QString& file, const QString& host = QStringLiteral("127.0.0.1"), int port = 0);
    bool started() const { return server_.started(); }
    int port() const { return server_.port(); }
    QString host() const { return host_; }
    // http://<host>:<port>/
    QString url() const;
    // How many requests the page has had so far.
    int requests();
    // The page becomes the address in a line of markup and words.
    bool showAddress(const QByteArray& address);
    // The page becomes exactly these bytes.
    bool showBytes(const QByteArray& bytes);
    // The next requests are answered this way: "file" (the default),
    // "close" (the connection is closed before any answer) or a status
    // such as "503" (an error page with the file's bytes).
    bool answerWith(const QByteArray& mode);

private:
    QString file_;
    QString host_;
    HelperServer server_;
    int requests_ = 0;
};

// A loopback port where nothing listens (at the moment of the call): a
// connection there is refused.
int unusedLocalPort();

// Replaces the file's content, creating its folder; false when it cannot be written.
bool writeFile(const QString& path, const QByteArray& content);
// The file's bytes, or "<unreadable: …>" when it cannot be read.
QByteArray readFile(const QString& path);

// Points the program's configuration folder at folder (created if needed)
// and writes the settings file there with the given lines.
bool useSettingsFile(const QString& folder, const QByteArray& lines);

// Absolute path of a file under tests/support.
QString supportFile(const QString& name);

// The command line the lookup runs, pointed at a local page.
QString localLookupCommand(int port);

// A self-signed certificate for 127.0.0.1 made with the openssl tool.
struct TestCertificate {
    QTemporaryDir dir;
    QString certFile() const { return dir.filePath(QStringLiteral("cert.pem")); }
    QString keyFile() const { return dir.filePath(QStringLiteral("key.pem")); }

    bool make()
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                QStringLiteral("-keyout"), keyFile(), QStringLiteral("-out"), certFile()});
        return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit
            && openssl.exitCode() == 0;
    }

    QList<QSslCertificate> certificates() const { return QSslCertificate::fromPath(certFile()); }
};

// Mail settings for a local test server that knows the user "vigia": a
// sender with a display name, recipients with blanks around them.
MailSettings localMailSettings(const QString& server, const QString& password);

// Points XDG_STATE_HOME at a folder of its own for as long as it lives.
class PrivateStateFolder {
public:
    PrivateStateFolder();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Saved mail settings and a password that are what a test says.
class FixedMailSettings : public MailSettingsSource {
public:
    explicit FixedMailSettings(MailSettings settings)
        : settings_(std::move(settings))
    {
    }
    MailSettings saved() override
    {
        MailSettings copy = settings_;
        copy.password.reset();
        return copy;
    }

private:
    MailSettings settings_;
};

class FixedPassword : public PasswordSource {
public:
    explicit FixedPassword(QString password)
        : password_(std::move(password))
    {
    }
    std::optional<QString> password() override { return password_; }
    QString unknownReason() const override { return QString(); }

private:
    QString password_;
};

class Watch;
// A watch that mails with localMailSettings(), keeping its history and its
// notified address in folder.
std::unique_ptr<Watch> localWatch(const QString& folder);

// Asks the watch for a check, then waits until the check and the send it
// started (if any) have ended and the connection is gone. False when they
// did not end within timeoutMs.
bool checkAndWait(Watch* watch, int timeoutMs = 20000);

// A change notifier with an SMTP socket of its own, as the watch has.
struct WatchUnderTest {
    WatchUnderTest();
    SMTPSocket socket;
    ChangeNotifier notifier;
    QSignalSpy ended;

    // One check with what the lookup prints now; waits until the attempt it
    // started, if any, has ended and its connection is closed. False when
    // that took too long, or when the notifier's answer (a notice started
    // or not) does not match the connection it opened.
    bool check(const MailSettings& mail);
};

// A D-Bus bus of its own (a dbus-daemon child process), and on it, once
// started, the tests' desktop notification service
// (tests/support/notification_server.py), which records every notice it is
// asked to show. Both processes end with the object.
class NotificationBus {
public:
    NotificationBus();
    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // The bus's address; empty when the daemon did not start.
    QString address() const { return address_; }
    // Starts the service; capabilities is what it answers GetCapabilities
    // with. False when it did not come up.
    bool startService(const QStringList& capabilities = {QStringLiteral("body")});

    // The notices recorded so far, each as the service received it (app_name,
    // summary, body, hints…), waiting up to timeoutMs for at least atLeast.
    QList<QJsonObject> notices(int atLeast = 0, int timeoutMs = 10000);
    // How often the service was asked for its capabilities.
    int capabilityRequests();

private:
    void readService();

    QProcess daemon_;
    QProcess service_;
    QString address_;
    QList<QJsonObject> notices_;
    int capabilityRequests_ = 0;
};
