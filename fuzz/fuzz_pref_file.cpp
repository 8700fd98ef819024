// Arbitrary bytes as the preference file. Loading must never fail on them,
// and what a save writes must load back to the same pairs: saving twice in a
// row gives the same bytes, the canonical form of what was read.
#include "prefs/EasyPrefs.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QUtf8StringView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// What a save after loading `input` must write, worked out apart from the
// store: one "name=value" line per line read, line feeds as line ends, no
// CR before them, bytes that are not UTF-8 as U+FFFD.
QByteArray expectedSave(const QByteArray& input)
{
    QByteArray out;
    out.reserve(input.size() + input.size() / 2);
    for (qsizetype start = 0; start < input.size();) {
        qsizetype end = input.indexOf('\n', start);
        if (end < 0)
            end = input.size();
        QByteArrayView line = QByteArrayView(input).sliced(start, end - start);
        start = end + 1;
        while (line.endsWith('\r'))
            line.chop(1);
        // Decoded whole, not cut at "=" first as the store does.
        if (QUtf8StringView(line).isValidUtf8())
            out.append(line);
        else
            out.append(QString::fromUtf8(line).toUtf8());
        if (!line.contains('='))
            out.append('=');
        out.append('\n');
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // The text the store reads and writes, without the file: the file
    // functions go through the same two, and a disk at every input would
    // keep the fuzzer to a few dozen inputs a second.
    EasyPrefs::LoadPrefText(input);
    const QByteArray first = EasyPrefs::PrefText();
    EasyPrefs::LoadPrefText(first);
    const QByteArray second = EasyPrefs::PrefText();

    if (first != second || first != expectedSave(input)) {
        std::fprintf(stderr, "input:    %s\nexpected: %s\nfirst:    %s\nsecond:   %s\n",
            input.toPercentEncoding().constData(), expectedSave(input).toPercentEncoding().constData(),
            first.toPercentEncoding().constData(), second.toPercentEncoding().constData());
        check(false, "a save writes what was read, and reads back the same");
    }

    // The first pair of each name is what a look-up finds. A look-up walks
    // the pairs, as fits a file of a dozen settings; the first few dozen
    // names are enough to tell whether it finds the first (with hundreds,
    // a 4 KiB input of short lines cost a thousandth of a second).
    QSet<QString> seen;
    for (const QByteArray& line : first.split('\n')) {
        if (seen.size() >= 32)
            break;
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
