/*
 * Turns a server's EHLO reply into a list of upper-cased keywords with their parameters, which the
 * queries then search through find().
 */
#include "smtp/Capabilities.h"

#include <algorithm>
#include <utility>

namespace smtp {

Capabilities Capabilities::fromEhloReply(const QByteArray& reply)
{
    Capabilities out;
    bool first = true;
    for (QByteArray line : reply.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The greeting line names the server, whatever words follow.
        if (std::exchange(first, false) || line.size() < 4)
            continue;
        // Skips the three-digit code and its separator: "250-AUTH PLAIN LOGIN" gives AUTH, PLAIN,
        // LOGIN. Doubled spaces leave empty pieces, dropped here.
        QByteArrayList words;
        for (const QByteArray& word : line.sliced(4).split(' '))
            if (!word.isEmpty())
                words << word.toUpper();
        // A bare "250 " passes the length test yet holds no word, and takeFirst() needs a
        // non-empty list.
        if (words.isEmpty())
            continue;
        const QByteArray name = words.takeFirst();
        // One entry per name matters because find() stops at the first match: "AUTH PLAIN"
        // followed by "AUTH LOGIN" must end as PLAIN, LOGIN.
        const auto known = std::find_if(out.keywords_.begin(), out.keywords_.end(),
            [&name](const Keyword& keyword) { return keyword.name == name; });
        if (known != out.keywords_.end())
            known->parameters += words;
        else
            out.keywords_.append({name, words});
    }
    return out;
}

// The pointer leads into keywords_, so it is valid only while that list stays unchanged.
const Capabilities::Keyword* Capabilities::find(QByteArrayView keyword) const
{
    for (const Keyword& known : keywords_)
        if (known.name.compare(keyword, Qt::CaseInsensitive) == 0)
            return &known;
    return nullptr;
}

bool Capabilities::has(QByteArrayView keyword) const { return find(keyword) != nullptr; }

QByteArrayList Capabilities::parameters(QByteArrayView keyword) const
{
    const Keyword* known = find(keyword);
    // An empty list does not tell a bare keyword from an absent one; has() does.
    return known ? known->parameters : QByteArrayList();
}

bool Capabilities::offersMechanism(QByteArrayView mechanism) const
{
    const Keyword* auth = find("AUTH");
    if (!auth)
        return false;
    for (const QByteArray& name : auth->parameters)
        if (name.compare(mechanism, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace smtp
