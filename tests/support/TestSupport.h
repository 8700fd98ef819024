#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>

#include "app/App.h"

// Linking this support gives every SMTPSocket port 25's encryption rules,
// whatever its port (SMTPSocket::setSecurityForTesting changes that).
//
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

class QMessageBox;
class WindowIP;

// Runs one tick of the main window, then waits until the send it started
// (if any) has ended and its connection is gone. False when it did not end
// within timeoutMs.
bool tickAndWait(WindowIP* window, int timeoutMs = 20000);

// Every visible message box the program showed.
QList<QMessageBox*> shownMessageBoxes();
// The visible message box whose text holds words, waiting up to timeoutMs
// for it; nullptr when none appeared.
QMessageBox* waitForMessageBox(const QString& words, int timeoutMs = 5000);
void closeMessageBoxes();

// A loopback port where nothing listens (at the moment of the call): a
// connection there is refused.
int unusedLocalPort();

// Replaces the file's content; false when it cannot be written.
bool writeFile(const QString& path, const QByteArray& content);

// Points the program's configuration folder at folder (created if needed)
// and writes the settings file there with the given lines.
bool useSettingsFile(const QString& folder, const QByteArray& lines);

// Absolute path of a file under tests/support.
QString supportFile(const QString& name);

// The command line the lookup runs, pointed at a local page.
QString localLookupCommand(int port);

// Like QTEST_MAIN, but with the program's own application object, so that
// shared windows and the menu bar are released the way the program does.
#define LUNETRA_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        App app(argc, argv);                                                                                           \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
