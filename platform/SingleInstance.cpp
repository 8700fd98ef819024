#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

namespace {

const QByteArray raiseRequest = QByteArrayLiteral("raise\n");

// The first instance takes its lock before it listens: a second start in
// that gap retries for this long before giving up on being heard.
constexpr int connectPatienceMs = 2000;

} // namespace

SingleInstance::SingleInstance(const QString& applicationId, QObject* parent)
    : QObject(parent)
    , applicationId_(applicationId)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFilePath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(applicationId_ + QStringLiteral(".lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(applicationId_ + QStringLiteral(".socket"));
}

bool SingleInstance::claim(std::function<void()> onRaiseRequest)
{
    lock_ = std::make_unique<QLockFile>(lockFilePath());
    // Never stale by age: a running instance may hold it for months. A dead
    // owner's lock is still recognised (its process is gone) and taken over.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) {
            askRunningInstanceToRaise();
            return false;
        }
        std::fprintf(stderr, "No se pudo comprobar si el programa ya está abierto (%s); se sigue adelante.\n",
            qPrintable(lockFilePath()));
        return true;
    }

    onRaiseRequest_ = std::move(onRaiseRequest);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crash would make listen() fail; we hold the lock,
    // so nobody else is using it.
    QLocalServer::removeServer(socketPath());
    if (!server_->listen(socketPath()))
        std::fprintf(stderr, "No se podrá traer esta ventana al frente desde otro arranque: %s\n",
            qPrintable(server_->errorString()));
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (!client->canReadLine())
                    return;
                const bool raise = client->readLine() == raiseRequest;
                client->disconnectFromServer();
                if (raise && onRaiseRequest_)
                    onRaiseRequest_();
            });
        }
    });
    return true;
}

bool SingleInstance::askRunningInstanceToRaise() const
{
    QDeadlineTimer deadline(connectPatienceMs);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(raiseRequest);
            const bool sent = socket.waitForBytesWritten(int(deadline.remainingTime()));
            // Wait for the other side to close: the request has then been read.
            socket.waitForDisconnected(int(deadline.remainingTime()));
            return sent;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}
