#include "ipwatch/IPLookup.h"

#include "ipwatch/LookupUrl.h"
#include "ipwatch/PublicAddress.h"
#include "platform/Shell.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>


namespace {
QList<LookupService>& overriddenServices()
{
    static QList<LookupService> list;
    return list;
}

QString hostOf(const QString& url)
{
    const QString host = QUrl(url).host();
    return host.isEmpty() ? url : host;
}

LookupService serviceFor(const QString& url) { return {url, hostOf(url), IPLookup::commandLineFor(url)}; }
} // namespace

namespace IPLookup {

QString commandLineFor(const QString& url)
{
    // --fail: an error page (a 404 or a 502 that happens to hold an
    // address) prints nothing rather than passing for the service's answer.
    // It lets a redirect through, whose body curl prints when it does not
    // follow it: a captive portal's page holding an address would pass for
    // one. Told to follow none (-L with --max-redirs 0), curl counts a
    // redirect as an error and prints nothing.
    return QStringLiteral("curl -s --fail -L --max-redirs 0 ") + url + QStringLiteral(" | sed 's/[a-zA-Z/<> :]//g'");
}

QStringList parseUrlList(const QString& list)
{
    // The address is a word of the command line as it stands: nothing in
    // it may be a quote, a glob, a separator or an expansion to /bin/sh.
    static const QRegularExpression shellLiteralUrl(QStringLiteral("^https?://[A-Za-z0-9._~%/:@+,=-]+$"));
    QStringList urls;
    for (const QString& part : list.split(QLatin1Char(';'))) {
        const QString url = part.trimmed();
        if (shellLiteralUrl.match(url).hasMatch() && !QUrl(url).host().isEmpty() && !urls.contains(url))
            urls << url;
    }
    return urls;
}

QList<LookupService> services()
{
    if (!overriddenServices().isEmpty())
        return overriddenServices();
    QList<LookupService> list;
    for (const QString& url : parseUrlList(QString::fromUtf8(kLookupServiceUrls)))
        list << serviceFor(url);
    return list;
}

void setUrlsForTesting(const QStringList& urls)
{
    QList<LookupService> list;
    for (const QString& url : urls)
        list << serviceFor(url);
    overriddenServices() = list;
}

void setCommandLineForTesting(const QString& line)
{
    if (line.isEmpty()) {
        overriddenServices().clear();
        return;
    }
    // The service is named after the page the line fetches, if it names one.
    static const QRegularExpression page(QStringLiteral("https?://\\S+"));
    const QString url = page.match(line).captured();
    overriddenServices() = {{url, url.isEmpty() ? QStringLiteral("?") : hostOf(url), line}};
}

QString run()
{
    const QList<LookupService> list = services();
    QElapsedTimer clock;
    clock.start();
    QString last;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qint64 left = roundBoundMs - clock.elapsed();
        if (left <= 0)
            break;
        Shell shell;
        shell.timeout = std::chrono::milliseconds(left / (list.size() - i));
        shell.Execute(list[i].commandLine);
        if (publicAddress(shell.Result))
            return shell.Result;
        last = shell.Result;
    }
    return last;
}

} // namespace IPLookup
