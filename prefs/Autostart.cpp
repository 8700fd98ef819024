#include "prefs/Autostart.h"

#include "platform/Errors.h"
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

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

    const QByteArray content = entryFor(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        throw IOException(lastErrorOr(EACCES), QStringLiteral("crear"), path);
    if (file.write(content) != content.size()) {
        const int error = lastErrorOr(EIO);
        file.cancelWriting();
        throw IOException(error, QStringLiteral("guardar"), path);
    }
    errno = 0;
    if (!file.commit())
        throw IOException(lastErrorOr(EIO), QStringLiteral("guardar"), path);
}

void disable()
{
    const QString path = entryPath();
    QFile file(path);
    errno = 0;
    if (!file.remove() && QFileInfo::exists(path))
        throw IOException(lastErrorOr(EACCES), QStringLiteral("borrar"), path);
}

} // namespace Autostart
