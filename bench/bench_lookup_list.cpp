// The watch's lookup when the first service of a list of four fails, against
// the bare `sh -c` pipeline on the service that answers (the one the lookup
// ends with). The list is the failing page, then the answering page three
// times under other paths: as long as the default list, so that each service
// gets the share of the round it would have. The answering page gives the
// address the watch already has, so its answer settles a check alone.
//   usage: bench_lookup_list steady|fresh BAD_URL GOOD_URL ADDRESS ROUNDS WARMUP
//   steady: one lookup for every round, as the watch keeps it: the failing
//           service rests after its first failure.
//   fresh:  a new lookup every round: every check meets the failing service.
//   output: one line "A_ns B_ns" per measured round
#include "SpawnAndRead.h"

#include "ipwatch/AddressLookup.h"
#include "ipwatch/IPLookup.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
using Clock = std::chrono::steady_clock;

long long since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 7 || (std::strcmp(argv[1], "steady") != 0 && std::strcmp(argv[1], "fresh") != 0)) {
        std::fprintf(stderr, "usage: %s steady|fresh BAD_URL GOOD_URL ADDRESS ROUNDS WARMUP\n", argv[0]);
        return 2;
    }
    const bool fresh = std::strcmp(argv[1], "fresh") == 0;
    const QString bad = QString::fromUtf8(argv[2]);
    const QString good = QString::fromUtf8(argv[3]);
    const QString address = QString::fromUtf8(argv[4]);
    const int rounds = std::atoi(argv[5]);
    const int warmup = std::atoi(argv[6]);

    IPLookup::setUrlsForTesting({bad, good + "a", good + "b", good + "c"});
    QByteArray line = IPLookup::commandLineFor(good + "a").toUtf8();
    char sh[] = "/bin/sh", dashC[] = "-c";
    char* pipelineArgv[] = {sh, dashC, line.data(), nullptr};

    std::unique_ptr<AddressLookup> lookup;
    const auto check = [&] {
        if (fresh || !lookup)
            lookup = std::make_unique<AddressLookup>();
        QEventLoop loop;
        bool found = false;
        QObject::connect(lookup.get(), &AddressLookup::finished, &loop, [&](const LookupOutcome& outcome) {
            found = outcome.address == address;
            loop.quit();
        });
        const auto start = Clock::now();
        lookup->start(address);
        loop.exec();
        const long long ns = since(start);
        if (!found) {
            std::fprintf(stderr, "the lookup did not find %s\n", argv[4]);
            std::exit(1);
        }
        return ns;
    };
    const auto pipeline = [&] {
        const auto start = Clock::now();
        const QByteArray output = spawnAndRead(pipelineArgv);
        const long long ns = since(start);
        if (output.trimmed() != address.toUtf8()) {
            std::fprintf(stderr, "the pipeline printed %s\n", output.constData());
            std::exit(1);
        }
        return ns;
    };

    for (int round = 0; round < warmup + rounds; ++round) {
        long long a = 0, b = 0;
        if (round % 2 == 0) {
            a = check();
            b = pipeline();
        } else {
            b = pipeline();
            a = check();
        }
        if (round >= warmup)
            std::printf("%lld %lld\n", a, b);
    }
    return 0;
}
