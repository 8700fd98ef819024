#pragma once

// Shared by the Preferences window tests: a private configuration folder,
// the preference file's bytes, and the message boxes the window shows.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "WindowTestSupport.h"

inline const QString prefFileName = QStringLiteral("com.quenvale.lunetra.plist");

// A temporary home for the XDG folders the program may touch.
class PrivateXdgFolders {
public:
    PrivateXdgFolders()
    {
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(var, QFile::encodeName(dir_.filePath(QString::fromLatin1(var).toLower())));
    }
    bool isValid() const { return dir_.isValid(); }
    QString root() const { return dir_.path(); }
    QString configFolder() const { return dir_.filePath(QStringLiteral("xdg_config_home")); }
    QString prefPath() const { return QDir(configFolder()).filePath(prefFileName); }

private:
    QTemporaryDir dir_;
};

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable: " + f.errorString().toUtf8() + '>';
    return f.readAll();
}

inline bool putFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// The file's mode bits for owner, group and others (Qt adds "user" bits of its own).
inline QFileDevice::Permissions modeBits(const QString& path)
{
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFile::permissions(path) & all;
}
