#pragma once

#include "ipwatch/MailSettings.h"
#include "platform/OAuthFlow.h"

#include <QString>

#include <optional>

// The providers whose accounts notices can sign in with, as data: where
// each one's authorization, token and submission servers are, which scopes
// it needs, and this program's client there. Every value can be overridden
// by a line of the settings file (after the lines of earlier versions), so
// that a user can bring a client of their own and tests can point
// everything at local servers.
struct AccountProvider {
    SignIn method = SignIn::Password;
    // As the user reads it: "Microsoft", "Google".
    QString name;
    // The submission server for the server field, "host:port": the user's
    // own for this provider when the settings file names one, else the
    // provider's.
    QString smtpServer;
    // The provider's own submission hosts: its token may go to these (any
    // port) and to smtpServer, and nowhere else.
    QStringList smtpHosts;
    OAuthClient client;
    // The provider refuses a sign-in of a client without its secret
    // (Google's desktop clients).
    bool needsClientSecret = false;
    // What the credential store files the account's refresh token under.
    QString storeKey;
    // One sentence: how to register a client of one's own, for when there
    // is no client id.
    QString registrationHint;

    bool hasClientId() const { return !client.clientId.trimmed().isEmpty(); }
    bool hasClientSecret() const { return !client.clientSecret.trimmed().isEmpty(); }
    // Whether a sign-in has what the provider asks of the client.
    bool readyToSignIn() const { return hasClientId() && (!needsClientSecret || hasClientSecret()); }
    // Whether the server field `server` names a server this provider's
    // token may go to (MailSettings::tokenMayGoTo).
    bool ownsServer(const QString& server) const;
    // Fills in settings' provider, tokenHosts and tokenServer.
    void describeTo(MailSettings* settings) const;
};

// The provider of an account method (not SignIn::Password): the built-in
// values, the client id the build was given, and the settings file's
// overrides. A settings file that cannot be read overrides nothing.
AccountProvider accountProvider(SignIn method);
// The same from the settings already loaded in EasyPrefs, without reading
// the file again.
AccountProvider loadedAccountProvider(SignIn method);

// The settings file's lines for signing in, all after those of earlier
// versions; a file without them signs in with the password.
namespace SignInKeys {
// "contrasenya", "microsoft" or "google".
QString method();
// Its value for a method.
QString methodValue(SignIn method);
// The address signed in to a provider, one line each
// ("cuentamicrosoftpref", "cuentagooglepref").
QString account(SignIn provider);
// The one address line of earlier versions: the account of the provider
// the choice names, read when that provider has no line of its own.
QString earlierAccount();
} // namespace SignInKeys

// The saved choice; SignIn::Password without one, or when the file cannot
// be read (the file's own problem is told where the mail settings are read).
SignIn savedSignInMethod();
// The same from the settings already loaded in EasyPrefs.
SignIn loadedSignInMethod();
// The address signed in to provider; empty without one.
QString savedAccount(SignIn provider);
// Saves a sign-in in one write: the choice of provider, its account's
// address and server (the server field), the other provider's address
// emptied (one account signs notices at a time), and the sender when
// given, keeping the file's other lines in their places. Throws as
// EasyPrefs does; nothing is written then.
void saveSignedIn(SignIn provider, const QString& account, const QString& server, const std::optional<QString>& sender);
// The sender field with its address replaced by address, a display name
// before it kept ("Casa <a@example.org>" → "Casa <address>").
QString senderWithAddress(const QString& sender, const QString& address);

// Empties every provider's address; the choice stays. Throws as EasyPrefs
// does.
void saveSignedOut();
