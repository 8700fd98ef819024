#pragma once

#include <QString>

// Finds the machine's public IPv4 address: fetches the address-echo page with
// curl and strips letters and markup with sed. Returns what the command line
// printed, unchanged (normally the address and a line end); the empty text
// when the service cannot be reached or does not answer in time.
namespace IPLookup {

QString run();

// The command line for a given page address.
QString commandLineFor(const QString& url);
// The command line the program runs.
QString commandLine();

// Tests point the lookup at a local page; an empty text restores the default.
void setCommandLineForTesting(const QString& commandLine);

} // namespace IPLookup
