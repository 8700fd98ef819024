#include "platform/Shell.h"

#include "platform/Errors.h"

#include <QByteArray>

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

void Shell::Execute(const QString& commandLine)
{
    Result.clear();
    ExitCode = -1;
    TimedOut = false;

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

    QByteArray output;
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
        // Past the cap the output is drained and dropped, so the writer is
        // never blocked on a full pipe.
        const std::size_t room = maxOutput - std::min<std::size_t>(maxOutput, std::size_t(output.size()));
        output.append(buffer, qsizetype(std::min<std::size_t>(room, std::size_t(n))));
    }
    ::close(pipeFds[0]);

    if (TimedOut) {
        killGroupAndReap(pid);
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
    Result = QString::fromUtf8(output);
}
