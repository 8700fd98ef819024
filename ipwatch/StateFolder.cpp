/*
 * Finds the folder for kept files, makes sure it exists as a private directory, and writes bytes
 * to an open descriptor. ensure() calls itself for a missing parent, so folders are made from the
 * outermost missing one inwards.
 */
#include "ipwatch/StateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
    // lstat() looks at a symbolic link itself, so a link fails the S_ISDIR test below even when it
    // points to a folder.
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT)
            return false;
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent != folder && !QFileInfo::exists(parent) && !ensure(parent))
            return false;
        // EEXIST is accepted because another process may make the folder after the first lstat();
        // the second one checks what is there now.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(name.constData(), &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode))
        return false;
    return (info.st_mode & 0777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace StateFolder
