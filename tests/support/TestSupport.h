#pragma once

// Helpers for every test, windows or not: local helper servers, files, ports.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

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
// of a file as it stands at each request.
class AddressPage {
public:
    explicit AddressPage(const QString& file);
    bool started() const { return server_.started(); }
    int port() const { return server_.port(); }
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
    HelperServer server_;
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
