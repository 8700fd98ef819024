// Arbitrary bytes as the preference file. Loading must never fail on them,
// and what a save writes must load back to the same pairs: saving twice in a
// row gives the same bytes, the canonical form of what was read.
#include "prefs/EasyPrefs.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray prefPath;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void writeFile(const QByteArray& bytes)
{
    const int fd = ::open(prefPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "the file can be written");
    check(::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size(), "the whole file is written");
    ::close(fd);
}

QByteArray readFile()
{
    QByteArray bytes;
    const int fd = ::open(prefPath.constData(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "the file can be read");
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// What a save after loading `input` must write, worked out apart from the
// store: one "name=value" line per line read, line feeds as line ends, no
// CR before them, bytes that are not UTF-8 as U+FFFD.
QByteArray expectedSave(const QByteArray& input)
{
    if (input.isEmpty())
        return {};
    QByteArrayList lines = input.split('\n');
    if (input.endsWith('\n'))
        lines.removeLast();
    QByteArray out;
    for (QByteArray line : lines) {
        while (line.endsWith('\r'))
            line.chop(1);
        QByteArray text = QString::fromUtf8(line).toUtf8();
        if (!text.contains('='))
            text += '=';
        out += text + '\n';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/lunetra-fuzz-prefs-XXXXXX";
    check(::mkdtemp(folder) != nullptr, "a private folder can be made");
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    static const std::string made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    prefPath = QByteArray(folder) + '/' + QString::fromUtf16(EasyPrefs::BundleIdentifier).toUtf8();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    writeFile(input);

    EasyPrefs::InitPrefFile(QString());
    EasyPrefs::WritePrefFile();
    const QByteArray first = readFile();

    EasyPrefs::InitPrefFile(QString());
    EasyPrefs::WritePrefFile();
    const QByteArray second = readFile();

    if (first != second || first != expectedSave(input)) {
        std::fprintf(stderr, "input:    %s\nexpected: %s\nfirst:    %s\nsecond:   %s\n",
            input.toPercentEncoding().constData(), expectedSave(input).toPercentEncoding().constData(),
            first.toPercentEncoding().constData(), second.toPercentEncoding().constData());
        check(false, "a save writes what was read, and reads back the same");
    }

    // The first pair of each name is what a look-up finds.
    QSet<QString> seen;
    for (const QByteArray& line : first.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QString name = QString::fromUtf8(line.left(eq));
        if (seen.contains(name))
            continue;
        seen.insert(name);
        check(EasyPrefs::GetPrefString(name, QStringLiteral("\x01missing")) == QString::fromUtf8(line.mid(eq + 1)),
            "a look-up finds the first pair of that name");
    }
    return 0;
}
