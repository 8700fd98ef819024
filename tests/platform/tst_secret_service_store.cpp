// The credential store against the test session's real Secret Service
// (gnome-keyring): it loads libsecret only when first asked, finds a password
// stored by hand with the attributes the README gives, answers with the item
// written last when two match, removes every item of one key, and says the
// store is unreachable when libsecret cannot be loaded.
#include "platform/CredentialStore.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

const QString key = QStringLiteral("contrasenyapref");
// The README's attributes: no schema name, as secret-tool stores them.
const QStringList readmeAttributes{
    QStringLiteral("application"), QStringLiteral("lunetra"), QStringLiteral("setting"), key};

// Set in the copy of this test that runs with a libsecret that cannot load.
constexpr const char* unloadableVariable = "LUNETRA_TEST_UNLOADABLE_LIBSECRET";

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
};

ToolResult secretTool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), args);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// Exactly as the README tells users to store it.
bool storeByHand(const QByteArray& password)
{
    return secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=Lunetra SMTP")} + readmeAttributes,
               password)
               .exitCode
        == 0;
}

// The libsecret and GIO files mapped into this process.
QStringList mappedSecretLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(/proc/self/maps unreadable)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString file = QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1));
        if ((file.contains(QLatin1String("libsecret-1")) || file.contains(QLatin1String("libgio-2.0")))
            && !found.contains(file))
            found.append(file);
    }
    return found;
}

// The answer, waiting for it when the store does not answer at once.
std::optional<CredentialAnswer> lookupNow(CredentialStore& store)
{
    std::optional<CredentialAnswer> answer;
    store.lookup(key, [&](const CredentialAnswer& a) { answer = a; });
    (void)QTest::qWaitFor([&] { return answer.has_value(); }, 10000);
    return answer;
}

std::optional<CredentialAnswer> storeNow(CredentialStore& store, const QString& secret)
{
    std::optional<CredentialAnswer> answer;
    store.store(
        key, QStringLiteral("Lunetra: contraseña SMTP"), secret, [&](const CredentialAnswer& a) { answer = a; });
    (void)QTest::qWaitFor([&] { return answer.has_value(); }, 10000);
    return answer;
}

} // namespace

class TestSecretServiceStore : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { secretTool(QStringList{QStringLiteral("clear")} + readmeAttributes); }

    // First: only the first request of the process may load libsecret.
    void libsecretIsLoadedByTheFirstRequest()
    {
        cleanup();
        QVERIFY2(mappedSecretLibraries().isEmpty(), qPrintable(mappedSecretLibraries().join(u' ')));
        const std::unique_ptr<CredentialStore> store = platformCredentialStore();
        QVERIFY(mappedSecretLibraries().isEmpty());

        const auto answer = lookupNow(*store);
        QVERIFY(answer);
        QCOMPARE(answer->outcome, CredentialAnswer::Outcome::NotStored);
        const QStringList mapped = mappedSecretLibraries();
        QVERIFY2(mapped.filter(QStringLiteral("libsecret-1")).size() == 1, qPrintable(mapped.join(u' ')));
        QVERIFY2(mapped.filter(QStringLiteral("libgio-2.0")).size() == 1, qPrintable(mapped.join(u' ')));
    }

    void passwordStoredByHandIsFound()
    {
        QVERIFY(storeByHand("puesta a mano, ñ"));
        const std::unique_ptr<CredentialStore> store = platformCredentialStore();
        const auto answer = lookupNow(*store);
        QVERIFY(answer);
        QCOMPARE(answer->outcome, CredentialAnswer::Outcome::Found);
        QCOMPARE(answer->secret, QStringLiteral("puesta a mano, ñ"));
    }

    void lastWrittenItemIsAnswered_data()
    {
        // Who writes the password, in turn: the program's store ("program")
        // or the README's secret-tool line ("hand").
        QTest::addColumn<QStringList>("writers");
        // The program's item carries a schema name the hand-made one lacks:
        // the two can stand side by side, and the store must then answer
        // with the one written last. Which item a later write replaces is
        // the keyring's choice (gnome-keyring's varies from run to run).
        QTest::newRow("hand, then Preferences") << QStringList{QStringLiteral("hand"), QStringLiteral("program")};
        QTest::newRow("Preferences, then hand") << QStringList{QStringLiteral("program"), QStringLiteral("hand")};
        QTest::newRow("hand, Preferences, hand again")
            << QStringList{QStringLiteral("hand"), QStringLiteral("program"), QStringLiteral("hand")};
    }

    void lastWrittenItemIsAnswered()
    {
        QFETCH(QStringList, writers);
        const std::unique_ptr<CredentialStore> store = platformCredentialStore();
        QString last;
        for (qsizetype turn = 0; turn < writers.size(); ++turn) {
            if (turn > 0) {
                // The store keeps modification times in whole seconds: a
                // later write is told apart only in a later second.
                const qint64 previous = QDateTime::currentSecsSinceEpoch();
                QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() > previous, 3000);
            }
            last = QStringLiteral("%1 %2").arg(writers[turn]).arg(turn);
            if (writers[turn] == QLatin1String("hand")) {
                QVERIFY(storeByHand(last.toUtf8()));
            } else {
                const auto stored = storeNow(*store, last);
                QVERIFY(stored);
                QCOMPARE(stored->outcome, CredentialAnswer::Outcome::Stored);
            }
        }

        const auto answer = lookupNow(*store);
        QVERIFY(answer);
        QCOMPARE(answer->outcome, CredentialAnswer::Outcome::Found);
        QCOMPARE(answer->secret, last);
    }

    // Removing takes both items a key can have (the program's and one
    // stored by hand), leaves other keys alone, and answers Removed also
    // when there is nothing left to remove.
    void removeTakesEveryItemUnderItsKeyOnly()
    {
        const std::unique_ptr<CredentialStore> store = platformCredentialStore();
        const QString otherKey = QStringLiteral("tokenpruebapref");
        const QStringList otherAttributes{
            QStringLiteral("application"), QStringLiteral("lunetra"), QStringLiteral("setting"), otherKey};
        QVERIFY(secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=otra")} + otherAttributes,
            "otra")
                    .exitCode
            == 0);
        const auto stored = storeNow(*store, QStringLiteral("del programa"));
        QVERIFY(stored && stored->outcome == CredentialAnswer::Outcome::Stored);
        QVERIFY(storeByHand("a mano"));

        for (int round = 0; round < 2; ++round) {
            std::optional<CredentialAnswer> removed;
            store->remove(key, [&](const CredentialAnswer& a) { removed = a; });
            QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), 10000);
            QCOMPARE(removed->outcome, CredentialAnswer::Outcome::Removed);
            const auto answer = lookupNow(*store);
            QVERIFY(answer);
            QCOMPARE(answer->outcome, CredentialAnswer::Outcome::NotStored);
        }
        QCOMPARE(secretTool(QStringList{QStringLiteral("lookup")} + readmeAttributes).out, QByteArray());
        QCOMPARE(secretTool(QStringList{QStringLiteral("lookup")} + otherAttributes).out, QByteArray("otra"));
        secretTool(QStringList{QStringLiteral("clear")} + otherAttributes);
    }

    void libsecretThatCannotLoadIsUnreachable()
    {
        const QByteArray folder = qgetenv(unloadableVariable);
        if (folder.isEmpty()) {
            // The loader reads LD_LIBRARY_PATH when a process starts: this
            // case runs again in a process of its own, which finds a broken
            // libsecret first.
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            QFile broken(dir.filePath(QStringLiteral("libsecret-1.so.0")));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write("not a library\n");
            broken.close();
            QProcess copy;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LD_LIBRARY_PATH"), dir.path());
            env.insert(QString::fromLatin1(unloadableVariable), dir.path());
            copy.setProcessEnvironment(env);
            copy.setProcessChannelMode(QProcess::MergedChannels);
            copy.start(
                QCoreApplication::applicationFilePath(), {QStringLiteral("libsecretThatCannotLoadIsUnreachable")});
            QVERIFY(copy.waitForFinished(60000));
            const QByteArray output = copy.readAll();
            QVERIFY2(copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("PASS   : TestSecretServiceStore::libsecretThatCannotLoadIsUnreachable()"),
                output.constData());
            return;
        }

        const std::unique_ptr<CredentialStore> store = platformCredentialStore();
        for (const bool storing : {false, true}) {
            std::optional<CredentialAnswer> answer;
            const auto done = [&](const CredentialAnswer& a) { answer = a; };
            if (storing)
                store->store(key, QStringLiteral("Lunetra"), QStringLiteral("x"), done);
            else
                store->lookup(key, done);
            // At once, as with no session bus.
            QVERIFY(answer);
            QCOMPARE(answer->outcome, CredentialAnswer::Outcome::Unreachable);
            QVERIFY2(answer->detail.contains(QString::fromUtf8(folder)), qPrintable(answer->detail));
        }
        QVERIFY(mappedSecretLibraries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceStore)
#include "tst_secret_service_store.moc"
