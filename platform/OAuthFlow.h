#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class LoopbackRedirect;
class QNetworkAccessManager;
class QOAuth2AuthorizationCodeFlow;
class TokenReplyHandler;

// OAuth 2.0 for a program on the user's desktop (RFC 8252): the
// authorization code in the user's browser, with PKCE, and the refresh of an
// access token. Knows no provider: who to ask and for what is data.

// RFC 7636 section 4.1: a code verifier of 64 characters of the unreserved
// set, from the system's cryptographic random source.
QByteArray pkceVerifier();
// Section 4.2, S256: base64url(SHA-256(verifier)), without padding.
QByteArray pkceChallenge(const QByteArray& verifier);

// A client registered with a provider, and where the provider listens.
struct OAuthClient {
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QString clientId;
    // Empty for a public client. Some providers give a desktop client a
    // "secret" that is no secret and still ask for it.
    QString clientSecret;
    // Space-separated, as the provider defines its scopes.
    QString scope;
    // How the redirect names this machine: "127.0.0.1" (RFC 8252 section
    // 7.3), or "localhost" where the provider registers only that.
    QString redirectHost = QStringLiteral("127.0.0.1");
    // More parameters of the authorization request ("prompt", "login_hint"...).
    QList<QPair<QString, QString>> authorizationParameters;
    // The scope the tokens are wanted for. A provider may let the user
    // untick it on its consent page and still hand out tokens: tokens
    // granted without it are refused. Empty: any grant will do.
    QString requiredScope;
};

// Whether the provider's answer grants `required`: the space-separated
// scopes it says it granted, or, when it says nothing, those requested
// (RFC 6749 section 5.1: "scope" is left out only when it is the one
// asked for). Scope names are compared without letter case.
bool grantsScope(const QString& granted, const QString& required);

// Whether token can be sent as an access token as it stands: visible ASCII
// only (RFC 6750 section 2.1 allows less still), so that nothing in it can
// end a protocol line or pass for a separator.
bool usableAccessToken(const QString& token);

// Whether a provider's refusal of a refresh (RFC 6749 section 5.2, and the
// codes providers add) needs the user: signing in again, granting a
// permission, fixing the client's registration. Only the provider's own
// trouble (temporarily_unavailable, server_error) may pass by itself.
bool refusalNeedsUser(const QString& error);

// Whether tokens may be sent to url: over https, or over http to this very
// machine (a provider's stand-in in tests), where they cross no network.
bool usableEndpoint(const QUrl& url);

struct OAuthTokens {
    QString accessToken;
    // Empty when the provider sent none: a refresh then keeps the one it used.
    QString refreshToken;
    // When the access token stops working, in UTC.
    QDateTime expiresAt;
    // The signed-in account's address, from the ID token the provider sent
    // with the tokens (OpenID Connect); empty when it sent none.
    QString account;
    // The scopes the provider says it granted; empty when it did not say.
    QString scope;
};

// Opens a page in the user's browser; false when it could not.
using UrlOpener = std::function<bool(const QUrl&)>;

// One sign-in: the authorization request goes to the browser through the
// opener, the redirect comes back to a loopback listener of its own, and the
// code is exchanged for tokens with the PKCE verifier. Ends in exactly one
// finished() or failed(), never from inside start().
class OAuthSignIn : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 5 * 60 * 1000;

    OAuthSignIn(OAuthClient client, UrlOpener openBrowser, QObject* parent = nullptr);
    ~OAuthSignIn() override;

    // How long the browser has to come back before the sign-in ends.
    void setTimeout(int milliseconds) { timer_.setInterval(milliseconds); }
    void start();
    // Ends the sign-in under way with failed(); nothing after it.
    void cancel();
    bool running() const { return running_; }

signals:
    void finished(const OAuthTokens& tokens);
    // Why the sign-in ended without tokens, in a Spanish sentence.
    void failed(const QString& message);

private:
    void fail(const QString& message);
    void end();

    OAuthClient client_;
    UrlOpener openBrowser_;
    QNetworkAccessManager* network_;
    QOAuth2AuthorizationCodeFlow* flow_ = nullptr;
    LoopbackRedirect* redirect_ = nullptr;
    QByteArray verifier_;
    QTimer timer_;
    bool running_ = false;
};

// One refresh of an access token. Ends in exactly one finished() or
// failed(), never from inside start(), and within its bound: a token server
// that keeps the request waiting, even one that trickles an answer, ends it
// as a failure that may pass.
class OAuthRefresh : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 30000;

    OAuthRefresh(OAuthClient client, QString refreshToken, QObject* parent = nullptr);
    ~OAuthRefresh() override;

    // How long the whole request may take; before start().
    void setTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    void start();

signals:
    void finished(const OAuthTokens& tokens);
    // refused: only the user can mend it (refusalNeedsUser(): the session
    // was taken back or needs the user at the provider, the client is no
    // longer registered, the mail permission is no longer granted);
    // otherwise it may work later. error is the provider's code
    // ("invalid_grant"...), empty when there was none (the network, an
    // answer without one); detail is the provider's words or the network's,
    // in short.
    void failed(bool refused, const QString& error, const QString& detail);

private:
    void fail(bool refused, const QString& error, const QString& detail);

    OAuthClient client_;
    QString refreshToken_;
    QNetworkAccessManager* network_;
    QOAuth2AuthorizationCodeFlow* flow_ = nullptr;
    TokenReplyHandler* replies_ = nullptr;
    QTimer timer_;
    int timeoutMs_ = defaultTimeoutMs;
    bool done_ = false;
};

Q_DECLARE_METATYPE(OAuthTokens)
