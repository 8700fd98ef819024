#include "ipwatch/History.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Every folder this creates is the owner's only (XDG Base Directory
// standard: "created with permission 0700"); the program's own folder
// is made so even if someone else created it.
bool makeFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists()) {
        if (!makeFolder(info.absolutePath()))
            return false;
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && !QFileInfo(folder).isDir())
            return false;
    }
    return QFileInfo(folder).isDir();
}

QString sanitized(const QString& text)
{
    QString clean = text;
    for (QChar& c : clean) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = u' ';
    }
    return clean;
}

// ISO 8601 with the offset written out, also for UTC ("+00:00", not "Z"),
// so every line has the same shape.
QString timestamp(const QDateTime& now)
{
    const int offset = now.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("%1%2:%3")
              .arg(QLatin1Char(offset < 0 ? '-' : '+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

History::History()
    : History(defaultFilePath())
{
}

History::History(QString filePath, qint64 maxBytes)
    : path_(std::move(filePath))
    , maxBytes_(maxBytes)
{
}

QString History::defaultFilePath()
{
    // Qt 6.4's QStandardPaths has no state location.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir(base).filePath(QStringLiteral("lunetra/historial.log"));
}

QString History::kindWord(Kind kind)
{
    switch (kind) {
    case Kind::AddressChanged:
        return QStringLiteral("cambio");
    case Kind::NoticeSent:
        return QStringLiteral("enviado");
    case Kind::KeptForRetry:
        return QStringLiteral("pendiente");
    case Kind::Refused:
        return QStringLiteral("rechazado");
    case Kind::NotAttempted:
        return QStringLiteral("omitido");
    case Kind::CheckFailed:
        return QStringLiteral("fallo");
    case Kind::ServiceProblem:
        return QStringLiteral("servicio");
    }
    return QStringLiteral("otro");
}

bool History::append(Kind kind, const QString& text)
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!makeFolder(folder) || !QFile::setPermissions(folder, ownerOnlyFolder))
        return false;

    const QByteArray line
        = (timestamp(QDateTime::currentDateTime()) + u'\t' + kindWord(kind) + u'\t' + sanitized(text) + u'\n').toUtf8();
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnlyFile))
        return false;
    // A file made before, or by hand, may be readable by others.
    if (!file.setPermissions(ownerOnlyFile))
        return false;
    // One write: with O_APPEND the line lands whole at the end.
    if (file.write(line) != line.size())
        return false;
    const qint64 size = file.size();
    file.close();
    if (size > maxBytes_)
        trim();
    return true;
}

void History::trim() const
{
    QFile current(path_);
    if (!current.open(QIODevice::ReadOnly))
        return;
    const QByteArray all = current.readAll();
    current.close();

    // Down to three quarters of the bound, so that the file is rewritten
    // once per quarter of it rather than at every line.
    const qint64 keep = maxBytes_ * 3 / 4;
    qsizetype start = all.size() > keep ? all.size() - keep : 0;
    if (start > 0) {
        const qsizetype lineEnd = all.indexOf('\n', start - 1);
        start = lineEnd < 0 ? all.size() : lineEnd + 1;
    }

    QSaveFile trimmed(path_);
    if (!trimmed.open(QIODevice::WriteOnly))
        return;
    if (trimmed.write(all.constData() + start, all.size() - start) != all.size() - start) {
        trimmed.cancelWriting();
        return;
    }
    if (trimmed.commit())
        QFile::setPermissions(path_, ownerOnlyFile);
}

QStringList History::linesNewestFirst() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.prepend(QString::fromUtf8(line));
    return lines;
}
