#pragma once

#include <QString>

namespace smtp {

// How the messages of one attempt crossed the network.
struct Protection {
    enum class Kind {
        // In the clear: the server offered no TLS, or this machine has none.
        Clear,
        // Inside TLS, with a certificate valid for the server's name.
        Verified,
        // Inside TLS whose certificate could not be verified (detail: the
        // TLS library's reasons). Only on port 25 with no password or
        // token to protect.
        Unverified,
        // In the clear although the server offered STARTTLS: it refused it
        // (detail: its reply), or the handshake failed and a new
        // connection went without (detail: the TLS library's words). Only
        // on port 25, with nothing secret to protect or to a server on
        // this same machine.
        ClearAfterTlsFailure,
    };
    Kind kind = Kind::Clear;
    QString detail;
};

} // namespace smtp
