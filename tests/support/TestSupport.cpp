#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "smtp/SMTPSocket.h"

#include <QSignalSpy>
#include <QTcpServer>

namespace {
// The tests' local SMTP servers listen on ports the system picks, and stand
// for a relay on port 25 unless a test says otherwise.
const bool relayRules = [] {
    SMTPSocket::setSecurityForTesting(smtp::Security::Opportunistic);
    return true;
}();
} // namespace

HelperServer::HelperServer(const QString& script, const QStringList& args)
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setReadChannel(QProcess::StandardOutput);
    process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // Debian's interpreter: the one on PATH may lack Debian's modules.
    process_.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-u"), supportFile(script)} + args);
    if (!process_.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (!process_.canReadLine() && !process_.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                port_ = line.mid(5).toInt();
                return;
            }
        }
    }
}

HelperServer::~HelperServer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QByteArray HelperServer::readOutput()
{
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

QList<QMessageBox*> shownMessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->objectName() == QLatin1String("MsgBox"))
            boxes << box;
    }
    return boxes;
}

QMessageBox* waitForMessageBox(const QString& words, int timeoutMs)
{
    QMessageBox* found = nullptr;
    QTest::qWaitFor(
        [&] {
            for (QMessageBox* box : shownMessageBoxes())
                if (box->text().contains(words))
                    found = box;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

void closeMessageBoxes()
{
    for (QMessageBox* box : shownMessageBoxes())
        box->close();
}

bool tickAndWait(WindowIP* window, int timeoutMs)
{
    SMTPSocket* socket = window->Socket1();
    QSignalSpy ended(socket, &SMTPSocket::MailSent);
    QSignalSpy failed(socket, &SMTPSocket::Error);
    window->Timer1_Action();
    if (socket->isConnected() && !QTest::qWaitFor([&] { return ended.size() + failed.size() > 0; }, timeoutMs))
        return false;
    return QTest::qWaitFor([&] { return !socket->isConnected(); }, timeoutMs);
}

int unusedLocalPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool useSettingsFile(const QString& folder, const QByteArray& lines)
{
    if (!QDir().mkpath(folder))
        return false;
    qputenv("XDG_CONFIG_HOME", folder.toUtf8());
    return writeFile(QDir(folder).filePath(QStringLiteral("com.quenvale.lunetra.plist")), lines);
}
