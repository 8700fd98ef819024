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
    return QStringLiteral("curl -s ") + url + QStringLiteral(" | sed 's/[a-zA-Z/<> :]//g'");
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
