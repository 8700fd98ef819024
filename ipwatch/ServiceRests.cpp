/*
 * Keeps a back-off per URL: failed() lengthens it, answered() erases it, and order() checks it
 * against the clock to put resting services last.
 */
#include "ipwatch/ServiceRests.h"

#include <algorithm>

QList<LookupService> ServiceRests::order(const QList<LookupService>& services) const
{
    QList<LookupService> awake;
    QList<LookupService> asleep;
    for (const LookupService& service : services)
        (resting(service.url) ? asleep : awake) << service;
    std::stable_sort(asleep.begin(), asleep.end(), [this](const LookupService& a, const LookupService& b) {
        return rests_.value(a.url).until < rests_.value(b.url).until;
    });
    return awake + asleep;
}

bool ServiceRests::resting(const QString& url) const
{
    const auto it = rests_.constFind(url);
    // An expired entry stays stored, so the next failure continues its streak; only answered()
    // resets it.
    return it != rests_.cend() && it->until > clock_();
}

void ServiceRests::failed(const QString& url)
{
    Rest& rest = rests_[url];
    // Successive failures rest 15, 30, 60, 120, then 240 minutes; the cap of 16 keeps the shift
    // below from overflowing.
    rest.inARow = std::min(rest.inARow + 1, 16);
    const auto length = std::min<std::chrono::minutes>(firstRest * (1 << (rest.inARow - 1)), longestRest);
    rest.until = clock_() + length;
}

void ServiceRests::answered(const QString& url) { rests_.remove(url); }
