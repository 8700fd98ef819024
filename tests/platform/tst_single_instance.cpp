// The single-instance socket against clients that misbehave: what any
// program of this user can make the running instance hold is bounded in
// bytes, in time and in count, and a second start still gets the window.
#include "TestSupport.h"

#include "platform/Folders.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Runs the client helper while this process's event loop serves it, and
// gives what it printed.
QByteArray runClient(const QStringList& args)
{
    QProcess client;
    client.start(
        QStringLiteral("/usr/bin/python3"), QStringList{supportFile(QStringLiteral("local_socket_client.py"))} + args);
    if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000)) {
        client.kill();
        client.waitForFinished();
        return "TIMED OUT";
    }
    return client.readAllStandardOutput() + client.readAllStandardError();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
    QTemporaryDir runtime_;
    std::unique_ptr<SingleInstance> instance_;
    int raised_ = 0;

    QString socketPath() const { return instance_->socketPath(); }

    // A second start asks for the window; the running one must answer.
    void expectRaise()
    {
        const int before = raised_;
        const QByteArray output = runClient({QStringLiteral("raise"), socketPath()});
        QVERIFY2(output.contains("CLOSED"), output.constData());
        QTRY_COMPARE(raised_, before + 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(runtime_.isValid());
        QVERIFY(QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        instance_ = std::make_unique<SingleInstance>(QStringLiteral("org.example.lunetra-test"));
        QVERIFY(instance_->claim([this] { ++raised_; }));
        QVERIFY(QFile::exists(socketPath()));
        expectRaise();
    }

    void endlessLineIsCutOff()
    {
        const qint64 before = residentKiB();
        const QByteArray output = runClient({QStringLiteral("flood"), socketPath(), QStringLiteral("10000000")});
        const qint64 after = residentKiB();
        QVERIFY2(output.startsWith("SENT ") && output.trimmed().endsWith(" CUT"), output.constData());
        // What the kernel buffered before the cut, never the whole 10 MB.
        QVERIFY2(output.split(' ').at(1).toLongLong() < 10000000 / 4, output.constData());
        QVERIFY2(after - before < 4096, qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
        expectRaise();
    }

    void overlongRequestRaisesNothing()
    {
        const int before = raised_;
        QLocalSocket client;
        client.connectToServer(socketPath());
        QVERIFY(client.waitForConnected(5000));
        client.write(QByteArray(SingleInstance::MaxRequestLength * 2, 'r') + "raise\n");
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(raised_, before);
    }

    // Idle clients beyond the cap are closed at once; those kept are
    // dropped once silent for a while; then a second start is heard.
    void idleClientsAreCappedAndDropped()
    {
        const QByteArray output = runClient({QStringLiteral("idle"), socketPath(), QStringLiteral("40"),
            QStringLiteral("--held"), QString::number(SingleInstance::MaxClients)});
        QVERIFY2(output.contains(QByteArray("HELD ") + QByteArray::number(SingleInstance::MaxClients) + '\n')
                && output.contains("DROPPED"),
            output.constData());
        expectRaise();
    }

    // The lock's folder is one the user alone owns and enters: the
    // session's when it is such a folder (made when missing), else another
    // of the user's own, never one where somebody else could take the
    // socket's name first.
    void runtimeFolderIsTheUsersAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode"); // -1: missing; -2: a link to a good folder
        QTest::addColumn<bool>("used");
        QTest::newRow("owner-only") << QStringLiteral("own") << 0700 << true;
        QTest::newRow("missing: made owner-only") << QStringLiteral("new") << -1 << true;
        QTest::newRow("others may enter: passed over") << QStringLiteral("open") << 0755 << false;
        QTest::newRow("a link: passed over") << QStringLiteral("link") << -2 << false;
    }

    void runtimeFolderIsTheUsersAlone()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QFETCH(bool, used);
        QTemporaryDir parent;
        const QString path = parent.filePath(name);
        if (mode == -2) {
            QVERIFY(QDir().mkdir(parent.filePath(QStringLiteral("target"))));
            QVERIFY(QFile::setPermissions(
                parent.filePath(QStringLiteral("target")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile::link(parent.filePath(QStringLiteral("target")), path));
        } else if (mode >= 0) {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        }
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
        const QString folder = runtimeFolder();
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(folder == path, used);
        QVERIFY(!folder.isEmpty());
        const QFileInfo info(folder);
        QVERIFY(info.isDir() && !info.isSymLink());
        QCOMPARE(info.ownerId(), ::geteuid());
        QCOMPARE(info.permissions()
                & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeOther),
            QFile::Permissions());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
