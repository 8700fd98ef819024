// One sign-in and one refresh against the local authorization server, with
// a browser stand-in that follows the redirects. The test runs in a network
// namespace of its own, where it can give the loopback interface an address
// that is not a loopback one and play "another machine" from it.

#include "OAuthTestSupport.h"

#include "platform/LoopbackRedirect.h"

#include <QTcpServer>

#include <memory>
#include <vector>

namespace {


struct SignInSpies {
    explicit SignInSpies(OAuthSignIn& s)
        : finished(&s, &OAuthSignIn::finished)
        , failed(&s, &OAuthSignIn::failed)
    {
    }
    QSignalSpy finished;
    QSignalSpy failed;
    QString message() const { return failed.isEmpty() ? QString() : failed.first().first().toString(); }
};

} // namespace

class TestOAuthSignIn : public QObject {
    Q_OBJECT

    // A sign-in that succeeded, for the refresh rows.
    std::optional<OAuthTokens> signIn(AuthorizationServer& server)
    {
        BrowserStandIn browser;
        OAuthSignIn signIn(server.client(), browser.opener());
        QSignalSpy finished(&signIn, &OAuthSignIn::finished);
        signIn.start();
        if (!finished.wait(15000))
            return std::nullopt;
        return finished.first().first().value<OAuthTokens>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(addElsewhereAddress());
    }

    void pkce()
    {
        // RFC 7636 appendix B.
        QCOMPARE(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        const QByteArray verifier = pkceVerifier();
        QCOMPARE(verifier.size(), 64);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^[A-Za-z0-9._~-]+$")).match(QString::fromLatin1(verifier)).hasMatch(),
            verifier.constData());
        QVERIFY(pkceVerifier() != verifier);
    }

    // Some providers register the redirect by the name "localhost" only;
    // the listener is on 127.0.0.1 all the same.
    void signInExchangesTheCodeWithItsVerifier_data()
    {
        QTest::addColumn<QString>("redirectHost");
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1");
        QTest::newRow("localhost") << QStringLiteral("localhost");
    }

    void signInExchangesTheCodeWithItsVerifier()
    {
        QFETCH(QString, redirectHost);
        AuthorizationServer server;
        QVERIFY(server.started());
        BrowserStandIn browser;
        OAuthClient client = server.client();
        client.redirectHost = redirectHost;
        OAuthSignIn signIn(client, browser.opener());
        SignInSpies spies(signIn);
        signIn.start();
        QVERIFY(spies.finished.wait(15000));

        const auto tokens = spies.finished.first().first().value<OAuthTokens>();
        // The server's tokens carry "+", "/" and "=": they must arrive as issued.
        QVERIFY2(server.log().contains("ISSUED " + tokens.refreshToken.toUtf8() + '\n'), server.log().constData());
        QVERIFY(tokens.accessToken.startsWith(QLatin1String("at.")));
        QCOMPARE(tokens.account, QStringLiteral("ana@example.org"));
        const qint64 lifetime = QDateTime::currentDateTimeUtc().secsTo(tokens.expiresAt);
        QVERIFY2(lifetime > 3500 && lifetime <= 3600, QByteArray::number(lifetime).constData());
        QVERIFY(server.log().contains("\"code_challenge_method\": \"S256\""));
        QVERIFY(server.log().contains("\"redirect_uri\": \"http://" + redirectHost.toLatin1() + ':'));
        QVERIFY(!server.log().contains("REFUSED"));

        QTRY_VERIFY(!browser.page.isEmpty());
        QCOMPARE(browser.status, 200);
        QVERIFY2(browser.page.contains(QStringLiteral("Ya puedes cerrar esta pestaña")), qPrintable(browser.page));
        QVERIFY(spies.failed.isEmpty());
        QCOMPARE(spies.finished.size(), 1);
    }

    // The server checks the verifier against the challenge it was given: a
    // challenge altered on the way to it makes the exchange fail.
    void anAlteredChallengeIsRefused()
    {
        AuthorizationServer server;
        QVERIFY(server.started());
        BrowserStandIn browser(BrowserStandIn::Behaviour::AlterChallenge);
        OAuthSignIn signIn(server.client(), browser.opener());
        SignInSpies spies(signIn);
        signIn.start();
        QVERIFY(spies.failed.wait(15000));
        QVERIFY2(server.log().contains("REFUSED authorization_code code_verifier"), server.log().constData());
        QCOMPARE(spies.message(),
            QStringLiteral("Se ha cancelado el inicio de sesión: el proveedor no entregó el acceso (invalid_grant: "
                           "code_verifier)."));
        QVERIFY(spies.finished.isEmpty());
    }

    void endsWithOneFailure_data()
    {
        QTest::addColumn<QByteArray>("serverMode");
        QTest::addColumn<bool>("browserReturns");
        QTest::addColumn<bool>("fromElsewhere");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong state") << QByteArray("wrongstate") << true << false
                                     << QStringLiteral("no corresponde a esta petición");
        QTest::newRow("access denied") << QByteArray("deny") << true << false
                                       << QStringLiteral("no se concedió el acceso a la cuenta en el navegador");
        QTest::newRow("browser never comes back")
            << QByteArray("grant") << false << false << QStringLiteral("no llegó ninguna respuesta del navegador");
        QTest::newRow("request from another address") << QByteArray(
            "grant") << false << true << QStringLiteral("llegó una conexión desde otro equipo (198.51.100.7)");
    }

    void endsWithOneFailure()
    {
        QFETCH(QByteArray, serverMode);
        QFETCH(bool, browserReturns);
        QFETCH(bool, fromElsewhere);
        QFETCH(QString, expected);
        if (fromElsewhere && !inPrivateNetwork())
            QSKIP("needs a network namespace (root)");
        AuthorizationServer server;
        QVERIFY(server.started());
        QVERIFY(server.command("mode " + serverMode));
        BrowserStandIn browser(
            browserReturns ? BrowserStandIn::Behaviour::Follow : BrowserStandIn::Behaviour::NeverReturn);
        OAuthSignIn signIn(server.client(), browser.opener());
        if (!browserReturns && !fromElsewhere)
            signIn.setTimeout(300);
        SignInSpies spies(signIn);
        signIn.start();

        if (fromElsewhere) {
            QTRY_VERIFY(!browser.opened.isEmpty());
            const QUrl listener = browser.redirectUri();
            // The listener is on 127.0.0.1 alone: the other address has no such port.
            QUrl there = listener;
            there.setHost(kElsewhere);
            QCOMPARE(curlGet(there).exitCode, 7);
            QVERIFY(spies.failed.isEmpty());
            // A well-formed answer with the right state, but from an address
            // of this interface that is not a loopback one: the kernel lets
            // it through to 127.0.0.1, and the listener must turn it away.
            // The failure names the address the listener saw.
            const CurlResult fromThere = curlGet(
                QUrl(listener.toString() + QStringLiteral("/?code=stolen&state=") + browser.state()), kElsewhere);
            QVERIFY2(fromThere.answer.contains("no ha aceptado esta respuesta"), fromThere.answer.constData());
        }

        QTRY_VERIFY_WITH_TIMEOUT(!spies.failed.isEmpty(), 15000);
        QVERIFY2(spies.message().startsWith(QStringLiteral("Se ha cancelado el inicio de sesión: "))
                && spies.message().contains(expected),
            qPrintable(spies.message()));
        // The listener has closed: whatever comes next finds no one, and
        // the sign-in has nothing more to say.
        QVERIFY(!browser.opened.isEmpty());
        QCOMPARE(curlGet(browser.redirectUri()).exitCode, 7);
        QCOMPARE(spies.failed.size(), 1);
        QVERIFY(spies.finished.isEmpty());
        QVERIFY(!signIn.running());
    }

    // The first request with the right state is the answer: the listener
    // hears nothing after it, and the sign-in ends as that answer says.
    void secondRequest_data()
    {
        QTest::addColumn<bool>("connectedEarly");
        // What the second request asks for: another answer of the
        // provider's, or the page's icon, as browsers do.
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("endsTheSignIn");
        QTest::newRow("new connection after the first") << false << QStringLiteral("/?code=other&state=") << false;
        QTest::newRow("second answer on a connection opened before")
            << true << QStringLiteral("/?code=other&state=") << true;
        QTest::newRow("icon on a connection opened before") << true << QStringLiteral("/favicon.ico") << false;
    }

    void secondRequest()
    {
        QFETCH(bool, connectedEarly);
        QFETCH(QString, query);
        QFETCH(bool, endsTheSignIn);
        AuthorizationServer server;
        QVERIFY(server.started());
        // The exchange waits, so that the second request comes while the
        // sign-in is still under way.
        QVERIFY(server.command("hold"));
        BrowserStandIn browser(BrowserStandIn::Behaviour::Later);
        OAuthSignIn signIn(server.client(), browser.opener());
        SignInSpies spies(signIn);
        signIn.start();
        QTRY_VERIFY(!browser.opened.isEmpty());
        const QUrl listener = browser.redirectUri();
        QTcpSocket early;
        if (connectedEarly) {
            early.connectToHost(QHostAddress::LocalHost, quint16(listener.port()));
            QTRY_COMPARE(early.state(), QAbstractSocket::ConnectedState);
        }
        browser.go();
        QSignalSpy shown(&browser, &BrowserStandIn::pageShown);
        QVERIFY(shown.wait(15000));
        QCOMPARE(browser.status, 200);
        QVERIFY(server.waitFor("AUTHORIZE"));
        // The code is at the server, held there.
        QVERIFY(server.waitWhileRunning("TOKEN REQUEST authorization_code"));

        const QString target = query.startsWith(QLatin1String("/?")) ? query + browser.state() : query;
        if (connectedEarly) {
            early.write("GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            QTRY_COMPARE(early.state(), QAbstractSocket::UnconnectedState);
            const QByteArray page = early.readAll();
            QVERIFY2(page.startsWith(endsTheSignIn ? "HTTP/1.1 400 " : "HTTP/1.1 404 "), page.constData());
        } else {
            // The port closed with the first request.
            QCOMPARE(curlGet(QUrl(listener.toString() + target)).exitCode, 7);
        }
        QVERIFY(server.command("release"));
        if (endsTheSignIn) {
            QTRY_COMPARE(spies.failed.size(), 1);
            QVERIFY2(spies.failed.first().first().toString().contains(QStringLiteral("segunda respuesta")),
                qPrintable(spies.failed.first().first().toString()));
            // The exchange held back ends at the server; nothing it brought
            // becomes a sign-in.
            QVERIFY(server.waitFor("ISSUED"));
            QVERIFY(spies.finished.isEmpty());
            return;
        }
        QVERIFY(spies.finished.wait(15000));
        QCOMPARE(spies.finished.size(), 1);
        QVERIFY(spies.failed.isEmpty());
    }

    // The listener while other local programs connect to it. It holds a
    // few connections that have not sent their request, lets one go as soon
    // as its other end closes or its time is up, and no other program can
    // take the port on ::1, which "localhost" also names. A browser that
    // tries ::1 reaches it there.
    void listenerHoldsFewAndLetsGo()
    {
        AuthorizationServer server;
        QVERIFY(server.started());
        BrowserStandIn browser(BrowserStandIn::Behaviour::Later);
        OAuthClient client = server.client();
        client.redirectHost = QStringLiteral("localhost");
        OAuthSignIn signIn(client, browser.opener());
        SignInSpies spies(signIn);
        signIn.start();
        QTRY_VERIFY(!browser.opened.isEmpty());
        auto* listener = signIn.findChild<LoopbackRedirect*>();
        QVERIFY(listener);
        const quint16 port = quint16(browser.redirectUri().port());
        QTcpServer other;
        if (listener->listensOnIpv6())
            QVERIFY(!other.listen(QHostAddress::LocalHostIPv6, port));
        else
            QVERIFY2(!inPrivateNetwork(), "a namespace's loopback has ::1");

        // Twice as many as it holds, saying nothing: the oldest are let go.
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < 2 * LoopbackRedirect::maxConnections; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(silent.back()->waitForConnected(5000));
            QTRY_VERIFY(listener->connectionCount() >= std::min(i + 1, LoopbackRedirect::maxConnections));
            QVERIFY(listener->connectionCount() <= LoopbackRedirect::maxConnections);
        }
        QTRY_COMPARE_WITH_TIMEOUT(std::count_if(silent.cbegin(), silent.cend(),
                                      [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; }),
            LoopbackRedirect::maxConnections, 10000);
        // Those that close are let go at once, whatever they sent.
        for (const auto& s : silent) {
            s->write("GET /?sta");
            s->disconnectFromHost();
        }
        QTRY_COMPARE(listener->connectionCount(), 0);
        // One that takes too long to say anything is let go when its time is up.
        listener->setRequestTimeout(100);
        QTcpSocket mute;
        QSignalSpy dropped(&mute, &QTcpSocket::disconnected);
        mute.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(mute.waitForConnected(5000));
        QVERIFY(dropped.wait(5000));
        QTRY_COMPARE(listener->connectionCount(), 0);
        QVERIFY(spies.failed.isEmpty());

        if (!listener->listensOnIpv6()) {
            browser.go();
            QVERIFY(spies.finished.wait(15000));
            return;
        }
        // The provider's redirect, taken by a browser that tries ::1 for
        // "localhost".
        QProcess curl;
        curl.start(QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{redirect_url}"), browser.opened.last().toString(QUrl::FullyEncoded)});
        QVERIFY(curl.waitForFinished(15000));
        const QString redirect = QString::fromUtf8(curl.readAllStandardOutput());
        QVERIFY2(redirect.startsWith(QStringLiteral("http://localhost:%1/").arg(port)), qPrintable(redirect));
        curl.start(QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("-6"), QStringLiteral("--max-time"), QStringLiteral("10"),
                redirect});
        QSignalSpy ended(&curl, &QProcess::finished);
        QVERIFY(spies.finished.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 15000);
        QVERIFY2(curl.readAllStandardOutput().contains("Ya puedes cerrar esta pestaña"), "the page");
    }

    void refresh_data()
    {
        QTest::addColumn<QString>("endpoint"); // "server", "down", "unreachable" or "plain http elsewhere"
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("outcome"); // 0 renewed, 1 refused, 2 failed for now
        QTest::newRow("renewed") << QStringLiteral("server") << QByteArray() << 0;
        QTest::newRow("revoked") << QStringLiteral("server") << QByteArray("revoke") << 1;
        QTest::newRow("token server down") << QStringLiteral("down") << QByteArray() << 2;
        QTest::newRow("token server unreachable") << QStringLiteral("unreachable") << QByteArray() << 2;
        QTest::newRow("plain http off loopback") << QStringLiteral("plain http elsewhere") << QByteArray() << 2;
    }

    void refresh()
    {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, command);
        QFETCH(int, outcome);
        const bool elsewhere = endpoint == QLatin1String("plain http elsewhere");
        // Only the namespace is sure to have no route to another network.
        if ((elsewhere || endpoint == QLatin1String("unreachable")) && !inPrivateNetwork())
            QSKIP("needs a network namespace (root)");
        AuthorizationServer server;
        QVERIFY(server.started());
        const std::optional<OAuthTokens> first = signIn(server);
        QVERIFY(first);
        if (!command.isEmpty())
            QVERIFY(server.command(command));

        OAuthClient client = server.client();
        // Something listens there, and would see a request if one were made.
        QTcpServer eavesdropper;
        if (endpoint == QLatin1String("down")) {
            client.tokenUrl.setPort(unusedLocalPort());
        } else if (endpoint == QLatin1String("unreachable")) {
            client.tokenUrl = QUrl(QStringLiteral("https://192.0.2.1/token"));
        } else if (elsewhere) {
            QVERIFY(eavesdropper.listen(QHostAddress(kElsewhere)));
            client.tokenUrl = QUrl(QStringLiteral("http://%1:%2/token").arg(kElsewhere).arg(eavesdropper.serverPort()));
        }
        OAuthRefresh refresh(client, first->refreshToken);
        QSignalSpy finished(&refresh, &OAuthRefresh::finished);
        QSignalSpy failed(&refresh, &OAuthRefresh::failed);
        refresh.start();
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() + failed.size() > 0, 15000);

        if (outcome == 0) {
            QCOMPARE(failed.size(), 0);
            const auto tokens = finished.first().first().value<OAuthTokens>();
            QVERIFY(!tokens.accessToken.isEmpty() && tokens.accessToken != first->accessToken);
            // No new one came: the one used stays.
            QCOMPARE(tokens.refreshToken, first->refreshToken);
            QVERIFY(server.waitFor("REFRESHED"));
            return;
        }
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toBool(), outcome == 1);
        const QString detail = failed.first().at(2).toString();
        QVERIFY(!detail.isEmpty());
        if (outcome == 1) {
            QCOMPARE(failed.first().at(1).toString(), QStringLiteral("invalid_grant"));
            QVERIFY2(detail.startsWith(QLatin1String("invalid_grant")), qPrintable(detail));
        }
        if (elsewhere) {
            QVERIFY2(detail.contains(QLatin1String("no usa https")), qPrintable(detail));
            QVERIFY(!eavesdropper.hasPendingConnections());
            QVERIFY(!eavesdropper.waitForNewConnection(0));
        }
    }
};

QTEST_GUILESS_MAIN(TestOAuthSignIn)
#include "tst_oauth_signin.moc"
