/*
 * Turns a typed server field into host, port and error text, and maps a port to its encryption
 * rule; brackets or a lone colon decide the split, and withPort judges the port part.
 */
#include "smtp/ServerAddress.h"

#include <algorithm>

namespace smtp {

Security securityForPort(quint16 port)
{
    if (port == 25)
        return Security::Opportunistic;
    if (port == 465)
        return Security::Implicit;
    return Security::RequireStartTls;
}

namespace {

// On a bad port the host is still filled in and the port stays at its default 25, so error must be
// checked first.
ServerAddress withPort(const QString& host, const QString& port)
{
    ServerAddress out;
    out.host = host;
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // toUInt takes a sign and spaces; a port is digits only.
    const bool digits
        = !port.isEmpty() && std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digits || number == 0 || number > 65535)
        out.error = QStringLiteral("invalid port \"%1\"").arg(port);
    else
        out.port = quint16(number);
    return out;
}

} // namespace

ServerAddress parseServerField(const QString& field)
{
    const QString text = field.trimmed();
    ServerAddress out;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            out.error = QStringLiteral("unclosed \"[\"");
            return out;
        }
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) {
            out.error = QStringLiteral("text after \"]\"");
            return out;
        }
        // withPort replaces the whole result, so the host is set after it: in "[::1]:465" close is
        // 4, and three characters from index 1 give "::1".
        out = rest.isEmpty() ? ServerAddress{} : withPort(QString(), rest.mid(1));
        out.host = text.mid(1, close - 1);
    } else if (text.count(QLatin1Char(':')) == 1) {
        out = withPort(text.section(QLatin1Char(':'), 0, 0), text.section(QLatin1Char(':'), 1));
    } else {
        // No colon, or several: a host name, or an IPv6 address on its own.
        out.host = text;
    }
    // Catches ":25" and "[]"; an earlier error is kept, so ":0" is reported as an invalid port.
    if (out.valid() && out.host.isEmpty())
        out.error = QStringLiteral("no server name");
    return out;
}

} // namespace smtp
