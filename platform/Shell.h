#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <sys/types.h>

class QProcess;
class QTimer;

// Runs one command line through /bin/sh. The command line runs in a process
// group of its own, and that group is killed when the time bound strikes and
// again once the shell has ended, so no shell, pipeline member or grandchild
// is left behind.
//
// Mode 0 waits for the command line without running the event loop. Mode 1
// returns at once and emits Completed from the event loop once the command
// line has ended (or was cut off); windows, timers and sockets go on
// meanwhile.
class Shell : public QObject {
    Q_OBJECT
public:
    explicit Shell(QObject* parent = nullptr);
    // A command line still running is cut off: its whole group is killed.
    ~Shell() override;

    int Mode = 0;

    // Runs the line; Result then holds what it printed on standard output
    // (at most maxOutput bytes are kept). Mode 0 throws IOException when the
    // shell cannot be started; mode 1 then completes with StartFailed set
    // and StartError saying why (no descriptor or process to spare, no
    // shell). Mode 1 completes once per call, whatever happened. In mode
    // 1, a call while a command line runs does nothing.
    void Execute(const QString& commandLine);
    // Mode 1: true from Execute until Completed.
    bool IsRunning() const;

    QString Result;
    int ExitCode = -1;
    bool TimedOut = false;
    bool StartFailed = false;
    QString StartError;

    std::chrono::milliseconds timeout{15000};
    std::size_t maxOutput = 64 * 1024;

signals:
    void Completed();

private:
    void executeWaiting(const QString& commandLine);
    void executeInBackground(const QString& commandLine);
    void keep(const QByteArray& bytes);
    void backgroundEnded();
    void killGroup();

    QProcess* process_ = nullptr;
    QTimer* bound_ = nullptr;
    QByteArray output_;
    pid_t group_ = 0;
};
