#pragma once

#include "ipwatch/IPLookup.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

// Which address services are resting, and until when. A service that failed
// while another answered (no answer, an error status, a page that is no
// address, an address the others contradict) rests for a while, longer each
// time in a row, so that a dead or rate-limiting service is not asked at
// every check; one that answers well is back in line at once.
class ServiceRests {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes firstRest{15};
    static constexpr std::chrono::minutes longestRest{240};

    // The services in the order a check asks them: those not resting, in the
    // order of the list, then the resting ones, the one back soonest first.
    // Resting ones are asked only when the others could not settle a check:
    // a rest must never leave the watch blind.
    QList<LookupService> order(const QList<LookupService>& services) const;
    bool resting(const QString& url) const;

    void failed(const QString& url);
    void answered(const QString& url);

    // Where the time comes from; the steady clock unless a test moves it.
    void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

private:
    struct Rest {
        int inARow = 0;
        Clock::time_point until;
    };
    QHash<QString, Rest> rests_;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
};
