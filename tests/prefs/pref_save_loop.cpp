// Saves the settings file over and over, one version after the other, until
// it is killed (or, should nobody kill it, for a short while). It starts from
// the version the file holds and prints "READY" once its first save is done.
#include "PrefVersions.h"

#include "prefs/EasyPrefs.h"

#include <QElapsedTimer>

#include <cstdio>

int main()
{
    EasyPrefs::InitPrefFile(QString());
    int version = EasyPrefs::GetPrefString(QStringLiteral("version"), QStringLiteral("0")).toInt();
    QElapsedTimer clock;
    clock.start();
    for (bool first = true; clock.elapsed() < 30000; first = false) {
        ++version;
        EasyPrefs::SetPrefString(QStringLiteral("version"), QString::number(version));
        for (int i = 0; i < kPrefPairs; ++i)
            EasyPrefs::SetPrefString(prefName(i), prefValue(version, i));
        EasyPrefs::WritePrefFile();
        if (first) {
            std::puts("READY");
            std::fflush(stdout);
        }
    }
    return 0;
}
