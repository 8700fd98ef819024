#include "prefs/AccountProviders.h"

#include "platform/Errors.h"
#include "prefs/EasyPrefs.h"

#ifndef LUNETRA_OAUTH_MICROSOFT_CLIENT_ID
#define LUNETRA_OAUTH_MICROSOFT_CLIENT_ID ""
#endif
#ifndef LUNETRA_OAUTH_GOOGLE_CLIENT_ID
#define LUNETRA_OAUTH_GOOGLE_CLIENT_ID ""
#endif
#ifndef LUNETRA_OAUTH_GOOGLE_CLIENT_SECRET
#define LUNETRA_OAUTH_GOOGLE_CLIENT_SECRET ""
#endif

namespace {

constexpr SignIn accounts[] = {SignIn::MicrosoftAccount, SignIn::GoogleAccount};

// Values never hold a line end, so one marks "no such line".
const QString absent = QStringLiteral("\n");

} // namespace

// The value names the method in the file; anything else is the password.
QString SignInKeys::methodValue(SignIn method)
{
    switch (method) {
    case SignIn::MicrosoftAccount:
        return QStringLiteral("microsoft");
    case SignIn::GoogleAccount:
        return QStringLiteral("google");
    case SignIn::Password:
        break;
    }
    return QStringLiteral("contrasenya");
}

namespace {

QString methodValue(SignIn method) { return SignInKeys::methodValue(method); }

AccountProvider builtIn(SignIn method)
{
    AccountProvider p;
    p.method = method;
    if (method == SignIn::GoogleAccount) {
        p.name = QStringLiteral("Google");
        p.smtpServer = QStringLiteral("smtp.gmail.com:465");
        p.smtpHosts = {QStringLiteral("smtp.gmail.com")};
        // Its token endpoint refuses a desktop client without its secret
        // (which, for such a client, Google says is no secret).
        p.needsClientSecret = true;
        p.client.authorizationUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        p.client.tokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        p.client.clientId = QStringLiteral(LUNETRA_OAUTH_GOOGLE_CLIENT_ID);
        p.client.clientSecret = QStringLiteral(LUNETRA_OAUTH_GOOGLE_CLIENT_SECRET);
        // Mail over SMTP needs the whole-mailbox scope; "openid email" only
        // tell which account signed in.
        p.client.scope = QStringLiteral("https://mail.google.com/ openid email");
        p.client.requiredScope = QStringLiteral("https://mail.google.com/");
        // Without these Google hands out no refresh token on a second
        // sign-in, and the session would end within the hour.
        p.client.authorizationParameters = {
            {QStringLiteral("access_type"), QStringLiteral("offline")},
            {QStringLiteral("prompt"), QStringLiteral("consent")},
        };
        p.registrationHint = QStringLiteral(
            "Para usar una cuenta de Google hace falta un cliente OAuth propio: créalo gratis en Google Cloud "
            "Console como «aplicación de escritorio» y escribe aquí su id. de cliente y su secreto («Ayuda…» "
            "explica los pasos).");
    } else {
        p.name = QStringLiteral("Microsoft");
        p.smtpServer = QStringLiteral("smtp.office365.com:587");
        // Microsoft 365's, and Outlook.com's own name.
        p.smtpHosts = {QStringLiteral("smtp.office365.com"), QStringLiteral("smtp-mail.outlook.com")};
        p.client.authorizationUrl
            = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
        p.client.tokenUrl = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
        p.client.clientId = QStringLiteral(LUNETRA_OAUTH_MICROSOFT_CLIENT_ID);
        p.client.scope = QStringLiteral("offline_access https://outlook.office.com/SMTP.Send openid email");
        p.client.requiredScope = QStringLiteral("https://outlook.office.com/SMTP.Send");
        // The redirect registered for a public client is http://localhost.
        p.client.redirectHost = QStringLiteral("localhost");
        p.client.authorizationParameters = {{QStringLiteral("prompt"), QStringLiteral("select_account")}};
        p.registrationHint = QStringLiteral(
            "Para usar una cuenta de Microsoft hace falta un cliente propio: regístralo gratis en Microsoft Entra "
            "como aplicación pública con la dirección de retorno http://localhost y escribe aquí su id. de cliente "
            "(«Ayuda…» explica los pasos).");
    }
    p.storeKey = QStringLiteral("sesion%1pref").arg(methodValue(method));
    return p;
}

} // namespace

QString SignInKeys::method() { return QStringLiteral("accesopref"); }
QString SignInKeys::account(SignIn provider) { return QStringLiteral("cuenta%1pref").arg(methodValue(provider)); }
QString SignInKeys::earlierAccount() { return QStringLiteral("cuentapref"); }

bool AccountProvider::ownsServer(const QString& server) const
{
    MailSettings settings;
    settings.signIn = method;
    describeTo(&settings);
    return settings.tokenMayGoTo(server);
}

void AccountProvider::describeTo(MailSettings* settings) const
{
    settings->provider = name;
    settings->tokenHosts = smtpHosts;
    settings->tokenServer = smtpServer;
}

AccountProvider loadedAccountProvider(SignIn method)
{
    AccountProvider p = builtIn(method);
    const QString name = methodValue(method);
    // A line that is there and not empty takes the built-in value's place.
    const auto override = [&](const QString& prefix, const auto& apply) {
        const QString value = EasyPrefs::GetPrefString(prefix + name + QStringLiteral("pref"), QString()).trimmed();
        if (!value.isEmpty())
            apply(value);
    };
    override(QStringLiteral("idcliente"), [&](const QString& v) { p.client.clientId = v; });
    override(QStringLiteral("secretocliente"), [&](const QString& v) { p.client.clientSecret = v; });
    override(QStringLiteral("autorizacion"), [&](const QString& v) { p.client.authorizationUrl = QUrl(v); });
    override(QStringLiteral("urltoken"), [&](const QString& v) { p.client.tokenUrl = QUrl(v); });
    override(QStringLiteral("smtp"), [&](const QString& v) { p.smtpServer = v; });
    return p;
}

AccountProvider accountProvider(SignIn method)
{
    try {
        EasyPrefs::InitPrefFile(QString());
    } catch (const RuntimeException&) {
        return builtIn(method);
    }
    return loadedAccountProvider(method);
}

SignIn loadedSignInMethod()
{
    const QString value = EasyPrefs::GetPrefString(SignInKeys::method(), QString()).trimmed();
    for (const SignIn method : accounts)
        if (value == methodValue(method))
            return method;
    return SignIn::Password;
}

namespace {

// Sets name to value when the file has such a line, and adds none.
void setIfPresent(const QString& name, const QString& value)
{
    if (EasyPrefs::GetPrefString(name, absent) != absent)
        EasyPrefs::SetPrefString(name, value);
}

} // namespace

SignIn savedSignInMethod()
{
    try {
        EasyPrefs::InitPrefFile(QString());
    } catch (const RuntimeException&) {
        return SignIn::Password;
    }
    return loadedSignInMethod();
}

QString savedAccount(SignIn provider)
{
    if (provider == SignIn::Password)
        return QString();
    try {
        EasyPrefs::InitPrefFile(QString());
    } catch (const RuntimeException&) {
        return QString();
    }
    const QString own = EasyPrefs::GetPrefString(SignInKeys::account(provider), absent);
    if (own != absent)
        return own.trimmed();
    // A file of the version before addresses were kept per provider.
    if (loadedSignInMethod() == provider)
        return EasyPrefs::GetPrefString(SignInKeys::earlierAccount(), QString()).trimmed();
    return QString();
}

void saveSignedIn(SignIn provider, const QString& account, const QString& server, const std::optional<QString>& sender)
{
    // Reloading first keeps the file's other lines, in their places.
    EasyPrefs::InitPrefFile(QString());
    EasyPrefs::SetPrefString(QStringLiteral("smtppref"), server.trimmed());
    if (sender)
        EasyPrefs::SetPrefString(QStringLiteral("remitentepref"), *sender);
    EasyPrefs::SetPrefString(SignInKeys::method(), methodValue(provider));
    // The line of earlier versions would name an account no longer signed in.
    setIfPresent(SignInKeys::earlierAccount(), QString());
    for (const SignIn other : accounts)
        if (other != provider)
            setIfPresent(SignInKeys::account(other), QString());
    EasyPrefs::SetPrefString(SignInKeys::account(provider), account.trimmed());
    EasyPrefs::WritePrefFile();
}

QString senderWithAddress(const QString& sender, const QString& address)
{
    const qsizetype open = sender.indexOf(u'<');
    const qsizetype close = sender.indexOf(u'>', open + 1);
    if (open < 0 || close < 0 || sender.left(open).trimmed().isEmpty())
        return address;
    return sender.left(open + 1) + address + sender.mid(close);
}

void saveSignedOut()
{
    EasyPrefs::InitPrefFile(QString());
    setIfPresent(SignInKeys::earlierAccount(), QString());
    for (const SignIn provider : accounts)
        setIfPresent(SignInKeys::account(provider), QString());
    EasyPrefs::WritePrefFile();
}
