#include "prefs/Autostart.h"

#include "platform/Errors.h"
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// freedesktop.org Desktop Entry standard, "The Exec key": an argument holding one of
// these is quoted, and inside the quotes these four take a backslash.
constexpr QStringView reservedInExec = u" \t\n\"'\\><~|&;$*?#()`";
constexpr QStringView escapedInQuotes = u"\"`$\\";

QString execArgument(const QString& argument)
{
    QString quoted;
    bool needsQuotes = false;
    for (QChar c : argument) {
        needsQuotes = needsQuotes || reservedInExec.contains(c);
        if (escapedInQuotes.contains(c))
            quoted += u'\\';
        // A lone percent sign would start a field code.
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    if (needsQuotes)
        return u'"' + quoted + u'"';
    // Unquoted, the only change is the doubled percent sign.
    return QString(argument).replace(u'%', QStringLiteral("%%"));
}

// The value of a key of type string: a second layer of escapes on top of the
// Exec quoting ("Recognized desktop entry keys", "Possible value types").
QString stringValue(const QString& value)
{
    QString escaped;
    for (QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

int lastErrorOr(int fallback) { return errno != 0 ? errno : fallback; }

} // namespace

namespace Autostart {

QString entryPath()
{
    return QDir(preferencesFolder()).filePath(QStringLiteral("autostart/com.quenvale.lunetra.desktop"));
}

QByteArray entryFor(const QString& program)
{
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Lunetra\n"
                                         "Comment=Vigila la dirección IP pública del equipo y la envía por correo "
                                         "cuando cambia\n"
                                         "Exec=%1\n"
                                         "Icon=com.quenvale.lunetra\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(stringValue(execArgument(program)));
    return entry.toUtf8();
}

void enable(const QString& program)
{
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder))
        throw IOException(lastErrorOr(EACCES), QStringLiteral("crear"), folder);

    // The entry is written beside its place and renamed over it, so the old
    // one is replaced in one step. A symbolic link found there (a dotfile
    // tool's, say) is replaced by the entry itself: writing through it
    // would overwrite whatever file it names.
    const QByteArray content = entryFor(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw IOException(errno, QStringLiteral("crear"), path);
    // Readable by others like any desktop entry; mkostemp made it the owner's only.
    int error = ::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) == 0 ? 0 : errno;
    for (qsizetype done = 0; error == 0 && done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += n;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        throw IOException(error, QStringLiteral("guardar"), path);
    }
}

void disable()
{
    // unlink removes a symbolic link itself, never the file it names.
    const QString path = entryPath();
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw IOException(errno, QStringLiteral("borrar"), path);
}

} // namespace Autostart
