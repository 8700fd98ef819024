/*
 * Gathers the addresses a notice goes to and decides which servers an account's token may reach.
 * The provider's hosts are tried first, on any port, then the filled-in server with its port; both
 * comparisons use sameHost.
 */
#include "ipwatch/MailSettings.h"

#include "smtp/ServerAddress.h"

#include <QHostAddress>

namespace {

// Host names compare without letter case or a final dot; addresses as
// addresses, whichever way they are written.
bool sameHost(const QString& a, const QString& b)
{
    const QHostAddress x(a);
    const QHostAddress y(b);
    // One side being an address is enough to decide: an address never equals a name, and no name
    // is looked up.
    if (!x.isNull() || !y.isNull())
        return x == y;
    const auto bare = [](QString host) {
        host = host.trimmed().toLower();
        while (host.endsWith(u'.'))
            host.chop(1);
        return host;
    };
    // Two blank names do not match, so an empty entry in tokenHosts lets no token through.
    return !bare(a).isEmpty() && bare(a) == bare(b);
}

} // namespace

QStringList MailSettings::recipients() const
{
    QStringList out;
    for (const QString& address : {recipient.trimmed(), copyRecipient.trimmed()})
        if (!address.isEmpty())
            out << address;
    return out;
}

QString MailSettings::recipientsText() const { return recipients().join(QLatin1String(", ")); }

bool MailSettings::tokenMayGoTo(const QString& server) const
{
    if (signIn == SignIn::Password)
        return false;
    const smtp::ServerAddress target = smtp::parseServerField(server);
    if (!target.valid())
        return false;
    for (const QString& host : tokenHosts)
        if (sameHost(host, target.host))
            return true;
    if (tokenServer.trimmed().isEmpty())
        return false;
    const smtp::ServerAddress own = smtp::parseServerField(tokenServer);
    return own.valid() && own.port == target.port && sameHost(own.host, target.host);
}
