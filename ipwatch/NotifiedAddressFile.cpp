#include "ipwatch/NotifiedAddressFile.h"

#include "ipwatch/PublicAddress.h"
#include "ipwatch/StateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

NotifiedAddressFile::NotifiedAddressFile()
    : NotifiedAddressFile(defaultFilePath())
{
}

NotifiedAddressFile::NotifiedAddressFile(QString filePath)
    : path_(std::move(filePath))
{
}

QString NotifiedAddressFile::defaultFilePath() { return QDir(StateFolder::path()).filePath(QStringLiteral("ip-avisada")); }

std::optional<QString> NotifiedAddressFile::load() const
{
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // An address and a line end; anything much longer is not ours.
    char buffer[64];
    qsizetype size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += n;
        if (size == qsizetype(sizeof buffer))
            break;
    }
    ::close(fd);
    if (size == qsizetype(sizeof buffer))
        return std::nullopt;
    return publicAddress(QString::fromUtf8(buffer, size));
}

bool NotifiedAddressFile::save(const QString& address) const
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!StateFolder::ensure(folder))
        return false;
    const QString temporary = QStringLiteral("%1.%2.tmp").arg(path_).arg(QRandomGenerator::global()->generate(), 8, 16,
        QLatin1Char('0'));
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // O_EXCL with O_NOFOLLOW: a file or link planted under the temporary
    // name makes the save fail instead of being written through.
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = StateFolder::writeAll(fd, (address + u'\n').toUtf8()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // rename() replaces whatever is at the path, a symbolic link included,
    // and never the file such a link points to.
    if (!written || !closed || ::rename(temporaryName.constData(), QFile::encodeName(path_).constData()) != 0) {
        ::unlink(temporaryName.constData());
        return false;
    }
    return true;
}
