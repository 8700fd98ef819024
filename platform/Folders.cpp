#include "platform/Folders.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QStringList>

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
    if (exeParent.cdUp())
        folders << exeParent.filePath(QStringLiteral("Resources"));
    folders << QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/lunetra"));
    folders << QStringLiteral(LUNETRA_DATADIR);
    folders.removeDuplicates();
    return folders;
}
