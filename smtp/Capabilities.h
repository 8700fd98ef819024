#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

namespace smtp {

// What a server's reply to EHLO says it can do (RFC 5321 section
// 4.1.1.1): the first line names the server and greets; each later line is
// a keyword and its parameters, separated by spaces. Keywords and AUTH
// mechanism names compare without regard to case (section 2.4), and only
// as whole words: "PLAIN-CLIENTTOKEN" is no "PLAIN".
class Capabilities {
public:
    Capabilities() = default;
    // Lines that are no keyword line (an empty one, one without a code) are
    // skipped; a keyword given twice gathers the parameters of both.
    static Capabilities fromEhloReply(const QByteArray& reply);

    bool has(QByteArrayView keyword) const;
    // The parameters of a keyword, upper-cased; empty when it has none or
    // is not offered.
    QByteArrayList parameters(QByteArrayView keyword) const;
    // AUTH is offered and names `mechanism` among its parameters.
    bool offersMechanism(QByteArrayView mechanism) const;

private:
    struct Keyword {
        QByteArray name; // upper-cased
        QByteArrayList parameters; // upper-cased
    };
    const Keyword* find(QByteArrayView keyword) const;

    QList<Keyword> keywords_;
};

} // namespace smtp
