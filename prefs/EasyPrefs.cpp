#include "prefs/EasyPrefs.h"

#include "platform/Errors.h"
#include "platform/Folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file is read and written with system calls rather than QFile/QSaveFile:
// callers get the system's error code, which Qt's file classes turn into a
// message and do not keep.

namespace {

struct State {
    QStringList prefNames;
    QStringList prefItems;
    std::optional<QString> prefFile;
};

State& state()
{
    static State s;
    return s;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close can be reported; returns its result.
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

void appendLine(QByteArrayView line)
{
    // A file edited on another system may end its lines with CR LF; the CR is
    // part of the line end, not of the value. Every CR before the LF goes: a
    // value kept with a CR at its end would be written back as a CR LF line
    // and come back without it, so a save and a load would change it.
    while (line.endsWith('\r'))
        line.chop(1);
    // Invalid UTF-8 becomes U+FFFD: a damaged file loads what it can. An
    // "=" byte is "=" whatever surrounds it, so the line can be cut before
    // it is decoded.
    const qsizetype eq = line.indexOf('=');
    State& s = state();
    if (eq < 0) {
        s.prefNames.append(QString::fromUtf8(line));
        s.prefItems.append(QString());
    } else {
        s.prefNames.append(QString::fromUtf8(line.first(eq)));
        s.prefItems.append(QString::fromUtf8(line.sliced(eq + 1)));
    }
}

// Appends the pairs of every line that ends in `text`; returns how many
// bytes they took.
qsizetype appendCompleteLines(QByteArrayView text)
{
    qsizetype start = 0;
    for (qsizetype lf = text.indexOf('\n'); lf >= 0; lf = text.indexOf('\n', start)) {
        appendLine(text.sliced(start, lf - start));
        start = lf + 1;
    }
    return start;
}

// What follows the last line end is a line too.
void appendLastLine(QByteArrayView rest)
{
    if (!rest.isEmpty())
        appendLine(rest);
}

QByteArray pairsText()
{
    const State& s = state();
    QByteArray content;
    for (qsizetype i = 0; i < s.prefNames.size(); ++i)
        content.append(s.prefNames.at(i).toUtf8()).append('=').append(s.prefItems.at(i).toUtf8()).append('\n');
    return content;
}

void createEmpty(const QString& path)
{
    // A first start may find no configuration folder at all.
    QDir().mkpath(QFileInfo(path).absolutePath());
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly));
    if (fd.get() < 0)
        throw IOException(errno, QStringLiteral("crear"), path);
    // The umask could have taken bits away; the settings are the owner's alone.
    if (::fchmod(fd.get(), ownerOnly) != 0 || fd.close() != 0)
        throw IOException(errno, QStringLiteral("crear"), path);
}

void loadPairs(const QString& path)
{
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            createEmpty(path);
            return;
        }
        throw IOException(errno, QStringLiteral("abrir"), path);
    }

    // Lines are taken as they complete, so a read error keeps what came before it.
    QByteArray pending;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw IOException(errno, QStringLiteral("leer"), path);
        }
        if (n == 0)
            break;
        pending.append(buffer, n);
        pending.remove(0, appendCompleteLines(pending));
    }
    appendLastLine(pending);
}

// Where the new content must go: through a symbolic link to the file it
// names, so that a linked settings file stays linked.
QString replacementTarget(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    return path;
}

bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

namespace EasyPrefs {

void InitPrefFile(const QString& fileName)
{
    State& s = state();
    s.prefNames.clear();
    s.prefItems.clear();
    const QString name = fileName.isEmpty() ? QString::fromUtf16(BundleIdentifier) : fileName;
    const QString path = QDir(preferencesFolder()).filePath(name);
    if (name.contains(u'/') || name == u"." || name == u"..")
        throw NilObjectException(path);
    s.prefFile = path;
    loadPairs(path);
}

QString GetPrefString(const QString& name, const QString& defaultValue)
{
    const State& s = state();
    const qsizetype i = s.prefNames.indexOf(name);
    return i < 0 ? defaultValue : s.prefItems.at(i);
}

void SetPrefString(const QString& name, const QString& value)
{
    State& s = state();
    const qsizetype i = s.prefNames.indexOf(name);
    if (i < 0) {
        s.prefNames.append(name);
        s.prefItems.append(value);
    } else {
        s.prefItems[i] = value;
    }
}

void WritePrefFile()
{
    const State& s = state();
    if (!s.prefFile)
        throw NilObjectException(QStringLiteral("archivo de preferencias"));
    const QString path = *s.prefFile;
    const QByteArray content = pairsText();

    // The new content goes to a fresh file beside the old one, which is then
    // renamed over it: a full disk, a crash or a kill part-way leaves the old
    // file whole and never shows a partial one. mkstemp creates it owner-only.
    const QByteArray target = QFile::encodeName(replacementTarget(path));
    QByteArray temporary = target + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw IOException(errno, QStringLiteral("crear"), path);

    // fsync before rename: otherwise a crash soon after can leave an empty file
    // under the old name on file systems that delay allocation.
    if (::fchmod(fd.get(), ownerOnly) != 0 || !writeAll(fd.get(), content) || ::fsync(fd.get()) != 0 || fd.close() != 0
        || ::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw IOException(error, QStringLiteral("guardar"), path);
    }
}

void LoadPrefText(QByteArrayView text)
{
    State& s = state();
    s.prefNames.clear();
    s.prefItems.clear();
    appendLastLine(text.sliced(appendCompleteLines(text)));
}

QByteArray PrefText() { return pairsText(); }

} // namespace EasyPrefs
