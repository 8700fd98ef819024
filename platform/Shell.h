#pragma once

#include <QString>

#include <chrono>
#include <cstddef>

// Runs one command line through /bin/sh and waits for it, without running the
// event loop. The command line's process group is killed when the time bound
// strikes, so no shell, pipeline member or grandchild is left behind.
class Shell {
public:
    // Runs the line; Result then holds what it printed on standard output
    // (at most maxOutput bytes are kept). Throws IOException when the shell
    // cannot be started.
    void Execute(const QString& commandLine);

    QString Result;
    int ExitCode = -1;
    bool TimedOut = false;

    std::chrono::milliseconds timeout{15000};
    std::size_t maxOutput = 64 * 1024;
};
