#pragma once

// The settings file the save loop writes, version after version: the same
// names in the same order, values that grow with the version, so that a
// partial write shows as a short value or a missing line.

#include <QByteArray>
#include <QString>

inline constexpr int kPrefPairs = 8;

inline QString prefName(int index) { return QStringLiteral("clave%1pref").arg(index); }

inline QString prefValue(int version, int index)
{
    return QStringLiteral("%1.%2:").arg(version).arg(index) + QString((version * 61 + index * 7) % 9000, QChar(u'ñ'));
}

// The whole file for a version, as the store writes it.
inline QByteArray prefFileFor(int version)
{
    QByteArray bytes = "version=" + QByteArray::number(version) + '\n';
    for (int i = 0; i < kPrefPairs; ++i)
        bytes += prefName(i).toUtf8() + '=' + prefValue(version, i).toUtf8() + '\n';
    return bytes;
}
