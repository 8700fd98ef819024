#include "ipwatch/History.h"

#include "ipwatch/StateFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t ownerOnlyFile = S_IRUSR | S_IWUSR;
constexpr mode_t ownerOnlyFolder = S_IRWXU;

// Closes on every way out of a scope.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The program's own folder and the file in it are opened without following
// a symbolic link: one there (put by a dotfile tool, or by mistake) would
// have its target made owner-only, appended to and cut down. O_NONBLOCK
// keeps a FIFO put there from stalling the program; only a regular file is
// used.
Descriptor openFolder(const QString& folder)
{
    return Descriptor(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int openFileIn(int folder, const QString& name, int flags)
{
    const int fd = ::openat(
        folder, QFile::encodeName(name).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, ownerOnlyFile);
    struct stat st { };
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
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

QString History::defaultFilePath() { return QDir(StateFolder::path()).filePath(QStringLiteral("historial.log")); }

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
        // Files of earlier versions say "omitido"; they are shown as they are.
        return QStringLiteral("no enviado");
    case Kind::CheckFailed:
        return QStringLiteral("fallo");
    case Kind::ServiceProblem:
        return QStringLiteral("servicio");
    }
    return QStringLiteral("otro");
}

bool History::append(Kind kind, const QString& text)
{
    const QFileInfo place(path_);
    const QString folderPath = place.absolutePath();
    if (!StateFolder::ensure(folderPath))
        return false;
    const Descriptor folder = openFolder(folderPath);
    // Someone else may have made it, open to others.
    if (!folder.valid() || ::fchmod(folder.get(), ownerOnlyFolder) != 0)
        return false;

    const QByteArray line
        = (timestamp(QDateTime::currentDateTime()) + u'\t' + kindWord(kind) + u'\t' + sanitized(text) + u'\n').toUtf8();
    const Descriptor file(openFileIn(folder.get(), place.fileName(), O_WRONLY | O_APPEND | O_CREAT));
    // A file made before, or by hand, may be readable by others.
    if (!file.valid() || ::fchmod(file.get(), ownerOnlyFile) != 0)
        return false;
    // One write: with O_APPEND the line lands whole at the end.
    if (::write(file.get(), line.constData(), size_t(line.size())) != line.size())
        return false;
    struct stat st { };
    if (::fstat(file.get(), &st) == 0 && st.st_size > maxBytes_)
        trim(folder.get(), file.get(), st.st_size);
    return true;
}

void History::trim(int folder, int file, qint64 size) const
{
    QByteArray all(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::pread(file, all.data() + got, size_t(size - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    all.truncate(got);

    // Down to three quarters of the bound, so that the file is rewritten
    // once per quarter of it rather than at every line.
    const qint64 keep = maxBytes_ * 3 / 4;
    qsizetype start = all.size() > keep ? all.size() - keep : 0;
    if (start > 0) {
        const qsizetype lineEnd = all.indexOf('\n', start - 1);
        start = lineEnd < 0 ? all.size() : lineEnd + 1;
    }

    // The shorter copy replaces the file in one step, from inside the
    // folder checked above: a rename puts it in place of the name, never
    // through whatever the name might point to by then.
    const QFileInfo place(path_);
    QByteArray temporary = QFile::encodeName(place.absoluteFilePath()) + ".XXXXXX";
    const Descriptor copy(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!copy.valid())
        return;
    const QByteArray temporaryName = temporary.mid(temporary.lastIndexOf('/') + 1);
    if (::fchmod(copy.get(), ownerOnlyFile) != 0 || !StateFolder::writeAll(copy.get(), all.mid(start))
        || ::renameat(folder, temporaryName.constData(), folder, QFile::encodeName(place.fileName()).constData()) != 0)
        ::unlinkat(folder, temporaryName.constData(), 0);
}

QStringList History::linesNewestFirst() const
{
    // Read the way it is written: another file behind a link is no history.
    const QFileInfo place(path_);
    const Descriptor folder = openFolder(place.absolutePath());
    if (!folder.valid())
        return {};
    const Descriptor fd(openFileIn(folder.get(), place.fileName(), O_RDONLY));
    QFile file;
    if (!fd.valid() || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.prepend(QString::fromUtf8(line));
    return lines;
}
