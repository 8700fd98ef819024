#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How a message signs in to the server: with the user name and password,
// or with an account at a provider through OAuth 2.0 (XOAUTH2).
enum class SignIn { Password, MicrosoftAccount, GoogleAccount };

// The mail settings a message is sent with: the saved ones for a notice, a
// window's fields for a test. A plain value: whoever holds one holds a copy.
struct MailSettings {
    QString server;
    // With an account, the account's address.
    QString username;
    // What proves the user to the server: the password, or with an account
    // the account's access token. nullopt while it cannot be had (a locked
    // or unreachable credential store, a token still being renewed):
    // unknown, which is not the same as empty.
    std::optional<QString> password;
    SignIn signIn = SignIn::Password;
    QString sender;
    QString subject;
    QString recipient;
    QString copyRecipient;
    // False while the server, the sender or the recipient is still empty
    // (a built-in example counts as empty): nobody chose where the notice
    // would go, or whom it comes from.
    bool setUp = true;
    // Why the password (or the access token) is unknown, in words for the
    // user; empty otherwise.
    QString passwordProblem;
    // With an account: the token is being renewed and is reported when it
    // comes (nothing is wrong yet); or only signing in again can give one.
    bool credentialPending = false;
    bool signInNeeded = false;
    // Why the saved settings could not be read, in words for the user;
    // empty when they were.
    QString unreadable;
    // With an account: its provider, as the user reads it ("Microsoft"),
    // and where its token may go. A token goes only to a server of the
    // provider that issued it: one of the provider's own submission hosts
    // (any port), or its server as the Preferences window fills it in
    // (that host and port), which is the user's own for that provider when
    // the settings file names one.
    QString provider;
    QStringList tokenHosts;
    QString tokenServer;

    // The recipient and the copy recipient, trimmed, the empty ones left out.
    QStringList recipients() const;
    // The same as "recipient, copy recipient".
    QString recipientsText() const;
    // Whether an account's token may be sent to the server field `server`
    // names (see tokenHosts and tokenServer). Never for the password.
    bool tokenMayGoTo(const QString& server) const;
};
