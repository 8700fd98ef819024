// A sign-in that ends without an answer to trust leaves everything as it
// was: no session in the keyring under either provider's key, the settings
// file byte for byte. A sign-in that succeeds is the control: the same
// checks see its session and its lines. Runs with the real Secret Service
// of the test session, in a network namespace of its own where the loopback
// interface also carries an address that is not a loopback one.

#include "OAuthTestSupport.h"

#include "prefs/AccountSignIn.h"

#include <QDir>

namespace {

const char* const kSessionKeys[] = {"sesiongooglepref", "sesionmicrosoftpref"};

// secret-tool's exit code and output; found by the attributes alone, so an
// item of any schema under the key counts.
std::pair<int, QByteArray> secretTool(const QString& verb, const char* key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        {verb, QStringLiteral("application"), QStringLiteral("lunetra"), QStringLiteral("setting"),
            QString::fromLatin1(key)});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return {-1, QByteArray()};
    return {tool.exitCode(), tool.readAllStandardOutput()};
}

} // namespace

class TestAccountSignInRefusals : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(addElsewhereAddress());
    }

    void init()
    {
        for (const char* key : kSessionKeys)
            secretTool(QStringLiteral("clear"), key);
    }

    void signIn_data()
    {
        // What the authorization server is told first.
        QTest::addColumn<QByteArray>("serverCommand");
        QTest::addColumn<bool>("browserReturns");
        QTest::addColumn<bool>("fromElsewhere");
        // A second redirect comes, on a connection opened before the
        // browser's, while the code is being exchanged.
        QTest::addColumn<bool>("secondAnswer");
        QTest::addColumn<QString>("expected");
        // What the browser, or whoever asked from elsewhere, was shown.
        QTest::addColumn<QString>("page");
        QTest::newRow("signed in") << QByteArray("mode grant") << true << false << false
                                   << QStringLiteral("Sesión iniciada con la cuenta ana@example.org de Google.")
                                   << QStringLiteral("Lunetra ha recibido la respuesta");
        QTest::newRow("wrong state") << QByteArray("mode wrongstate") << true << false << false
                                     << QStringLiteral("no corresponde a esta petición")
                                     << QStringLiteral("no ha aceptado esta respuesta");
        QTest::newRow("access denied") << QByteArray("mode deny") << true << false << false
                                       << QStringLiteral("no se concedió el acceso a la cuenta en el navegador")
                                       << QStringLiteral("No se ha concedido el acceso");
        QTest::newRow("request from another address")
            << QByteArray("mode grant") << false << true << false << QStringLiteral("desde otro equipo (198.51.100.7)")
            << QStringLiteral("no ha aceptado esta respuesta");
        QTest::newRow("browser never comes back")
            << QByteArray("mode grant") << false << false << false
            << QStringLiteral("no llegó ninguna respuesta del navegador") << QString();
        QTest::newRow("second answer while exchanging")
            << QByteArray("mode grant") << true << false << true << QStringLiteral("llegó una segunda respuesta")
            << QStringLiteral("Lunetra ha recibido la respuesta");
        // The consent page let the user untick the mail permission, and the
        // provider handed out tokens all the same.
        QTest::newRow("mail permission not granted")
            << QByteArray("grant openid email") << true << false << false
            << QStringLiteral("no se concedió el permiso https://mail.google.com/. Vuelve a iniciar sesión y, en la "
                              "página del proveedor, deja marcado ese permiso.")
            << QStringLiteral("Lunetra ha recibido la respuesta");
        QTest::newRow("access token with a line break") << QByteArray("badtoken on") << true << false << false
                                                        << QStringLiteral("lleva caracteres que no puede llevar")
                                                        << QStringLiteral("Lunetra ha recibido la respuesta");
    }

    void signIn()
    {
        QFETCH(QByteArray, serverCommand);
        QFETCH(bool, browserReturns);
        QFETCH(bool, fromElsewhere);
        QFETCH(bool, secondAnswer);
        QFETCH(QString, expected);
        QFETCH(QString, page);
        if (fromElsewhere && !inPrivateNetwork())
            QSKIP("needs a network namespace (root)");
        const bool succeeds = expected.startsWith(QStringLiteral("Sesión iniciada"));

        // Google's token endpoint asks a desktop client for its secret.
        AuthorizationServer server({QStringLiteral("--client-secret"), QStringLiteral("no-tan-secreto")});
        QVERIFY(server.started());
        QVERIFY(server.command(serverCommand));
        QTemporaryDir config;
        const QByteArray settings = "smtppref=smtp.gmail.com:465\nfrecuenciapref=15\nusuariopref=\ncontrasenyapref=\n"
                                    "remitentepref=ana@example.org\nemailapref=yo@example.org\nemailcopiaapref=\n"
                                    "asuntopref=La IP de casa es:\nidclientegooglepref="
            + oauthTestClientId.toUtf8() + "\nsecretoclientegooglepref=no-tan-secreto"
            + "\nautorizaciongooglepref=" + server.url(QStringLiteral("authorize")).toEncoded()
            + "\nurltokengooglepref=" + server.url(QStringLiteral("token")).toEncoded() + '\n';
        QVERIFY(useSettingsFile(config.path(), settings));
        const QString settingsFile = QDir(config.path()).filePath(QStringLiteral("com.quenvale.lunetra.plist"));

        if (secondAnswer)
            QVERIFY(server.command("hold"));
        BrowserStandIn browser(secondAnswer ? BrowserStandIn::Behaviour::Later
                : browserReturns            ? BrowserStandIn::Behaviour::Follow
                                            : BrowserStandIn::Behaviour::NeverReturn);
        AccountSignIn account(browser.opener());
        QSignalSpy finished(&account, &AccountSignIn::signInFinished);
        QVERIFY(account.start(SignIn::GoogleAccount));
        QTRY_VERIFY(!browser.opened.isEmpty());
        if (!browserReturns && !fromElsewhere) {
            auto* flow = account.findChild<OAuthSignIn*>();
            QVERIFY(flow);
            flow->setTimeout(300);
        }
        if (fromElsewhere) {
            const CurlResult fromThere = curlGet(
                QUrl(browser.redirectUri().toString() + QStringLiteral("/?code=stolen&state=") + browser.state()),
                kElsewhere);
            browser.page = QString::fromUtf8(fromThere.answer);
        }
        QTcpSocket early;
        if (secondAnswer) {
            early.connectToHost(QHostAddress::LocalHost, quint16(browser.redirectUri().port()));
            QTRY_COMPARE(early.state(), QAbstractSocket::ConnectedState);
            browser.go();
            QVERIFY(server.waitFor("AUTHORIZE"));
            QTRY_VERIFY(!browser.page.isEmpty());
            // The code is at the server, held there.
            QVERIFY(server.waitWhileRunning("TOKEN REQUEST authorization_code"));
            early.write(redirectRequest(QStringLiteral("code=other&state=") + browser.state()));
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 15000);
            // The exchange held back would now bring tokens: none is kept.
            QVERIFY(server.command("release"));
            QVERIFY(server.waitFor("ISSUED"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 15000);
        QCOMPARE(finished.size(), 1);
        const QString message = finished.first().at(1).toString();
        QVERIFY2(message.contains(expected), qPrintable(message));
        QCOMPARE(finished.first().at(0).toBool(), succeeds);
        // The sign-in's end must not cut off the page it has just written.
        if (!page.isEmpty())
            QTRY_VERIFY2(browser.page.contains(page), qPrintable(browser.page));

        if (succeeds) {
            const QByteArray issued = server.log().mid(server.log().indexOf("ISSUED ") + 7).split('\n').first();
            QVERIFY(!issued.isEmpty());
            QTRY_COMPARE(secretTool(QStringLiteral("lookup"), "sesiongooglepref"), std::make_pair(0, issued));
            QCOMPARE(secretTool(QStringLiteral("lookup"), "sesionmicrosoftpref").first, 1);
            const QByteArray written = readFile(settingsFile);
            QVERIFY2(written.startsWith(settings) && written.contains("\naccesopref=google\n")
                    && written.contains("\ncuentagooglepref=ana@example.org\n") && !written.contains(issued),
                written.constData());
            QCOMPARE(account.account(), QStringLiteral("ana@example.org"));
            return;
        }
        QVERIFY(!account.signingIn());
        for (const char* key : kSessionKeys)
            QVERIFY2(secretTool(QStringLiteral("lookup"), key).first == 1, key);
        QCOMPARE(readFile(settingsFile), settings);
        QCOMPARE(account.method(), SignIn::Password);
        QCOMPARE(account.account(), QString());
    }
};

QTEST_GUILESS_MAIN(TestAccountSignInRefusals)
#include "tst_account_signin_refusals.moc"
