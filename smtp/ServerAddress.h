#pragma once

#include <QString>

namespace smtp {

// How a connection gets its encryption.
enum class Security {
    // Port 25: STARTTLS when the server offers it; without it, credentials
    // go only to a server on the loopback interface.
    Opportunistic,
    // Submission ports (587 and any other): STARTTLS or nothing at all.
    RequireStartTls,
    // Port 465: TLS from the first byte (RFC 8314 section 3.3).
    Implicit,
};

Security securityForPort(quint16 port);

// The server field as the user types it.
struct ServerAddress {
    QString host; // name or address, IPv6 without brackets
    quint16 port = 25;
    // Empty when the field is usable; else what is wrong with it.
    QString error;
    bool valid() const { return error.isEmpty(); }
};

// Accepts "host", "host:port", "[IPv6]:port", "[IPv6]" and a bare IPv6
// address ("::1", "2001:db8::1"), spaces around ignored. Without a port it
// is 25. An empty host, or a port that is not a number from 1 to 65535,
// gives an address with `error` set.
ServerAddress parseServerField(const QString& field);

} // namespace smtp
