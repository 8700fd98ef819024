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

// The value names the method in the file; anything else is the password.
QString methodValue(SignIn method)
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

AccountProvider builtIn(SignIn method)
{
    AccountProvider p;
    p.method = method;
    if (method == SignIn::GoogleAccount) {
        p.name = QStringLiteral("Google");
        p.smtpServer = QStringLiteral("smtp.gmail.com:465");
        p.client.authorizationUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        p.client.tokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        p.client.clientId = QStringLiteral(LUNETRA_OAUTH_GOOGLE_CLIENT_ID);
        p.client.clientSecret = QStringLiteral(LUNETRA_OAUTH_GOOGLE_CLIENT_SECRET);
        // Mail over SMTP needs the whole-mailbox scope; "openid email" only
        // tell which account signed in.
        p.client.scope = QStringLiteral("https://mail.google.com/ openid email");
        // Without these Google hands out no refresh token on a second
        // sign-in, and the session would end within the hour.
        p.client.authorizationParameters = {
            {QStringLiteral("access_type"), QStringLiteral("offline")},
            {QStringLiteral("prompt"), QStringLiteral("consent")},
        };
        p.registrationHint = QStringLiteral(
            "Para usar una cuenta de Google hace falta un cliente OAuth propio: créalo gratis en Google Cloud "
            "Console como «aplicación de escritorio», escribe su id. de cliente en «Id. de cliente propio» y su "
            "secreto en la línea secretoclientegooglepref del archivo de ajustes (el README explica los pasos).");
    } else {
        p.name = QStringLiteral("Microsoft");
        p.smtpServer = QStringLiteral("smtp.office365.com:587");
        p.client.authorizationUrl
            = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
        p.client.tokenUrl = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
        p.client.clientId = QStringLiteral(LUNETRA_OAUTH_MICROSOFT_CLIENT_ID);
        p.client.scope = QStringLiteral("offline_access https://outlook.office.com/SMTP.Send openid email");
        // The redirect registered for a public client is http://localhost.
        p.client.redirectHost = QStringLiteral("localhost");
        p.client.authorizationParameters = {{QStringLiteral("prompt"), QStringLiteral("select_account")}};
        p.registrationHint = QStringLiteral(
            "Para usar una cuenta de Microsoft hace falta un cliente propio: regístralo gratis en Microsoft Entra "
            "como aplicación pública con la dirección de retorno http://localhost y escribe su id. de cliente en "
            "«Id. de cliente propio» (el README explica los pasos).");
    }
    p.storeKey = QStringLiteral("sesion%1pref").arg(methodValue(method));
    return p;
}

} // namespace

QString SignInKeys::method() { return QStringLiteral("accesopref"); }
QString SignInKeys::account() { return QStringLiteral("cuentapref"); }

AccountProvider accountProvider(SignIn method)
{
    AccountProvider p = builtIn(method);
    const QString name = methodValue(method);
    try {
        EasyPrefs::InitPrefFile(QString());
    } catch (const RuntimeException&) {
        return p;
    }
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

SignIn savedSignInMethod()
{
    QString value;
    try {
        EasyPrefs::InitPrefFile(QString());
        value = EasyPrefs::GetPrefString(SignInKeys::method(), QString()).trimmed();
    } catch (const RuntimeException&) {
        return SignIn::Password;
    }
    for (const SignIn method : {SignIn::MicrosoftAccount, SignIn::GoogleAccount})
        if (value == methodValue(method))
            return method;
    return SignIn::Password;
}

QString savedAccount()
{
    try {
        EasyPrefs::InitPrefFile(QString());
        return EasyPrefs::GetPrefString(SignInKeys::account(), QString()).trimmed();
    } catch (const RuntimeException&) {
        return QString();
    }
}

void saveSignIn(SignIn method, const std::optional<QString>& account)
{
    // Reloading first keeps the file's other lines, in their places.
    EasyPrefs::InitPrefFile(QString());
    EasyPrefs::SetPrefString(SignInKeys::method(), methodValue(method));
    if (account)
        EasyPrefs::SetPrefString(SignInKeys::account(), account->trimmed());
    EasyPrefs::WritePrefFile();
}
