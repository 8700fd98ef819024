#pragma once

#include <QString>

namespace smtp {

// What makes two refusals the same refusal: the reply code and the enhanced
// status code (RFC 3463), never the rest of the text, where servers put
// queue ids, times and per-session tokens.
struct RefusalIdentity {
    int code = 0;
    // "5.7.8"; empty when the reply carries none.
    QString enhancedCode;

    friend bool operator==(const RefusalIdentity&, const RefusalIdentity&) = default;
};

// The identity of a refusal with reply code `code` and `reply`, every line
// as received. The enhanced code is the first one found at the start of a
// line's text (RFC 2034 section 4: "550-5.1.1 ..." or "550 5.1.1 ..."); one
// whose class differs from the reply code's first digit is no enhanced code
// of this reply and is ignored.
RefusalIdentity refusalIdentity(int code, const QString& reply);

} // namespace smtp
