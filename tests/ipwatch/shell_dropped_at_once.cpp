// Starts a command line in the background and drops it at once, before the
// event loop has run, as a watch destroyed right after a check began does.
// Run by tst_lookup in a process group of its own: if dropping it ended this
// program's own group, the test sees this program killed.
//   usage: shell_dropped_at_once COMMAND_LINE
#include "platform/Shell.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    {
        Shell shell;
        shell.Mode = 1;
        shell.Execute(QString::fromLocal8Bit(argv[1]));
    }
    return 0;
}
