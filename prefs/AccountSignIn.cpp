#include "prefs/AccountSignIn.h"

#include "platform/Errors.h"
#include "prefs/EasyPrefs.h"
#include "prefs/SavedMailSettings.h"
#include "smtp/MessageData.h"

namespace {

PasswordKeeper::Secret refreshTokenSecret(const AccountProvider& p)
{
    const QString account = QStringLiteral("la cuenta de %1").arg(p.name);
    return {
        p.storeKey,
        QStringLiteral("Lunetra: sesión de %1").arg(account),
        false,
        {
            QStringLiteral("Todavía se está leyendo la sesión de %1 del almacén seguro de contraseñas.").arg(account),
            QStringLiteral("El almacén seguro de contraseñas está bloqueado y espera a que lo desbloquees para dar "
                           "la sesión de %1.")
                .arg(account),
            QStringLiteral("No hay ninguna sesión iniciada con %1: inicia sesión en Edición → Preferencias.")
                .arg(account),
            QStringLiteral("No se enviará correo hasta que lo desbloquees y vuelvas a abrir Preferencias, o vuelvas a "
                           "iniciar sesión."),
            QStringLiteral("Se usa la sesión iniciada en Preferencias, solo mientras el programa siga abierto."),
            QStringLiteral("Se usa la sesión que dio antes, mientras el programa siga abierto."),
            QStringLiteral("No se enviará correo hasta que vuelvas a iniciar sesión."),
            QStringLiteral("La sesión iniciada se usará mientras el programa siga abierto, pero no se ha guardado en "
                           "ningún sitio: al volver a abrirlo habrá que iniciar sesión otra vez."),
            QStringLiteral("Vuelve a iniciar sesión cuando esté desbloqueado."),
            QStringLiteral("Desbloquéalo y vuelve a iniciar sesión."),
            QStringLiteral("El almacén seguro de contraseñas no ha aceptado la sesión de %1.").arg(account),
        },
    };
}

constexpr SignIn accounts[] = {SignIn::MicrosoftAccount, SignIn::GoogleAccount};

// A line of the saved settings; empty when the file cannot be read. The
// sender's built-in example counts as empty.
QString savedLine(const QString& key)
{
    try {
        EasyPrefs::InitPrefFile(QString());
    } catch (const RuntimeException&) {
        return QString();
    }
    return SavedMailSettings::withoutExample(key, EasyPrefs::GetPrefString(key, QString()));
}
QString savedServer() { return savedLine(QStringLiteral("smtppref")); }
QString savedSender() { return savedLine(QStringLiteral("remitentepref")); }

// What the provider's refusal of a renewal means for the user: what
// happened and, besides signing in again (which whoever shows it adds),
// what to do. error is the provider's code (RFC 6749 section 5.2, and
// those Microsoft's identity platform adds).
QString refusalReason(const AccountProvider& p, const QString& error, const QString& detail)
{
    const QString& name = p.name;
    if (error == QLatin1String("invalid_grant")) {
        QString why = QStringLiteral("se retiró el acceso, caducó o cambió la contraseña");
        // Google ends the sessions of a client whose consent screen is in
        // "Testing" after seven days.
        if (p.method == SignIn::GoogleAccount)
            why += QStringLiteral("; si el cliente de Google está en modo de prueba, la sesión dura siete días");
        return QStringLiteral("La cuenta de %1 ya no acepta la sesión de Lunetra (%2).").arg(name, why);
    }
    if (error == QLatin1String("interaction_required"))
        return QStringLiteral("%1 pide una comprobación que solo puedes hacer tú en su página (por ejemplo, la "
                              "verificación en dos pasos, o una regla de acceso de tu organización).")
            .arg(name);
    if (error == QLatin1String("login_required"))
        return QStringLiteral("%1 pide que vuelvas a escribir tu contraseña en su página.").arg(name);
    if (error == QLatin1String("consent_required"))
        return QStringLiteral("%1 pide que vuelvas a dar permiso a Lunetra; en una organización puede hacer falta "
                              "que lo apruebe un administrador.")
            .arg(name);
    if (error == QLatin1String("invalid_client"))
        return QStringLiteral("%1 ya no reconoce el cliente con el que se inició sesión (se borró, o cambió su "
                              "secreto): comprueba %2 en Edición → Preferencias.")
            .arg(name,
                p.needsClientSecret ? QStringLiteral("«Id. de cliente propio» y «Secreto de cliente»")
                                    : QStringLiteral("«Id. de cliente propio»"));
    if (error == QLatin1String("unauthorized_client"))
        return QStringLiteral("%1 no deja a este cliente renovar la sesión: comprueba que está registrado como "
                              "aplicación pública o de escritorio.")
            .arg(name);
    if (error == QLatin1String("invalid_scope"))
        return QStringLiteral("%1 ya no concede a Lunetra el permiso para enviar correo (%2): al volver a iniciar "
                              "sesión, déjalo marcado.")
            .arg(name, p.client.requiredScope);
    return QStringLiteral("%1 rechazó la sesión de Lunetra (%2).").arg(name, detail);
}

} // namespace

AccountSignIn::AccountSignIn(UrlOpener openBrowser, QObject* parent)
    : AccountSignIn(std::move(openBrowser), [] { return platformCredentialStore(); }, parent)
{
}

AccountSignIn::AccountSignIn(UrlOpener openBrowser, StoreFactory makeStore, QObject* parent)
    : AccountTokenSource(parent)
    , openBrowser_(std::move(openBrowser))
    , makeStore_(std::move(makeStore))
    , clock_([] { return QDateTime::currentDateTimeUtc(); })
{
}

AccountSignIn::~AccountSignIn() = default;

void AccountSignIn::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

PasswordKeeper* AccountSignIn::keeper(SignIn provider)
{
    std::unique_ptr<PasswordKeeper>& keeper = keepers_[provider];
    if (!keeper) {
        // The store is made on the keeper's first request: nothing of it is
        // loaded while notices sign in with the password.
        keeper = std::make_unique<PasswordKeeper>(refreshTokenSecret(accountProvider(provider)), makeStore_);
        connect(keeper.get(), &PasswordKeeper::changed, this, &AccountSignIn::reportIfChanged);
        connect(keeper.get(), &PasswordKeeper::warning, this, &AccountSignIn::warning);
    }
    return keeper.get();
}

SignIn AccountSignIn::method() { return savedSignInMethod(); }

QString AccountSignIn::account() { return savedAccount(method()); }

void AccountSignIn::describeProvider(MailSettings* settings)
{
    if (const SignIn chosen = method(); chosen != SignIn::Password)
        accountProvider(chosen).describeTo(settings);
}

void AccountSignIn::retryNow()
{
    if (refused_ != method())
        lastFailure_ = QDateTime();
}

bool AccountSignIn::start(SignIn provider, const QString& loginHint, const QString& server)
{
    if (signIn_ || provider == SignIn::Password)
        return false;
    const AccountProvider p = accountProvider(provider);
    OAuthClient client = p.client;
    if (!loginHint.trimmed().isEmpty())
        client.authorizationParameters.append({QStringLiteral("login_hint"), loginHint.trimmed()});
    signIn_ = new OAuthSignIn(client, openBrowser_, this);
    // Once it has ended, the next start() may begin another at once.
    const auto ended = [this] {
        signIn_->deleteLater();
        signIn_ = nullptr;
    };
    connect(
        signIn_, &OAuthSignIn::finished, this, [this, ended, provider, loginHint, server](const OAuthTokens& tokens) {
            ended();
            signedIn(provider, loginHint.trimmed(), server, tokens);
        });
    connect(signIn_, &OAuthSignIn::failed, this, [this, ended](const QString& message) {
        ended();
        emit signInFinished(false, message);
    });
    if (!p.readyToSignIn()) {
        QMetaObject::invokeMethod(
            signIn_, [this, hint = p.registrationHint] { emit signIn_->failed(hint); }, Qt::QueuedConnection);
        return true;
    }
    // The store is asked now, so that it has answered (or shown its unlock
    // prompt) by the time the browser comes back.
    keeper(provider)->lookUp();
    signIn_->start();
    return true;
}

void AccountSignIn::cancel()
{
    if (signIn_)
        signIn_->cancel();
}

void AccountSignIn::signedIn(SignIn provider, const QString& hint, const QString& server, const OAuthTokens& tokens)
{
    const AccountProvider p = accountProvider(provider);
    // The ID token names the account; a provider that sent none leaves the
    // address the user gave.
    const QString account = tokens.account.isEmpty() ? hint : tokens.account;
    if (account.isEmpty()) {
        emit signInFinished(false,
            QStringLiteral("Se ha cancelado el inicio de sesión: %1 no dijo con qué cuenta se inició; escribe su "
                           "dirección como usuario y vuelve a intentarlo.")
                .arg(p.name));
        return;
    }
    // The account and its server are saved together: notices never pair
    // one provider's token with another's server, nor with a server the
    // user chose for the password.
    QString useServer = p.smtpServer;
    if (p.ownsServer(server))
        useServer = server.trimmed();
    else if (const QString saved = savedServer(); p.ownsServer(saved))
        useServer = saved.trimmed();
    // Providers let an account send only as itself (Microsoft answers
    // SendAsDenied): a sender nobody chose, or the account signed in
    // before, becomes this one, or the notice that waits would be refused.
    std::optional<QString> sender;
    const QString senderNow = smtp::envelopeAddress(savedSender()).mid(1).chopped(1);
    bool senderWasAccount = false;
    for (const SignIn any : accounts)
        senderWasAccount = senderWasAccount || senderNow.compare(savedAccount(any), Qt::CaseInsensitive) == 0;
    if (senderNow.isEmpty() || senderWasAccount)
        sender = senderWithAddress(savedSender(), account);
    try {
        saveSignedIn(provider, account, useServer, sender);
    } catch (const RuntimeException& error) {
        emit signInFinished(false,
            QStringLiteral("Se ha cancelado el inicio de sesión: no se pudo guardar el archivo de ajustes (%1).")
                .arg(error.message()));
        return;
    }
    // One account signs notices at a time.
    for (const SignIn other : accounts)
        if (other != provider)
            keeper(other)->forget();
    refused_.reset();
    lastFailure_ = QDateTime();
    droppedRefused_ = false;
    reason_.clear();
    keeper(provider)->save(tokens.refreshToken, true);
    takeAccessToken(provider, tokens);
    emit signInFinished(true,
        QStringLiteral("Sesión iniciada con la cuenta %1 de %2.").arg(account, p.name)
            + (sender && senderNow.compare(account, Qt::CaseInsensitive) != 0
                    ? QStringLiteral(" Los avisos saldrán desde esa dirección («Remitente»).")
                    : QString()));
    reportIfChanged();
}

void AccountSignIn::signOut()
{
    cancel();
    for (const SignIn provider : accounts)
        keeper(provider)->forget();
    access_.reset();
    refused_.reset();
    lastFailure_ = QDateTime();
    try {
        saveSignedOut();
    } catch (const RuntimeException&) {
        // Without its token the address signs nothing; it goes at the next save.
    }
    reportIfChanged();
}

std::optional<QString> AccountSignIn::accessToken()
{
    const SignIn provider = method();
    const auto answer = [this](std::optional<QString> token, const QString& reason) {
        reason_ = token ? QString() : reason;
        // Reported now: changed() is for what happens later, never for the
        // answer the caller is about to read.
        reported_ = snapshot();
        return token;
    };
    if (provider == SignIn::Password)
        return answer(std::nullopt, QString());
    const AccountProvider p = accountProvider(provider);
    if (refused_ == provider)
        return answer(std::nullopt, reason_);
    if (access_ && accessFor_ == provider && clock_().secsTo(accessEnds_) > renewWithinSecs)
        return answer(access_, QString());
    // Running out by itself, the token may be dropped once more if refused.
    if (access_ && accessFor_ == provider)
        droppedRefused_ = false;
    if (renewal_)
        return answer(std::nullopt, QStringLiteral("Se está renovando el acceso con la cuenta de %1.").arg(p.name));
    if (lastFailure_.isValid() && lastFailure_.secsTo(clock_()) < retryAfterSecs)
        return answer(std::nullopt, reason_);
    PasswordKeeper* k = keeper(provider);
    const std::optional<QString> refreshToken = k->password();
    if (!refreshToken)
        return answer(std::nullopt, k->unknownReason());
    startRenewal(provider, *refreshToken);
    return answer(std::nullopt, QStringLiteral("Se está renovando el acceso con la cuenta de %1.").arg(p.name));
}

bool AccountSignIn::accessTokenRefused()
{
    if (droppedRefused_ || !access_ || accessFor_ != method())
        return false;
    droppedRefused_ = true;
    access_.reset();
    // Asking starts the renewal, whose end changed() reports.
    (void)accessToken();
    return renewal_ != nullptr;
}

bool AccountSignIn::needsSignIn()
{
    const SignIn provider = method();
    if (provider == SignIn::Password)
        return false;
    if (refused_ == provider || account().isEmpty())
        return true;
    const auto found = keepers_.find(provider);
    return found != keepers_.end() && found->second->state() == PasswordKeeper::State::Missing;
}

void AccountSignIn::startRenewal(SignIn provider, const QString& refreshToken)
{
    renewal_ = new OAuthRefresh(accountProvider(provider).client, refreshToken, this);
    renewal_->setTimeout(renewalTimeoutMs_);
    const auto ended = [this] {
        renewal_->deleteLater();
        renewal_ = nullptr;
    };
    connect(renewal_, &OAuthRefresh::finished, this, [this, ended, provider, refreshToken](const OAuthTokens& tokens) {
        ended();
        renewed(provider, refreshToken, tokens);
    });
    connect(renewal_, &OAuthRefresh::failed, this,
        [this, ended, provider](bool refused, const QString& error, const QString& detail) {
            ended();
            renewalFailed(provider, refused, error, detail);
        });
    renewal_->start();
}

void AccountSignIn::renewed(SignIn provider, const QString& usedToken, const OAuthTokens& tokens)
{
    lastFailure_ = QDateTime();
    reason_.clear();
    // Some providers hand out a new refresh token with each renewal and
    // soon stop taking the old one.
    if (tokens.refreshToken != usedToken && keeper(provider)->known() == usedToken)
        keeper(provider)->save(tokens.refreshToken, true);
    takeAccessToken(provider, tokens);
    reportIfChanged();
}

void AccountSignIn::renewalFailed(SignIn provider, bool refused, const QString& error, const QString& detail)
{
    const AccountProvider p = accountProvider(provider);
    const QString name = p.name;
    if (!refused) {
        lastFailure_ = clock_();
        reason_ = QStringLiteral("No se pudo renovar el acceso con la cuenta de %1 (%2); se volverá a intentar.")
                      .arg(name, detail);
        reportIfChanged();
        return;
    }
    // Nothing more is tried with this session: the store lets it go, and
    // notices wait for a new sign-in.
    refused_ = provider;
    if (accessFor_ == provider)
        access_.reset();
    // The reason alone: whoever words a notice that waits for it adds where
    // to sign in, and would say it twice.
    reason_ = refusalReason(p, error, detail);
    keeper(provider)->forget();
    reportIfChanged();
}

void AccountSignIn::takeAccessToken(SignIn provider, const OAuthTokens& tokens)
{
    access_ = tokens.accessToken;
    accessFor_ = provider;
    // The lifetime the provider gave, counted on this object's clock.
    accessEnds_ = clock_().addSecs(QDateTime::currentDateTimeUtc().secsTo(tokens.expiresAt));
}

AccountSignIn::Reported AccountSignIn::snapshot()
{
    Reported now;
    now.method = method();
    now.account = account();
    now.token = access_ && accessFor_ == now.method;
    now.renewing = renewal_ != nullptr;
    if (now.method != SignIn::Password) {
        const auto found = keepers_.find(now.method);
        now.renewable = found != keepers_.end() && found->second->known().has_value();
    }
    now.reason = reason_;
    return now;
}

void AccountSignIn::reportIfChanged()
{
    const Reported now = snapshot();
    if (now == reported_)
        return;
    reported_ = now;
    emit changed();
}
