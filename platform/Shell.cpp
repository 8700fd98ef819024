#include "platform/Shell.h"

#include "platform/Errors.h"

#include <QByteArray>
#include <QProcess>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

void killGroupAndReap(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
}
} // namespace

Shell::Shell(QObject* parent)
    : QObject(parent)
{
}

Shell::~Shell()
{
    if (!IsRunning())
        return;
    process_->disconnect(this);
    killGroup();
    process_->waitForFinished(5000);
}

bool Shell::IsRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

void Shell::Execute(const QString& commandLine)
{
    if (Mode == 1) {
        if (!IsRunning())
            executeInBackground(commandLine);
        return;
    }
    executeWaiting(commandLine);
}

void Shell::keep(const QByteArray& bytes)
{
    // Past the cap the output is drained and dropped, so the writer is
    // never blocked on a full pipe.
    const std::size_t room = maxOutput - std::min<std::size_t>(maxOutput, std::size_t(output_.size()));
    output_.append(bytes.constData(), qsizetype(std::min<std::size_t>(room, std::size_t(bytes.size()))));
}

void Shell::executeInBackground(const QString& commandLine)
{
    Result.clear();
    ExitCode = -1;
    TimedOut = false;
    StartFailed = false;
    StartError.clear();
    output_.clear();
    group_ = 0;
    if (!process_) {
        process_ = new QProcess(this);
        process_->setProgram(QStringLiteral("/bin/sh"));
        process_->setStandardInputFile(QProcess::nullDevice());
        // What the command line says on its error output is not its result.
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setChildProcessModifier([] {
            // Its own process group, so that the bound can end the whole pipeline.
            ::setpgid(0, 0);
            ::signal(SIGPIPE, SIG_DFL);
        });
        bound_ = new QTimer(this);
        bound_->setSingleShot(true);
        // A coarse timer may strike 5 % late: with a bound that is one
        // service's share of a round, that time is taken from the next.
        bound_->setTimerType(Qt::PreciseTimer);
        connect(process_, &QProcess::readyReadStandardOutput, this, [this] { keep(process_->readAllStandardOutput()); });
        connect(bound_, &QTimer::timeout, this, [this] {
            TimedOut = true;
            killGroup();
        });
        connect(process_, &QProcess::finished, this, [this] { backgroundEnded(); });
        connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // One start can fail twice over (out of descriptors, the input
            // redirection and then the pipes): it completes once.
            if (error != QProcess::FailedToStart || StartFailed)
                return;
            StartFailed = true;
            StartError = process_->errorString();
            bound_->stop();
            // From the event loop, as every other outcome: the caller's
            // Execute has returned before it hears of it.
            QMetaObject::invokeMethod(this, &Shell::Completed, Qt::QueuedConnection);
        });
    }
    process_->setArguments({QStringLiteral("-c"), commandLine});
    bound_->start(timeout);
    process_->start();
    // Known as soon as the child exists; the shell made it a group leader
    // before anything of the command line ran.
    group_ = pid_t(process_->processId());
}

void Shell::killGroup()
{
    // Never 0 or below: kill(0) and kill(-1) would reach this very
    // program's own group, or every process it may signal.
    if (group_ <= 1)
        return;
    ::kill(-group_, SIGKILL);
    // The shell itself too, in case it has not made its group yet.
    if (IsRunning())
        ::kill(group_, SIGKILL);
}

void Shell::backgroundEnded()
{
    bound_->stop();
    keep(process_->readAllStandardOutput());
    // Whatever the command line left running in the background goes with it.
    killGroup();
    group_ = 0;
    if (TimedOut) {
        // A lookup that took too long counts as one that found nothing.
        output_.clear();
    } else if (process_->exitStatus() == QProcess::NormalExit) {
        ExitCode = process_->exitCode();
    }
    Result = QString::fromUtf8(output_);
    output_.clear();
    emit Completed();
}

void Shell::executeWaiting(const QString& commandLine)
{
    Result.clear();
    ExitCode = -1;
    TimedOut = false;
    StartFailed = false;
    StartError.clear();

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw IOException(errno, QStringLiteral("abrir la tubería de"), QStringLiteral("/bin/sh"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a time-out can end the whole pipeline.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    const QByteArray line = commandLine.toUtf8();
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(line.constData()), nullptr};
    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        throw IOException(spawnError, QStringLiteral("ejecutar"), QStringLiteral("/bin/sh"));
    }

    output_.clear();
    const auto deadline = Clock::now() + timeout;
    char buffer[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            TimedOut = true;
            break;
        }
        pollfd pfd{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline check above ends the loop
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // every writer has gone: the command line has ended
        keep(QByteArray::fromRawData(buffer, qsizetype(n)));
    }
    ::close(pipeFds[0]);

    if (TimedOut) {
        killGroupAndReap(pid);
        output_.clear();
        return; // a lookup that took too long counts as one that found nothing
    }
    // Wait for the shell's end but leave it unreaped: while it is a zombie its
    // process group id cannot be handed to anyone else, so the kill below
    // reaches only what the command line left running in the background.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
    ::kill(-pid, SIGKILL);
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) { }
    if (waited == pid && WIFEXITED(status))
        ExitCode = WEXITSTATUS(status);
    Result = QString::fromUtf8(output_);
    output_.clear();
}
