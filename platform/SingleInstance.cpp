#include "platform/SingleInstance.h"

#include "platform/Folders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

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
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(applicationId_ + QStringLiteral(".lock"));
}

QString SingleInstance::socketPath() const
{
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(applicationId_ + QStringLiteral(".socket"));
}

bool SingleInstance::claim(std::function<void()> onRaiseRequest)
{
    if (lockFilePath().isEmpty()) {
        std::fprintf(stderr,
            "No se pudo comprobar si el programa ya está abierto (no hay carpeta de ejecución "
            "propia del usuario); se sigue adelante.\n");
        return true;
    }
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
        while (QLocalSocket* client = server_->nextPendingConnection())
            serve(client);
    });
    return true;
}

void SingleInstance::serve(QLocalSocket* client)
{
    // Anyone running as this user can connect: what a client can make this
    // process hold is bounded in count, in bytes and in time.
    if (clients_ >= MaxClients) {
        client->abort();
        client->deleteLater();
        return;
    }
    ++clients_;
    connect(client, &QObject::destroyed, this, [this] { --clients_; });
    // Qt reads no more than this from the socket; the rest waits in the
    // kernel's buffer until the client is dropped.
    client->setReadBufferSize(MaxRequestLength);
    const auto drop = [client] {
        client->abort();
        client->deleteLater();
    };
    auto* silence = new QTimer(client);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, client, drop);
    silence->start(SilenceMs);
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, client, [this, client, drop] {
        if (!client->canReadLine()) {
            if (client->bytesAvailable() >= MaxRequestLength)
                drop();
            return;
        }
        const bool raise = client->readLine(MaxRequestLength + 1) == raiseRequest;
        client->disconnectFromServer();
        client->deleteLater();
        if (raise && onRaiseRequest_)
            onRaiseRequest_();
    });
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
