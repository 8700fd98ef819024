#include "ipwatch/StateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace StateFolder {

QString path()
{
    // Qt 6.4's QStandardPaths has no state location.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir(base).filePath(QStringLiteral("lunetra"));
}

bool ensure(const QString& folder)
{
    const QByteArray name = QFile::encodeName(QDir::cleanPath(folder));
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT)
            return false;
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent != folder && !QFileInfo::exists(parent) && !ensure(parent))
            return false;
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(name.constData(), &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode))
        return false;
    return (info.st_mode & 0777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

} // namespace StateFolder
