#include "ipwatch/IPLookup.h"

#include "ipwatch/LookupUrl.h"
#include "platform/Shell.h"

namespace {
QString& overriddenCommandLine()
{
    static QString line;
    return line;
}
} // namespace

namespace IPLookup {

QString commandLineFor(const QString& url)
{
    // --fail: an error page (a 404 or a 502 that happens to hold an
    // address) prints nothing rather than passing for the service's answer.
    return QStringLiteral("curl -s --fail ") + url + QStringLiteral(" | sed 's/[a-zA-Z/<> :]//g'");
}

QString commandLine()
{
    const QString& overridden = overriddenCommandLine();
    return overridden.isEmpty() ? commandLineFor(QString::fromUtf8(kLookupServiceUrl)) : overridden;
}

void setCommandLineForTesting(const QString& line) { overriddenCommandLine() = line; }

QString run()
{
    Shell shell;
    shell.Execute(commandLine());
    return shell.Result;
}

} // namespace IPLookup
