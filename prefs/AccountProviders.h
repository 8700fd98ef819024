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
    // The submission server for the server field, "host:port".
    QString smtpServer;
    OAuthClient client;
    // What the credential store files the account's refresh token under.
    QString storeKey;
    // One sentence: how to register a client of one's own, for when there
    // is no client id.
    QString registrationHint;

    bool hasClientId() const { return !client.clientId.trimmed().isEmpty(); }
};

// The provider of an account method (not SignIn::Password): the built-in
// values, the client id the build was given, and the settings file's
// overrides. A settings file that cannot be read overrides nothing.
AccountProvider accountProvider(SignIn method);

// The settings file's lines for signing in, all after those of earlier
// versions; a file without them signs in with the password.
namespace SignInKeys {
// "contrasenya", "microsoft" or "google".
QString method();
// The signed-in account's address.
QString account();
} // namespace SignInKeys

// The saved choice; SignIn::Password without one, or when the file cannot
// be read (the file's own problem is told where the mail settings are read).
SignIn savedSignInMethod();
// The saved account's address; empty without one.
QString savedAccount();
// Saves the choice, and the account's address unless nullopt (empty: nobody
// is signed in), keeping the file's other lines in their places. Throws as
// EasyPrefs does.
void saveSignIn(SignIn method, const std::optional<QString>& account);
