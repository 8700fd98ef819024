/*
 * Works out where preferences, resources and session files go. The runtime folder is the strict
 * case: each candidate passes through usable(), which may create it, and ownedByUserAlone(), which
 * checks owner and mode, and the first to pass is taken.
 */
#include "platform/Folders.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUNETRA_DATADIR
#define LUNETRA_DATADIR "/usr/local/share/lunetra"
#endif

QString preferencesFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        throw NilObjectException(QStringLiteral("carpeta de preferencias"));
    return folder;
}

QStringList resourceFolders()
{
    QStringList folders;
    QDir exeParent(QCoreApplication::applicationDirPath());
    // With the program in /opt/app/bin this adds /opt/app/Resources.
    if (exeParent.cdUp())
        folders << exeParent.filePath(QStringLiteral("Resources"));
    folders << QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/lunetra"));
    folders << QStringLiteral(LUNETRA_DATADIR);
    folders.removeDuplicates();
    return folders;
}

namespace {

// A real folder (no link to one) of this user's that nobody else may enter.
bool ownedByUserAlone(const QString& path, bool tightenMode)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat() looks at a link itself and not at its target, so a link fails the folder test even
    // when it points to a fitting folder.
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // 077 picks out the bits for group and others: mode 0700 leaves 0 and passes, 0750 leaves 050
    // and does not.
    if ((info.st_mode & 077) == 0)
        return true;
    return tightenMode && ::chmod(name.constData(), 0700) == 0;
}

bool usable(const QString& path, bool create, bool tightenMode)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    // A name that already exists is no failure yet, as the check below decides whether it will do.
    // mkdir() makes the last level only, so the parent must be there.
    if (create && ::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return ownedByUserAlone(path, tightenMode);
}

} // namespace

QString runtimeFolder()
{
    // The session's own folder is used as the session made it: a folder
    // others may enter is not tightened, it is passed over.
    const QString session = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (usable(session, true, false))
        return QDir::cleanPath(session);
    const uid_t uid = ::geteuid();
    const QString login = QStringLiteral("/run/user/%1").arg(uid);
    if (usable(login, false, false))
        return login;
    const passwd* entry = ::getpwuid(uid);
    // Without a passwd entry the number stands in for the name: user 1000 gets /tmp/runtime-1000.
    const QString user = entry && entry->pw_name ? QFile::decodeName(entry->pw_name) : QString::number(uid);
    const QString fallback = QStringLiteral("/tmp/runtime-") + user;
    // Only this candidate may have its mode tightened, and only when the user already owns it.
    return usable(fallback, true, true) ? fallback : QString();
}
