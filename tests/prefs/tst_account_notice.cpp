// Notices signed with an account, from the sign-in in the browser to the
// message at the server, with every part real and local: the lookup against
// a page on the loopback interface, a provider's authorization and token
// server, an SMTP server that takes XOAUTH2 only inside TLS and only with
// the access token the provider issued last, the desktop's credential
// store, and a desktop notification service on a bus of the test's own.
// The browser is a stand-in that follows the provider's redirect back to
// the program, as a browser does once the user agreed.
#include "TestSupport.h"

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/History.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/NoticeAlerts.h"
#include "ipwatch/NotifiedAddressFile.h"
#include "ipwatch/OutcomeMessage.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/Watch.h"
#include "platform/DesktopNotifier.h"
#include "prefs/AccountSignIn.h"
#include "prefs/PasswordKeeper.h"
#include "prefs/SavedMailSettings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

namespace {

// Everything the program said through Qt's messages during the whole run,
// so that a secret that slipped into a warning is caught.
QByteArray& programOutput()
{
    static QByteArray out;
    return out;
}
QtMessageHandler previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    programOutput() += message.toUtf8() + '\n';
    if (previousHandler)
        previousHandler(type, context, message);
}

QStringList secretAttributes(const QString& key)
{
    return {QStringLiteral("application"), QStringLiteral("lunetra"), QStringLiteral("setting"), key};
}

// What the credential store holds under key, through the desktop's own
// tool; nullopt when it holds nothing.
std::optional<QByteArray> storedSecret(const QString& key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), QStringList{QStringLiteral("lookup")} + secretAttributes(key));
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

void clearSecret(const QString& key)
{
    QProcess::execute(QStringLiteral("secret-tool"), QStringList{QStringLiteral("clear")} + secretAttributes(key));
}

int countLines(const QByteArray& log, const QByteArray& prefix)
{
    int n = 0;
    for (const QByteArray& line : log.split('\n'))
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

// Every file under folder, by path, with its bytes.
QList<QPair<QString, QByteArray>> filesUnder(const QString& folder)
{
    QList<QPair<QString, QByteArray>> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.append({path, readFile(path)});
    }
    return files;
}

// A helper server whose stdout and stderr are both kept, as they arrive.
struct LoggedServer {
    HelperServer server;
    QByteArray log;

    LoggedServer(const QString& script, const QStringList& args)
        : server(script, args)
    {
    }
    const QByteArray& output()
    {
        log += server.readOutput();
        log += server.process().readAllStandardError();
        return log;
    }
    // Waits until a line starting with prefix has come count times.
    bool waitForLines(const QByteArray& prefix, int count, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return countLines(output(), prefix) >= count; }, timeoutMs);
    }
};

} // namespace

class TestAccountNotice : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    TestCertificate certificate_;
    QString page_;
    std::unique_ptr<LoggedServer> web_;
    int rows_ = 0;
    // How far the sign-in's clock runs ahead of the real one.
    qint64 skewSecs_ = 0;

    bool showAddress(const QByteArray& address)
    {
        return writeFile(page_, "<html><body>Tu IP: " + address + "</body></html>\n");
    }

    // A browser as far as the sign-in goes: it asks for the authorization
    // page and follows the provider's redirect back to the program's
    // listener, without a user to click anything.
    static UrlOpener browser(QNetworkAccessManager* network, QStringList* visited)
    {
        return [network, visited](const QUrl& url) {
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply* reply = network->get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, visited] {
                *visited << reply->url().toString(QUrl::RemoveQuery) + u' ' + reply->errorString();
                reply->deleteLater();
            });
            return true;
        };
    }

    // The mail server's nth message, once it has it: its envelope and data.
    static bool delivered(const QString& folder, int n, QJsonObject* envelope, QByteArray* data)
    {
        const QString json = QDir(folder).filePath(QStringLiteral("%1.json").arg(n));
        if (!QTest::qWaitFor([&] { return QFile::exists(json); }, 15000))
            return false;
        *envelope = QJsonDocument::fromJson(readFile(json)).object();
        *data = readFile(QDir(folder).filePath(QStringLiteral("%1.eml").arg(n)));
        return true;
    }

    static int storedCount(const QString& folder)
    {
        return int(QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files).size());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(certificate_.make());
        SMTPSocket::setExtraCaCertificatesForTesting(certificate_.certificates());
        page_ = dir_.filePath(QStringLiteral("page.html"));
        QVERIFY(showAddress("203.0.113.1"));
        web_ = std::make_unique<LoggedServer>(
            QStringLiteral("http_page_server.py"), QStringList{QStringLiteral("--page"), page_});
        QVERIFY(web_->server.started());
        IPLookup::setCommandLineForTesting(localLookupCommand(web_->server.port()));
        // The server field names the port.
        SmtpChannel::setPortForTesting(0);
    }

    void cleanupTestCase() { SMTPSocket::setExtraCaCertificatesForTesting({}); }

    // Signed in, a change is mailed with the account; once the access token
    // has run out the next notice renews it first; once the provider takes
    // the session back the notice waits, the user is told once, and nothing
    // more is tried with it; signing in again sends the notice that waited.
    // Through it all the refresh token is in the credential store alone.
    void wholeStory_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("clientSecret");
        QTest::addColumn<int>("method");
        // Taken back while the access token still runs: the mail server
        // refuses that first, and the renewal is refused once it runs out.
        QTest::addColumn<bool>("revokedEarly");
        QTest::newRow("Microsoft, taken back as the token ran out")
            << QStringLiteral("microsoft") << QString() << int(SignIn::MicrosoftAccount) << false;
        QTest::newRow("Google, taken back while the token ran")
            << QStringLiteral("google") << QStringLiteral("no-tan-secreto") << int(SignIn::GoogleAccount) << true;
    }
    void wholeStory()
    {
        QFETCH(QString, provider);
        QFETCH(QString, clientSecret);
        QFETCH(int, method);
        QFETCH(bool, revokedEarly);
        const SignIn signIn = SignIn(method);
        const QString storeKey = QStringLiteral("sesion%1pref").arg(provider);
        const QString row = QDir(dir_.path()).filePath(QStringLiteral("row%1").arg(++rows_));
        const QString config = QDir(row).filePath(QStringLiteral("config"));
        const QString state = QDir(row).filePath(QStringLiteral("state"));
        const QString mailFolder = QDir(row).filePath(QStringLiteral("mail"));
        const QString tokensFile = QDir(row).filePath(QStringLiteral("tokens.json"));
        QVERIFY(QDir().mkpath(mailFolder));
        clearSecret(QStringLiteral("sesionmicrosoftpref"));
        clearSecret(QStringLiteral("sesiongooglepref"));

        QStringList providerArgs{QStringLiteral("--client-id"), QStringLiteral("cliente-de-prueba"),
            QStringLiteral("--account"), QStringLiteral("ana@example.org"), QStringLiteral("--tokens"), tokensFile};
        if (!clientSecret.isEmpty())
            providerArgs << QStringLiteral("--client-secret") << clientSecret;
        // Its output is the one place a refresh token may be printed.
        LoggedServer tokens(QStringLiteral("oauth_test_server.py"), providerArgs);
        QVERIFY(tokens.server.started());
        const auto command = [&tokens](const QByteArray& line) {
            tokens.server.process().write(line + '\n');
            return tokens.waitForLines("OK " + line, 1);
        };
        LoggedServer mail(QStringLiteral("aiosmtpd_smtp_server.py"),
            {QStringLiteral("--dir"), mailFolder, QStringLiteral("--cert"), certificate_.certFile(),
                QStringLiteral("--key"), certificate_.keyFile(), QStringLiteral("--xoauth2-tokens"), tokensFile});
        QVERIFY(mail.server.started());
        NotificationBus bus;
        QVERIFY(bus.startService());

        const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(tokens.server.port());
        QByteArray lines = "remitentepref=Vigia <vigia@example.com>\n"
                           "emailapref=ana@example.com\n"
                           "emailcopiaapref=luis@example.org\n"
                           "asuntopref=La IP de casa es:\n";
        for (const auto& [key, value] : {
                 std::pair{QStringLiteral("idcliente"), QStringLiteral("cliente-de-prueba")},
                 std::pair{QStringLiteral("secretocliente"), clientSecret},
                 std::pair{QStringLiteral("autorizacion"), endpoint + QStringLiteral("/authorize")},
                 std::pair{QStringLiteral("urltoken"), endpoint + QStringLiteral("/token")},
                 std::pair{QStringLiteral("smtp"), QStringLiteral("127.0.0.1:%1").arg(mail.server.port())},
             })
            lines += (key + provider + QStringLiteral("pref=") + value + u'\n').toUtf8();
        QVERIFY(useSettingsFile(config, lines));
        // As the Preferences window fills the server field on choosing the
        // account: with the provider's submission server.
        {
            SavedMailSettings settings;
            QHash<QString, QString> values = SavedMailSettings::load().values;
            values.insert(QStringLiteral("smtppref"), AccountSignIn::provider(signIn).smtpServer);
            settings.save(values, false, false);
        }

        QNetworkAccessManager network;
        QStringList visited;
        auto owned = std::make_unique<AccountSignIn>(browser(&network, &visited));
        AccountSignIn* accounts = owned.get();
        skewSecs_ = 0;
        accounts->setClock([this] { return QDateTime::currentDateTimeUtc().addSecs(skewSecs_); });
        Watch watch(std::make_unique<SavedMailSettings>(), std::make_unique<PasswordKeeper>(),
            History(QDir(state).filePath(QStringLiteral("historial.log"))),
            NotifiedAddressFile(QDir(state).filePath(QStringLiteral("ip-avisada"))));
        watch.setTokenSource(std::move(owned));
        DesktopNotifier desktop(
            {QStringLiteral("Lunetra"), QStringLiteral("com.quenvale.lunetra"), QStringLiteral("com.quenvale.lunetra")},
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("tst_account_notice_%1").arg(rows_)));
        NoticeAlerts alerts(watch.notifier());
        connect(&alerts, &NoticeAlerts::alert, &desktop,
            [&desktop](const QString& summary, const QString& body, bool waitsForUser) {
                desktop.show(summary, body,
                    waitsForUser ? DesktopNotifier::Urgency::Critical : DesktopNotifier::Urgency::Normal);
            });
        QSignalSpy sendEnded(&watch, &Watch::sendFinished);
        QSignalSpy notAttempted(watch.notifier(), &ChangeNotifier::notAttempted);
        QSignalSpy kept(watch.notifier(), &ChangeNotifier::kept);

        const auto signInNow = [&] {
            QSignalSpy finished(accounts, &AccountSignIn::signInFinished);
            QVERIFY(accounts->start(signIn));
            QVERIFY2(finished.wait(20000), qPrintable(visited.join(u'\n')));
            QVERIFY2(finished[0][0].toBool(), qPrintable(finished[0][1].toString()));
        };
        const auto mailed = [&](int n, const QByteArray& address) {
            QJsonObject envelope;
            QByteArray data;
            QVERIFY2(delivered(mailFolder, n, &envelope, &data), mail.output().constData());
            QVERIFY2(data.endsWith("\r\n\r\n" + address + "\r\n"), data.constData());
            QCOMPARE(envelope[u"user"].toString(), QStringLiteral("ana@example.org"));
            QCOMPARE(envelope[u"tls"].toBool(), true);
            QCOMPARE(envelope[u"rcpt_tos"].toArray(),
                QJsonArray({QStringLiteral("ana@example.com"), QStringLiteral("luis@example.org")}));
            QTRY_VERIFY_WITH_TIMEOUT(!watch.socket()->isConnected(), 15000);
        };

        // Signed in, the first change goes out with the account's token.
        signInNow();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(accounts->method(), signIn);
        QCOMPARE(accounts->account(), QStringLiteral("ana@example.org"));
        QVERIFY(showAddress("203.0.113.7"));
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(!sendEnded.isEmpty(), 20000);
        mailed(1, "203.0.113.7");
        QCOMPARE(countLines(mail.output(), "XOAUTH2 ok"), 1);

        // The access token ran out: the server no longer takes it, and the
        // sign-in's clock says so too. The next notice renews it first: a
        // try with the old one would show as a refused XOAUTH2 and keep it.
        QVERIFY(command("expire"));
        skewSecs_ = 2 * 3600;
        QVERIFY(showAddress("203.0.113.8"));
        QVERIFY(checkAndWait(&watch));
        QTRY_VERIFY2_WITH_TIMEOUT(storedCount(mailFolder) == 2,
            qPrintable(watch.statusText() + u'\n' + QString::fromUtf8(mail.output())), 15000);
        mailed(2, "203.0.113.8");
        QCOMPARE(countLines(tokens.output(), "REFRESHED"), 1);
        QCOMPARE(countLines(mail.output(), "XOAUTH2 ok"), 2);
        QCOMPARE(countLines(mail.output(), "XOAUTH2 refused"), 0);

        // The provider took the session back.
        QVERIFY(command("revoke"));
        if (!revokedEarly)
            skewSecs_ += 2 * 3600;
        const int shownBefore = int(bus.notices().size());
        QVERIFY(showAddress("203.0.113.9"));
        QVERIFY(checkAndWait(&watch));
        if (revokedEarly) {
            // The mail server refuses the token first; it is dropped and the
            // session renewed at once, which the provider refuses.
            QTRY_COMPARE_WITH_TIMEOUT(kept.size(), 1, 15000);
            QCOMPARE(countLines(mail.output(), "XOAUTH2 refused"), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(notAttempted.size(), 1, 15000);
        for (int check = 0; check < 2; ++check) {
            // Past the pause after a failure that may pass: the refusal is
            // final, not a wait, and the same reason is no news.
            skewSecs_ += 10 * 60;
            QVERIFY(checkAndWait(&watch));
            QCOMPARE(notAttempted.size(), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            watch.statusText().contains(QStringLiteral("Pulsa «Iniciar sesión…» en Edición → Preferencias.")), 10000);
        QVERIFY2(watch.statusText().contains(QStringLiteral("203.0.113.9")), qPrintable(watch.statusText()));
        QVERIFY(watch.notifier()->noticeDue());
        QCOMPARE(storedCount(mailFolder), 2);
        QCOMPARE(countLines(tokens.output(), "REFUSED refresh_token"), 1);
        QCOMPARE(countLines(mail.output(), "XOAUTH2"), revokedEarly ? 3 : 2);
        const QList<QJsonObject> shown = bus.notices(shownBefore + 1);
        QCOMPARE(shown.size(), shownBefore + 1);
        const QString said = shown.last()[u"summary"].toString() + u'\n' + shown.last()[u"body"].toString();
        QVERIFY2(said.contains(QStringLiteral("iniciar sesión"), Qt::CaseInsensitive), qPrintable(said));
        // Where to sign in, said once in each.
        for (const QString& text : {said, watch.statusText()})
            QVERIFY2(text.count(QStringLiteral("Edición → Preferencias")) == 1, qPrintable(text));
        QCOMPARE(shown.last()[u"hints"].toObject()[u"urgency"].toInt(), int(DesktopNotifier::Urgency::Critical));

        // Signed in again, the notice that waited goes out, by itself.
        sendEnded.clear();
        signInNow();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!sendEnded.isEmpty(), 20000);
        mailed(3, "203.0.113.9");
        QVERIFY(!watch.notifier()->noticeDue());
        QVERIFY2(watch.statusText().contains(QStringLiteral("Último aviso")), qPrintable(watch.statusText()));
        QCOMPARE(countLines(mail.output(), "XOAUTH2 refused"), revokedEarly ? 1 : 0);
        QCOMPARE(countLines(tokens.output(), "REFUSED"), 1);
        QCOMPARE(bus.notices(shownBefore + 2).size(), shownBefore + 2);
        QCOMPARE(bus.notices().size(), shownBefore + 2);

        // The next run finds the session in the store and renews it for the
        // change that came while the program was stopped, without a word of
        // a notice not sent while the store was being read.
        {
            auto nextAccounts = std::make_unique<AccountSignIn>(browser(&network, &visited));
            nextAccounts->setClock([this] { return QDateTime::currentDateTimeUtc().addSecs(skewSecs_); });
            Watch next(std::make_unique<SavedMailSettings>(), std::make_unique<PasswordKeeper>(),
                History(QDir(state).filePath(QStringLiteral("historial.log"))),
                NotifiedAddressFile(QDir(state).filePath(QStringLiteral("ip-avisada"))));
            next.setTokenSource(std::move(nextAccounts));
            QSignalSpy nextEnded(&next, &Watch::sendFinished);
            QSignalSpy nextNotAttempted(next.notifier(), &ChangeNotifier::notAttempted);
            QVERIFY(showAddress("203.0.113.10"));
            next.start();
            QTRY_VERIFY2_WITH_TIMEOUT(!nextEnded.isEmpty(), qPrintable(next.statusText()), 20000);
            mailed(4, "203.0.113.10");
            QTRY_VERIFY_WITH_TIMEOUT(!next.socket()->isConnected(), 15000);
            QVERIFY2(nextNotAttempted.isEmpty(),
                qPrintable(nextNotAttempted.value(0).value(1).value<OutcomeMessage>().oneLine()));
            QCOMPARE(countLines(tokens.output(), "REFRESHED"), 2);

            // The mail server refuses a token that has not run out by the
            // program's clock, with the session still good: it is renewed
            // at once and the notice goes, nobody told to sign in again.
            const int refusedBefore = countLines(mail.output(), "XOAUTH2 refused");
            NoticeAlerts nextAlerts(next.notifier());
            QSignalSpy alerted(&nextAlerts, &NoticeAlerts::alert);
            QSignalSpy nextKept(next.notifier(), &ChangeNotifier::kept);
            nextEnded.clear();
            QVERIFY(command("expire"));
            QVERIFY(showAddress("203.0.113.11"));
            QVERIFY(checkAndWait(&next));
            QTRY_VERIFY2_WITH_TIMEOUT(storedCount(mailFolder) == 5, qPrintable(next.statusText()), 15000);
            mailed(5, "203.0.113.11");
            QCOMPARE(countLines(mail.output(), "XOAUTH2 refused"), refusedBefore + 1);
            QCOMPARE(countLines(tokens.output(), "REFRESHED"), 3);
            QTRY_VERIFY2(next.statusText().contains(QStringLiteral("Último aviso")), qPrintable(next.statusText()));
            QCOMPARE(nextKept.size(), 1);
            QCOMPARE(nextKept[0][1].value<OutcomeMessage>().wait, OutcomeMessage::Wait::NextCheck);
            // The desktop heard of the notice sent, and of nothing to do.
            QCOMPARE(alerted.size(), 1);
            QCOMPARE(alerted[0][2].toBool(), false);
        }

        // The session the store holds is the last sign-in's, and no refresh
        // token, current or taken back, is anywhere but there.
        QStringList issued;
        static const QRegularExpression issuedLine(
            QStringLiteral("^ISSUED (\\S+)$"), QRegularExpression::MultilineOption);
        for (auto it = issuedLine.globalMatch(QString::fromUtf8(tokens.output())); it.hasNext();)
            issued << it.next().captured(1);
        QCOMPARE(issued.size(), 2);
        QCOMPARE(storedSecret(storeKey), std::optional<QByteArray>(issued.last().toUtf8()));
        QList<QPair<QString, QByteArray>> places = filesUnder(config) + filesUnder(state) + filesUnder(mailFolder)
            + filesUnder(QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")));
        QVERIFY2(places.size() >= 4, "the settings file, the history, the notified address and a message");
        places.append({QStringLiteral("the test's own messages"), programOutput()});
        places.append({QStringLiteral("the mail server's output"), mail.output()});
        places.append({QStringLiteral("the page server's output"), web_->output()});
        for (const QJsonObject& notice : bus.notices())
            places.append({QStringLiteral("a desktop notification"), QJsonDocument(notice).toJson()});
        for (const QString& token : issued) {
            // Raw, and as a form body or a URL would carry it.
            for (const QByteArray& form : {token.toUtf8(), QUrl::toPercentEncoding(token)}) {
                for (const auto& [where, bytes] : places)
                    QVERIFY2(!bytes.contains(form), qPrintable(where));
            }
        }
    }

    // What the provider answers a renewal decides what follows. Only the
    // user can mend it: the session ends (the store lets it go, the window
    // will say to sign in again), the desktop hears it once, and the
    // provider is not asked again. It may pass: the session stays, the next
    // check after the pause asks again, and the notice goes once the
    // provider answers.
    void renewalRefused_data()
    {
        // What the authorization server is told before the renewal, and
        // after it, for the rows where the trouble passes.
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("undo");
        QTest::addColumn<bool>("needsUser");
        // Words of the reason the user reads.
        QTest::addColumn<QString>("said");
        const auto refusal = [](const char* row, const char* error, const char* said) {
            QTest::newRow(row) << QByteArray("refuse ") + error << QByteArray() << true << QString::fromUtf8(said);
        };
        refusal("invalid_grant", "invalid_grant", "ya no acepta la sesión de Lunetra");
        refusal("interaction_required (multi-factor)", "interaction_required", "verificación en dos pasos");
        refusal("consent_required", "consent_required", "vuelvas a dar permiso a Lunetra");
        refusal("login_required", "login_required", "vuelvas a escribir tu contraseña");
        refusal("invalid_client (the client was deleted)", "invalid_client", "ya no reconoce el cliente");
        refusal("unauthorized_client", "unauthorized_client", "no deja a este cliente renovar la sesión");
        refusal("invalid_scope", "invalid_scope", "permiso para enviar correo");
        QTest::newRow("renewed without the mail permission")
            << QByteArray("grant openid email") << QByteArray() << true << QStringLiteral("permiso para enviar correo");
        QTest::newRow("temporarily_unavailable")
            << QByteArray("refuse temporarily_unavailable") << QByteArray("refuse none") << false
            << QStringLiteral("temporarily_unavailable");
        QTest::newRow("access token with a line break")
            << QByteArray("badtoken on") << QByteArray("badtoken off") << false << QStringLiteral("caracteres");
        // The token server takes the request and never answers: the renewal
        // ends within its bound.
        QTest::newRow("no answer") << QByteArray("hold") << QByteArray("release") << false
                                   << QStringLiteral("sin respuesta");
    }
    void renewalRefused()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, undo);
        QFETCH(bool, needsUser);
        QFETCH(QString, said);
        const QString row = QDir(dir_.path()).filePath(QStringLiteral("row%1").arg(++rows_));
        const QString config = QDir(row).filePath(QStringLiteral("config"));
        const QString mailFolder = QDir(row).filePath(QStringLiteral("mail"));
        const QString tokensFile = QDir(row).filePath(QStringLiteral("tokens.json"));
        QVERIFY(QDir().mkpath(mailFolder));
        clearSecret(QStringLiteral("sesionmicrosoftpref"));
        LoggedServer tokens(QStringLiteral("oauth_test_server.py"),
            {QStringLiteral("--client-id"), QStringLiteral("cliente-de-prueba"), QStringLiteral("--account"),
                QStringLiteral("ana@example.org"), QStringLiteral("--tokens"), tokensFile});
        QVERIFY(tokens.server.started());
        const auto tell = [&tokens](const QByteArray& line) {
            tokens.server.process().write(line + '\n');
            return tokens.waitForLines("OK " + line, 1);
        };
        LoggedServer mail(QStringLiteral("aiosmtpd_smtp_server.py"),
            {QStringLiteral("--dir"), mailFolder, QStringLiteral("--cert"), certificate_.certFile(),
                QStringLiteral("--key"), certificate_.keyFile(), QStringLiteral("--xoauth2-tokens"), tokensFile});
        QVERIFY(mail.server.started());
        const QByteArray endpoint = "http://127.0.0.1:" + QByteArray::number(tokens.server.port());
        QVERIFY(useSettingsFile(config,
            "smtppref=127.0.0.1:" + QByteArray::number(mail.server.port())
                + "\nremitentepref=ana@example.org\nemailapref=luis@example.org\n"
                  "idclientemicrosoftpref=cliente-de-prueba\nautorizacionmicrosoftpref="
                + endpoint + "/authorize\nurltokenmicrosoftpref=" + endpoint
                + "/token\nsmtpmicrosoftpref=127.0.0.1:" + QByteArray::number(mail.server.port()) + "\n"));

        QNetworkAccessManager network;
        QStringList visited;
        auto owned = std::make_unique<AccountSignIn>(browser(&network, &visited));
        AccountSignIn* accounts = owned.get();
        skewSecs_ = 0;
        accounts->setClock([this] { return QDateTime::currentDateTimeUtc().addSecs(skewSecs_); });
        accounts->setRenewalTimeout(1000);
        Watch watch(std::make_unique<SavedMailSettings>(), std::make_unique<PasswordKeeper>(),
            History(QDir(row).filePath(QStringLiteral("historial.log"))),
            NotifiedAddressFile(QDir(row).filePath(QStringLiteral("ip-avisada"))));
        watch.setTokenSource(std::move(owned));
        NoticeAlerts alerts(watch.notifier());
        QSignalSpy alerted(&alerts, &NoticeAlerts::alert);
        QSignalSpy notAttempted(watch.notifier(), &ChangeNotifier::notAttempted);
        QSignalSpy sent(watch.notifier(), &ChangeNotifier::sent);
        QSignalSpy signedIn(accounts, &AccountSignIn::signInFinished);
        QVERIFY(accounts->start(SignIn::MicrosoftAccount));
        QVERIFY2(signedIn.wait(20000), qPrintable(visited.join(u'\n')));
        QVERIFY2(signedIn[0][0].toBool(), qPrintable(signedIn[0][1].toString()));
        QVERIFY(showAddress("203.0.113.20"));
        watch.start();
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(storedSecret(QStringLiteral("sesionmicrosoftpref")).has_value(), 15000);

        // The access token has run out; the renewal meets the trouble.
        QVERIFY(tell(command));
        QVERIFY(tell("expire"));
        skewSecs_ = 2 * 3600;
        QVERIFY(showAddress("203.0.113.21"));
        QVERIFY(checkAndWait(&watch));
        QTRY_COMPARE_WITH_TIMEOUT(notAttempted.size(), 1, 15000);
        const OutcomeMessage why = notAttempted[0][1].value<OutcomeMessage>();
        QVERIFY2(why.sentence.contains(said, Qt::CaseInsensitive), qPrintable(why.sentence));
        QCOMPARE(countLines(tokens.output(), "TOKEN REQUEST refresh_token"), 1);
        QCOMPARE(accounts->needsSignIn(), needsUser);
        const auto waitingAlerts = [&alerted] {
            return std::count_if(
                alerted.cbegin(), alerted.cend(), [](const QList<QVariant>& a) { return a[2].toBool(); });
        };

        if (needsUser) {
            QCOMPARE(why.wait, OutcomeMessage::Wait::SignInAgain);
            QTRY_VERIFY_WITH_TIMEOUT(!storedSecret(QStringLiteral("sesionmicrosoftpref")).has_value(), 15000);
            QCOMPARE(waitingAlerts(), 1);
            // Past the pause after a failure that may pass: nothing more is
            // asked of the provider, nor said on the desktop.
            skewSecs_ += 10 * 60;
            // The same reason for the same address is one event: the check
            // has ended and says nothing new.
            QVERIFY(checkAndWait(&watch));
            QCOMPARE(notAttempted.size(), 1);
            QCOMPARE(countLines(tokens.output(), "TOKEN REQUEST refresh_token"), 1);
            QCOMPARE(waitingAlerts(), 1);
            QCOMPARE(sent.size(), 1);
            return;
        }
        QCOMPARE(why.wait, OutcomeMessage::Wait::NextCheck);
        QVERIFY(storedSecret(QStringLiteral("sesionmicrosoftpref")).has_value());
        QCOMPARE(waitingAlerts(), 0);
        QVERIFY(tell(undo));
        skewSecs_ += AccountSignIn::retryAfterSecs + 1;
        QVERIFY(checkAndWait(&watch));
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 15000);
        QCOMPARE(countLines(tokens.output(), "TOKEN REQUEST refresh_token"), 2);
        QCOMPARE(waitingAlerts(), 0);
    }

    // Microsoft lets an account send only as itself; its refusal of another
    // sender is answered with what to put in «Remitente», not with advice
    // about passwords, which an account does not have.
    void sendAsDeniedAdvisesTheSignedInAddress()
    {
        const OutcomeMessage why = refusalMessage(554,
            QStringLiteral("554 5.2.252 SendAsDenied; ana@example.com not allowed to send as vigia@example.org; "
                           "STOREDRV.Submission.Exception:SendAsDeniedException.MapiExceptionSendAsDenied"));
        QCOMPARE(why.wait, OutcomeMessage::Wait::SettingsChange);
        QVERIFY2(why.nextStep.contains(QStringLiteral("«Remitente»"))
                && why.nextStep.contains(QStringLiteral("iniciado sesión"))
                && !why.nextStep.contains(QStringLiteral("contraseña")),
            qPrintable(why.nextStep));
    }

    // A settings file of an earlier version, with the password on its own
    // line and no word of accounts, still signs in with the password, and
    // having an account source beside it writes nothing to the file.
    void earlierVersionMailsWithThePassword()
    {
        const QString row = QDir(dir_.path()).filePath(QStringLiteral("row%1").arg(++rows_));
        const QString config = QDir(row).filePath(QStringLiteral("config"));
        const QString mailFolder = QDir(row).filePath(QStringLiteral("mail"));
        QVERIFY(QDir().mkpath(mailFolder));
        clearSecret(SavedMailSettings::passwordKey());
        LoggedServer mail(QStringLiteral("aiosmtpd_smtp_server.py"),
            {QStringLiteral("--dir"), mailFolder, QStringLiteral("--user"), QStringLiteral("vigia"),
                QStringLiteral("--password"), QStringLiteral("clave"), QStringLiteral("--cert"),
                certificate_.certFile(), QStringLiteral("--key"), certificate_.keyFile()});
        QVERIFY(mail.server.started());
        const QByteArray file = "smtppref=127.0.0.1:" + QByteArray::number(mail.server.port())
            + "\nfrecuenciapref=15\n"
              "usuariopref=vigia\n"
              "contrasenyapref=clave\n"
              "remitentepref=Vigia <vigia@example.com>\n"
              "emailapref=ana@example.com\n"
              "emailcopiaapref=luis@example.org\n"
              "asuntopref=La IP de casa es:\n";
        QVERIFY(useSettingsFile(config, file));

        Watch watch(std::make_unique<SavedMailSettings>(), std::make_unique<PasswordKeeper>(),
            History(QDir(row).filePath(QStringLiteral("historial.log"))),
            NotifiedAddressFile(QDir(row).filePath(QStringLiteral("ip-avisada"))));
        watch.setTokenSource(std::make_unique<AccountSignIn>([](const QUrl&) { return false; }));
        QVERIFY(showAddress("198.51.100.4"));
        QSignalSpy sendEnded(&watch, &Watch::sendFinished);
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(!sendEnded.isEmpty(), 20000);
        QJsonObject envelope;
        QByteArray data;
        QVERIFY2(delivered(mailFolder, 1, &envelope, &data), mail.output().constData());
        QVERIFY2(data.endsWith("\r\n\r\n198.51.100.4\r\n"), data.constData());
        QCOMPARE(envelope[u"user"].toString(), QStringLiteral("vigia"));
        QCOMPARE(countLines(mail.output(), "AUTH ok"), 1);
        QCOMPARE(countLines(mail.output(), "XOAUTH2"), 0);
        QCOMPARE(readFile(QDir(config).filePath(QStringLiteral("com.quenvale.lunetra.plist"))), file);
    }
};

int main(int argc, char** argv)
{
    previousHandler = qInstallMessageHandler(keepMessage);
    PrivateStateFolder state;
    QCoreApplication app(argc, argv);
    TestAccountNotice test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account_notice.moc"
