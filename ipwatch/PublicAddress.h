#pragma once

#include <QString>

#include <optional>

// The address in what the lookup printed, when it is one that can be the
// machine's public address: after trimming, exactly one dotted-decimal IPv4
// address ("203.0.113.7"; no leading zeros, no sign, nothing else) outside
// the blocks that are never a machine's public address: those of IANA's
// IPv4 special-purpose registry (this network, private, shared, loopback,
// link-local, protocol assignments, AS112, relays, benchmarking, reserved;
// the documentation blocks apart) and multicast. Anything else, an error
// page or an empty answer above all, gives nullopt.
std::optional<QString> publicAddress(const QString& lookupOutput);
