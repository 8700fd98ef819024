#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One address-echo service: the page, the name the user reads for it, and
// the command line that fetches it.
struct LookupService {
    QString url;
    // The page's host ("ipv4.icanhazip.com"): what the status line and the
    // history name.
    QString host;
    QString commandLine;
};

// Finds the machine's public IPv4 address: fetches an address-echo page with
// curl and strips letters and markup with sed, trying the services of the
// list in turn.
namespace IPLookup {

// The time one whole round of the list may take, as one service alone had
// before there was a list. Each service gets its share of what is left.
constexpr int roundBoundMs = 15000;

// Tries the services in turn and returns what the first one whose answer
// holds a public address printed (normally the address and a line end);
// when none does, what the last one printed, or the empty text when it
// could not be reached or did not answer in time. Blocks the caller.
QString run();

// The command line for a given page address.
QString commandLineFor(const QString& url);

// The pages of a semicolon-separated list, in order. Only http:// and
// https:// addresses of characters the shell takes literally count (the
// address goes into the command line unquoted); anything else, and
// repeats, are left out.
QStringList parseUrlList(const QString& list);

// The services the program asks, in the order of the list it was built with.
QList<LookupService> services();

// Tests point the lookup at local pages. An empty list restores the default.
void setUrlsForTesting(const QStringList& urls);
// A list of one service that runs this command line; the empty text
// restores the default.
void setCommandLineForTesting(const QString& commandLine);

} // namespace IPLookup
