#pragma once

// The sign-in's counterparts for tests: the local authorization server
// (oauth_test_server.py) and a stand-in for the user's browser.

#include "TestSupport.h"

#include "platform/OAuthFlow.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QUrlQuery>

inline const QString oauthTestClientId = QStringLiteral("lunetra-test-client");

// Inside the test's own network namespace only: an address of "another
// machine" that the test can connect from, put on the loopback interface.
inline const QString kElsewhere = QStringLiteral("198.51.100.7");

inline bool inPrivateNetwork() { return qEnvironmentVariable("LUNETRA_PRIVATE_NETWORK") == QLatin1String("1"); }

// Puts kElsewhere on the namespace's loopback interface; true outside a
// namespace, where the rows that need it skip.
inline bool addElsewhereAddress()
{
    if (!inPrivateNetwork())
        return true;
    QProcess ip;
    ip.start(QStringLiteral("ip"),
        {QStringLiteral("addr"), QStringLiteral("add"), kElsewhere + QStringLiteral("/32"), QStringLiteral("dev"),
            QStringLiteral("lo")});
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// The authorization server, with the log of what it printed.
class AuthorizationServer {
public:
    explicit AuthorizationServer(const QStringList& extra = {})
        : server_(QStringLiteral("oauth_test_server.py"),
            QStringList{QStringLiteral("--client-id"), oauthTestClientId} + extra)
    {
    }
    bool started() const { return server_.started(); }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.port()).arg(path));
    }
    OAuthClient client() const
    {
        OAuthClient c;
        c.authorizationUrl = url(QStringLiteral("authorize"));
        c.tokenUrl = url(QStringLiteral("token"));
        c.clientId = oauthTestClientId;
        c.scope = QStringLiteral("https://mail.google.com/");
        return c;
    }
    // Sends one of the server's stdin commands ("mode deny", "hold"...) and
    // waits until the server has taken it.
    bool command(const QByteArray& line)
    {
        server_.process().write(line + '\n');
        return waitFor("OK " + line);
    }
    // Waits until the server has printed text; false when it did not in time.
    bool waitFor(const QByteArray& text, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!log().contains(text)) {
            if (deadline.hasExpired())
                return false;
            server_.process().waitForReadyRead(50);
        }
        return true;
    }
    // The same, with this process's events running meanwhile: for what the
    // program under test must do first (send its token request).
    bool waitWhileRunning(const QByteArray& text, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
    }
    // Everything the server printed after its port.
    QByteArray log()
    {
        log_ += server_.readOutput();
        return log_;
    }

private:
    HelperServer server_;
    QByteArray log_;
};

// Does with the sign-in page what a browser does: asks for it, and follows
// the provider's redirect back to the loopback listener. It can also be a
// browser that never comes back, or one whose request was altered on the
// way (its PKCE challenge replaced).
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // Follow: at once; Later: when the test calls go(); NeverReturn: never.
    enum class Behaviour { Follow, Later, NeverReturn, AlterChallenge };

    explicit BrowserStandIn(Behaviour behaviour = Behaviour::Follow)
        : behaviour_(behaviour)
    {
    }

    UrlOpener opener()
    {
        return [this](const QUrl& url) {
            opened.append(url);
            if (behaviour_ == Behaviour::Follow || behaviour_ == Behaviour::AlterChallenge)
                go();
            return true;
        };
    }

    // Asks for the page last opened and follows its redirects.
    void go()
    {
        const QUrl url = opened.last();
        QUrl asked = url;
        if (behaviour_ == Behaviour::AlterChallenge) {
            QUrlQuery query(url);
            query.removeQueryItem(QStringLiteral("code_challenge"));
            query.addQueryItem(QStringLiteral("code_challenge"),
                QString::fromLatin1(pkceChallenge(QByteArrayLiteral("someone-else-s-verifier-of-43-characters-xx"))));
            asked.setQuery(query);
        }
        QNetworkRequest request(asked);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = network_.get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->isOpen())
                page = QString::fromUtf8(reply->readAll());
            emit pageShown();
        });
    }

    // The loopback listener the redirect points at, from the page opened.
    QUrl redirectUri() const
    {
        return opened.isEmpty()
            ? QUrl()
            : QUrl(QUrlQuery(opened.last()).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    }
    QString state() const
    {
        return opened.isEmpty() ? QString()
                                : QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    }

    QList<QUrl> opened;
    int status = 0;
    QString page;

signals:
    // The last page of the redirects has arrived (or failed to).
    void pageShown();

private:
    Behaviour behaviour_;
    QNetworkAccessManager network_;
};

// Another program on this machine (or, from another source address, another
// machine) asking for a page: curl, with the event loop running meanwhile
// so that a listener in this very process can answer.
struct CurlResult {
    int exitCode = -1; // curl's: 0, 7 (connection refused), 52 (no answer), 56 (reset)...
    QByteArray answer;
};

inline CurlResult curlGet(const QUrl& url, const QString& sourceAddress = QString())
{
    QStringList args{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10")};
    if (!sourceAddress.isEmpty())
        args << QStringLiteral("--interface") << sourceAddress;
    QProcess curl;
    curl.start(QStringLiteral("curl"), args << url.toString(QUrl::FullyEncoded));
    QSignalSpy ended(&curl, &QProcess::finished);
    if (!ended.wait(20000) || curl.exitStatus() != QProcess::NormalExit)
        return {};
    return {curl.exitCode(), curl.readAllStandardOutput() + curl.readAllStandardError()};
}

// What a browser sends for a redirect that carries this query.
inline QByteArray redirectRequest(const QString& query)
{
    return "GET /?" + query.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}
