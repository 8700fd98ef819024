// The settings file while the program saving it is killed at random moments:
// after every kill the file must be one whole version that was saved, never
// an older one than before, never a partial or a missing file.
#include "PrefVersions.h"

#include "prefs/EasyPrefs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>

// Each round starts a separate saving process, waits for its READY line, kills it after a random
// delay and then inspects the folder it wrote to. The settings file and the last version seen
// carry over from round to round, so each round's result is checked against the one before. This
// process and the saving one must share the same XDG_CONFIG_HOME, or the checks would read a
// different file.
class TestPrefCrash : public QObject {
    Q_OBJECT

private slots:
    void killedWhileSaving()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString config = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        const QString fileName = QString::fromUtf16(EasyPrefs::BundleIdentifier);
        const QString path = QDir(config).filePath(fileName);
        {
            // The inner scope closes the file, and so flushes version 0 to disk, before the first
            // saving process starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(prefFileFor(0));
        }

        const quint32 seed = QRandomGenerator::global()->generate();
        // Logged so that a failing run's sequence of delays can be drawn again from the same seed.
        qInfo("delays drawn with seed %u", seed);
        QRandomGenerator random(seed);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);

        const int kills = 30;
        int lastVersion = 0;
        for (int kill = 1; kill <= kills; ++kill) {
            QProcess loop;
            loop.setProcessEnvironment(env);
            loop.start(QString::fromLocal8Bit(qgetenv("LUNETRA_PREF_SAVE_LOOP")), {});
            QVERIFY2(loop.waitForStarted(10000), qPrintable(loop.errorString()));
            QVERIFY2(loop.waitForReadyRead(10000), "the save loop never saved");
            QCOMPARE(loop.readLine().trimmed(), QByteArray("READY"));
            // The upper bound is exclusive: delays run from 200 to 7999 microseconds.
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(200, 8000)));
            // The leading :: is needed because the loop counter kill hides the function.
            QCOMPARE(::kill(pid_t(loop.processId()), SIGKILL), 0);
            QVERIFY(loop.waitForFinished(10000));
            // A process that ended by itself would report NormalExit and fail here, so the round
            // counts only if the signal ended it.
            QCOMPARE(loop.exitStatus(), QProcess::CrashExit);

            const QFileInfo info(path);
            // isFile() follows links, hence the separate test for a symbolic link.
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(QStringLiteral("kill %1: no file").arg(kill)));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The raw bytes are taken before EasyPrefs opens the file, so they are what the kill
            // left.
            const QByteArray bytes = f.readAll();
            EasyPrefs::InitPrefFile(QString());
            const int version = EasyPrefs::GetPrefString(QStringLiteral("version"), QStringLiteral("-1")).toInt();
            // The version parsed from the file selects the full contents expected, so a readable
            // version line in a truncated file still fails.
            QVERIFY2(bytes == prefFileFor(version),
                qPrintable(QStringLiteral("kill %1: not a whole version (%2 bytes, version %3)")
                               .arg(kill)
                               .arg(bytes.size())
                               .arg(version)));
            // Equal is allowed, since a kill can land before another save completes. A missing
            // version reads as -1 and fails, as lastVersion starts at 0.
            QVERIFY2(version >= lastVersion, "a saved version was lost");
            lastVersion = version;

            // A save cut short may leave its temporary file, never anything
            // under the settings file's own name but the whole file.
            const QStringList others = QDir(config).entryList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QString& name : others) {
                QVERIFY2(name == fileName
                        || QRegularExpression(
                            QRegularExpression::escape(fileName) + QStringLiteral("\\.[A-Za-z0-9]{6}"))
                               .match(name)
                               .hasMatch(),
                    qPrintable(name));
            }
            // The settings file plus at most one leftover per kill: after kill 3, no more than 4
            // files.
            QVERIFY(others.size() <= kill + 1);
        }
        // The loop got to save between kills, or nothing was tested.
        QVERIFY2(lastVersion > kills, qPrintable(QStringLiteral("only %1 versions saved").arg(lastVersion)));
        qInfo("%d versions saved, %lld temporary files left behind by kills", lastVersion,
            qlonglong(QDir(config).entryList(QDir::Files).size() - 1));
    }
};

QTEST_GUILESS_MAIN(TestPrefCrash)
#include "tst_pref_crash.moc"
