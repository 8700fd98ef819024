#include "platform/OAuthFlow.h"

#include "platform/LoopbackRedirect.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// How long a token request may take before it counts as failed.
constexpr int tokenRequestTimeoutMs = 30000;
// What an access token is taken to last when the provider does not say
// (RFC 6749 section 5.1 makes expires_in only recommended).
constexpr qint64 assumedLifetimeSecs = 3600;

using Parameters = QMultiMap<QString, QVariant>;

// RFC 3986 section 2.3: the unreserved characters, which no layer below
// encodes differently.
QByteArray randomUnreserved(int length)
{
    static const QByteArray alphabet
        = QByteArrayLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    QByteArray out(length, Qt::Uninitialized);
    for (char& c : out)
        c = alphabet.at(int(QRandomGenerator::system()->bounded(quint32(alphabet.size()))));
    return out;
}

// Every value goes percent-encoded: Qt 6.4 encodes some of the values it
// sets and not others, and leaves "+" as it is, which a form-encoded body
// reads as a space (a refresh token or a login hint can hold one).
QVariant encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

void addClient(Parameters* p, const OAuthClient& client)
{
    p->insert(QStringLiteral("client_id"), encoded(client.clientId));
    if (!client.clientSecret.isEmpty())
        p->insert(QStringLiteral("client_secret"), encoded(client.clientSecret));
}

// The address in the ID token's claims. The token came straight from the
// provider's token endpoint, which is what vouches for it (OpenID Connect
// Core section 3.1.3.7, item 6), and it only names the account.
QString accountFromIdToken(const QString& idToken)
{
    const QStringList parts = idToken.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QString();
    const QJsonObject claims
        = QJsonDocument::fromJson(QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding))
              .object();
    for (const char* claim : {"email", "preferred_username", "upn"}) {
        const QString value = claims.value(QLatin1String(claim)).toString().trimmed();
        if (value.contains(QLatin1Char('@')))
            return value;
    }
    return QString();
}

OAuthTokens tokensFrom(const QVariantMap& values)
{
    OAuthTokens tokens;
    tokens.accessToken = values.value(QStringLiteral("access_token")).toString();
    tokens.refreshToken = values.value(QStringLiteral("refresh_token")).toString();
    bool ok = false;
    qint64 lifetime = values.value(QStringLiteral("expires_in")).toLongLong(&ok);
    if (!ok || lifetime <= 0)
        lifetime = assumedLifetimeSecs;
    tokens.expiresAt = QDateTime::currentDateTimeUtc().addSecs(lifetime);
    tokens.account = accountFromIdToken(values.value(QStringLiteral("id_token")).toString());
    tokens.scope = values.value(QStringLiteral("scope")).toString();
    return tokens;
}

// Why tokens the provider handed out for client cannot be used, in Spanish
// words that can follow a colon; empty when they can.
QString unusableTokens(const OAuthTokens& tokens, const OAuthClient& client)
{
    if (!usableAccessToken(tokens.accessToken))
        return QStringLiteral("el acceso que entregó el proveedor lleva caracteres que no puede llevar, y no se "
                              "puede usar.");
    if (!grantsScope(tokens.scope, client.requiredScope))
        return QStringLiteral("no se concedió el permiso %1. Vuelve a iniciar sesión y, en la página del "
                              "proveedor, deja marcado ese permiso.")
            .arg(client.requiredScope);
    return QString();
}

QString providerWords(const QString& error, const QString& description, const QString& problem)
{
    if (error.isEmpty())
        return problem;
    return description.isEmpty() ? error.left(100) : error.left(100) + QStringLiteral(": ") + description.left(200);
}

QNetworkAccessManager* newNetwork(QObject* parent)
{
    auto* network = new QNetworkAccessManager(parent);
    network->setTransferTimeout(tokenRequestTimeoutMs);
    return network;
}

} // namespace

QByteArray pkceVerifier() { return randomUnreserved(64); }

bool grantsScope(const QString& granted, const QString& required)
{
    if (required.isEmpty() || granted.trimmed().isEmpty())
        return true;
    const QStringList scopes = granted.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return scopes.contains(required, Qt::CaseInsensitive);
}

bool usableAccessToken(const QString& token)
{
    if (token.isEmpty())
        return false;
    return std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

bool refusalNeedsUser(const QString& error)
{
    // RFC 6749 section 4.1.2.1 names these two for the provider's own
    // trouble; providers answer them from the token endpoint too.
    return !error.isEmpty() && error != QLatin1String("temporarily_unavailable")
        && error != QLatin1String("server_error");
}

QByteArray pkceChallenge(const QByteArray& verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool usableEndpoint(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

OAuthSignIn::OAuthSignIn(OAuthClient client, UrlOpener openBrowser, QObject* parent)
    : QObject(parent)
    , client_(std::move(client))
    , openBrowser_(std::move(openBrowser))
    , network_(newNetwork(this))
{
    qRegisterMetaType<OAuthTokens>();
    timer_.setSingleShot(true);
    timer_.setInterval(defaultTimeoutMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("Se ha cancelado el inicio de sesión: no llegó ninguna respuesta del navegador en %1 "
                            "minutos.")
                 .arg(qMax(1, timer_.interval() / 60000)));
    });
}

OAuthSignIn::~OAuthSignIn() = default;

void OAuthSignIn::start()
{
    if (running_)
        return;
    running_ = true;
    const auto failLater = [this](const QString& message) {
        QMetaObject::invokeMethod(this, [this, message] { fail(message); }, Qt::QueuedConnection);
    };
    for (const QUrl& endpoint : {client_.authorizationUrl, client_.tokenUrl}) {
        if (!usableEndpoint(endpoint))
            return failLater(QStringLiteral("No se puede iniciar sesión: la dirección %1 del proveedor no usa https, "
                                            "y el acceso a la cuenta no viaja sin cifrar.")
                                 .arg(endpoint.toString()));
    }
    const QString state = QString::fromLatin1(randomUnreserved(32));
    redirect_ = new LoopbackRedirect(client_.redirectHost, state, this);
    if (!redirect_->listen())
        return failLater(QStringLiteral("No se puede iniciar sesión: no se pudo preparar la recepción de la respuesta "
                                        "del navegador (%1).")
                             .arg(redirect_->errorString()));
    verifier_ = pkceVerifier();

    flow_ = new QOAuth2AuthorizationCodeFlow(network_, this);
    flow_->setAuthorizationUrl(client_.authorizationUrl);
    flow_->setAccessTokenUrl(client_.tokenUrl);
    flow_->setClientIdentifier(client_.clientId);
    flow_->setScope(client_.scope);
    // Qt's own state is 8 random bytes in Base64, whose "+" and "/" do not
    // always come back from a provider as they went.
    flow_->setState(state);
    flow_->setReplyHandler(redirect_);
    // Qt 6.4 knows no PKCE: its parameters are added here, and every other
    // parameter is set here too, encoded once and only once.
    flow_->setModifyParametersFunction([this, state](QAbstractOAuth::Stage stage, Parameters* p) {
        const QString redirectUri = redirect_->callback();
        p->clear();
        switch (stage) {
        case QAbstractOAuth::Stage::RequestingAuthorization:
            p->insert(QStringLiteral("response_type"), QStringLiteral("code"));
            p->insert(QStringLiteral("client_id"), encoded(client_.clientId));
            p->insert(QStringLiteral("redirect_uri"), encoded(redirectUri));
            p->insert(QStringLiteral("scope"), encoded(client_.scope));
            p->insert(QStringLiteral("state"), state);
            p->insert(QStringLiteral("code_challenge"), QString::fromLatin1(pkceChallenge(verifier_)));
            p->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            for (const auto& [name, value] : std::as_const(client_.authorizationParameters))
                p->insert(name, encoded(value));
            break;
        case QAbstractOAuth::Stage::RequestingAccessToken:
            p->insert(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
            p->insert(QStringLiteral("code"), encoded(redirect_->code()));
            p->insert(QStringLiteral("redirect_uri"), encoded(redirectUri));
            p->insert(QStringLiteral("code_verifier"), QString::fromLatin1(verifier_));
            addClient(p, client_);
            break;
        case QAbstractOAuth::Stage::RequestingTemporaryCredentials:
        case QAbstractOAuth::Stage::RefreshingAccessToken:
            break;
        }
    });

    connect(redirect_, &LoopbackRedirect::rejected, this, &OAuthSignIn::fail);
    connect(redirect_, &QAbstractOAuthReplyHandler::tokensReceived, this, [this](const QVariantMap& values) {
        if (!running_)
            return;
        const OAuthTokens tokens = tokensFrom(values);
        // A refresh token is what makes the sign-in last beyond the hour.
        if (tokens.refreshToken.isEmpty())
            return fail(QStringLiteral("Se ha cancelado el inicio de sesión: el proveedor no entregó un permiso "
                                       "duradero (refresh token) para esta aplicación."));
        // A consent page where the user may untick a permission still
        // hands out tokens: a session without the one needed would only
        // be refused later, by a server that cannot say why.
        if (const QString problem = unusableTokens(tokens, client_); !problem.isEmpty())
            return fail(QStringLiteral("Se ha cancelado el inicio de sesión: ") + problem);
        end();
        emit finished(tokens);
    });
    connect(redirect_, &TokenReplyHandler::tokenRequestFailed, this,
        [this](const QString& error, const QString& description, const QString& problem) {
            fail(error.isEmpty() ? QStringLiteral("Se ha cancelado el inicio de sesión: no se pudo obtener el acceso "
                                                  "del proveedor (%1).")
                                       .arg(problem)
                                 : QStringLiteral("Se ha cancelado el inicio de sesión: el proveedor no entregó el "
                                                  "acceso (%1).")
                                       .arg(providerWords(error, description, problem)));
        });
    connect(flow_, &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl& url) {
        // From the event loop: start() returns before anything is reported.
        QMetaObject::invokeMethod(
            this,
            [this, url] {
                if (running_ && !openBrowser_(url))
                    fail(QStringLiteral("No se pudo abrir el navegador para iniciar sesión."));
            },
            Qt::QueuedConnection);
    });
    timer_.start();
    flow_->grant();
}

void OAuthSignIn::cancel()
{
    if (running_)
        fail(QStringLiteral("Se ha cancelado el inicio de sesión."));
}

void OAuthSignIn::fail(const QString& message)
{
    if (!running_)
        return;
    end();
    // A token request under way is dropped: nothing it brings is kept.
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>())
        reply->abort();
    emit failed(message);
}

void OAuthSignIn::end()
{
    running_ = false;
    timer_.stop();
    if (redirect_)
        redirect_->close();
}

OAuthRefresh::OAuthRefresh(OAuthClient client, QString refreshToken, QObject* parent)
    : QObject(parent)
    , client_(std::move(client))
    , refreshToken_(std::move(refreshToken))
    , network_(newNetwork(this))
{
    qRegisterMetaType<OAuthTokens>();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this,
        [this] { fail(false, QString(), QStringLiteral("sin respuesta en %1 s").arg(qMax(1, timeoutMs_ / 1000))); });
}

OAuthRefresh::~OAuthRefresh() = default;

void OAuthRefresh::fail(bool refused, const QString& error, const QString& detail)
{
    if (done_)
        return;
    done_ = true;
    timer_.stop();
    // Whatever the request still brings is not waited for.
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>())
        reply->abort();
    emit failed(refused, error, detail);
}

void OAuthRefresh::start()
{
    if (flow_ || done_)
        return;
    if (!usableEndpoint(client_.tokenUrl) || refreshToken_.isEmpty()) {
        done_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit failed(false, QString(),
                    QStringLiteral("la dirección %1 del proveedor no usa https").arg(client_.tokenUrl.toString()));
            },
            Qt::QueuedConnection);
        return;
    }
    replies_ = new TokenReplyHandler(this);
    flow_ = new QOAuth2AuthorizationCodeFlow(network_, this);
    flow_->setAccessTokenUrl(client_.tokenUrl);
    flow_->setClientIdentifier(client_.clientId);
    flow_->setReplyHandler(replies_);
    flow_->setRefreshToken(refreshToken_);
    // RFC 6749 section 6, with the same encoding rule as the sign-in.
    flow_->setModifyParametersFunction([this](QAbstractOAuth::Stage stage, Parameters* p) {
        if (stage != QAbstractOAuth::Stage::RefreshingAccessToken)
            return;
        p->clear();
        p->insert(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
        p->insert(QStringLiteral("refresh_token"), encoded(refreshToken_));
        if (!client_.scope.isEmpty())
            p->insert(QStringLiteral("scope"), encoded(client_.scope));
        addClient(p, client_);
    });
    connect(replies_, &QAbstractOAuthReplyHandler::tokensReceived, this, [this](const QVariantMap& values) {
        if (done_)
            return;
        OAuthTokens tokens = tokensFrom(values);
        // Granted without the permission the session was for: as if the
        // provider had refused that scope (RFC 6749 section 5.2).
        if (!grantsScope(tokens.scope, client_.requiredScope))
            return fail(true, QStringLiteral("invalid_scope"),
                QStringLiteral("no se concedió el permiso %1").arg(client_.requiredScope));
        // The provider's own fault: the next one may be good.
        if (!usableAccessToken(tokens.accessToken))
            return fail(false, QString(), QStringLiteral("el acceso entregado lleva caracteres que no puede llevar"));
        done_ = true;
        timer_.stop();
        if (tokens.refreshToken.isEmpty())
            tokens.refreshToken = refreshToken_;
        emit finished(tokens);
    });
    connect(replies_, &TokenReplyHandler::tokenRequestFailed, this,
        [this](const QString& error, const QString& description, const QString& problem) {
            fail(refusalNeedsUser(error), error.left(100), providerWords(error, description, problem));
        });
    timer_.start(timeoutMs_);
    flow_->refreshAccessToken();
}
