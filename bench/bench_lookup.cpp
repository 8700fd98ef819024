// The lookup against what it wraps, on the same local page: the program's
// IPLookup::run() (A), the bare `sh -c` pipeline it runs (B) and `curl -s`
// alone (C). The three take turns, the order rotating each round so that no
// one always runs right after another, and every run's time is printed:
//   usage: bench_lookup URL ROUNDS WARMUP
//   output: one line "A_ns B_ns C_ns" per measured round
#include "SpawnAndRead.h"

#include "ipwatch/IPLookup.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

long long timeNs(const std::function<QByteArray()>& run, QByteArray& output)
{
    const auto start = Clock::now();
    output = run();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL ROUNDS WARMUP\n", argv[0]);
        return 2;
    }
    const QString url = QString::fromUtf8(argv[1]);
    const int rounds = std::atoi(argv[2]);
    const int warmup = std::atoi(argv[3]);

    const QString line = IPLookup::commandLineFor(url);
    IPLookup::setCommandLineForTesting(line);
    QByteArray lineBytes = line.toUtf8();
    QByteArray urlBytes = url.toUtf8();
    char sh[] = "/bin/sh", dashC[] = "-c", curl[] = "/usr/bin/curl", dashS[] = "-s";
    char* pipelineArgv[] = {sh, dashC, lineBytes.data(), nullptr};
    char* curlArgv[] = {curl, dashS, urlBytes.data(), nullptr};

    const std::array<std::function<QByteArray()>, 3> runs{
        [] { return IPLookup::run().toUtf8(); },
        [&] { return spawnAndRead(pipelineArgv); },
        [&] { return spawnAndRead(curlArgv); },
    };

    QByteArray expected;
    for (int round = 0; round < warmup + rounds; ++round) {
        std::array<long long, 3> ns{};
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            QByteArray output;
            ns[which] = timeNs(runs[which], output);
            // A and B must agree, or the comparison compares nothing.
            if (which == 0)
                expected = output;
            else if (which == 1 && !expected.isEmpty() && output != expected) {
                std::fprintf(stderr, "lookup and pipeline disagree\n");
                return 1;
            }
        }
        if (expected.trimmed().isEmpty()) {
            std::fprintf(stderr, "the lookup found nothing at %s\n", argv[1]);
            return 1;
        }
        if (round >= warmup)
            std::printf("%lld %lld %lld\n", ns[0], ns[1], ns[2]);
    }
    return 0;
}
