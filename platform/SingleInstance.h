#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// One running instance per user for an application id. The first process
// takes a lock file in the user's runtime folder (runtimeFolder(), the same
// with or without XDG_RUNTIME_DIR) and listens on a local socket beside it;
// a later process finds the lock taken, asks the first one over the socket
// to come to the front, and should then exit.
// A lock left by a process that died is taken over: the lock file names its
// owner's process, and a dead owner's lock counts as free.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // applicationId names the lock and the socket ("org.example.app"); it must
    // be a valid file name.
    explicit SingleInstance(const QString& applicationId, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance; onRaiseRequest then runs
    // on the event loop each time a later start asks for the window. False when
    // another instance runs: it has been asked to come to the front (as far as
    // it answered within a couple of seconds). When there is no runtime
    // folder, or it cannot hold a lock, the check is skipped and the answer
    // is true: better two instances than none.
    bool claim(std::function<void()> onRaiseRequest);

    QString lockFilePath() const;
    QString socketPath() const;

    // What the socket grants a client: one line of at most MaxRequestLength
    // bytes, line end included, within SilenceMs of connecting; at most
    // MaxClients at once (the others are closed at once). A client that
    // breaks a bound is dropped.
    static constexpr qint64 MaxRequestLength = 64;
    static constexpr int SilenceMs = 2000;
    static constexpr int MaxClients = 8;

private:
    bool askRunningInstanceToRaise() const;
    void serve(QLocalSocket* client);

    QString applicationId_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onRaiseRequest_;
    int clients_ = 0;
};
