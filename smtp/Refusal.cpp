#include "smtp/Refusal.h"

#include <QStringList>

namespace smtp {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// "class.subject.detail" at the start of text, each part digits: one for
// the class, one to three for the others (RFC 3463 section 2), followed by
// white space or nothing.
QString leadingEnhancedCode(QStringView text)
{
    qsizetype at = 0;
    const auto digits = [&](qsizetype most) {
        const qsizetype from = at;
        while (at < text.size() && at - from < most && isDigit(text.at(at)))
            ++at;
        return at > from && (at >= text.size() || !isDigit(text.at(at)));
    };
    const auto dot = [&] { return at < text.size() && text.at(at++) == u'.'; };
    if (!digits(1) || !dot() || !digits(3) || !dot() || !digits(3))
        return {};
    if (at < text.size() && !text.at(at).isSpace())
        return {};
    return text.left(at).toString();
}

} // namespace

RefusalIdentity refusalIdentity(int code, const QString& reply)
{
    RefusalIdentity identity;
    identity.code = code;
    const QChar replyClass = QChar(u'0' + (code / 100) % 10);
    for (QStringView line : QStringView(reply).split(u'\n')) {
        // The text starts after the three digits and the separator.
        if (line.size() < 4 || !isDigit(line.at(0)) || !isDigit(line.at(1)) || !isDigit(line.at(2))
            || (line.at(3) != u' ' && line.at(3) != u'-'))
            continue;
        const QString enhanced = leadingEnhancedCode(line.mid(4).trimmed());
        if (!enhanced.isEmpty() && enhanced.at(0) == replyClass) {
            identity.enhancedCode = enhanced;
            break;
        }
    }
    return identity;
}

} // namespace smtp
