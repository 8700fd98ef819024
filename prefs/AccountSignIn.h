#pragma once

#include "ipwatch/AccountTokenSource.h"
#include "platform/OAuthFlow.h"
#include "prefs/AccountProviders.h"
#include "prefs/PasswordKeeper.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The one owner of signing in with an account, for the whole run: the
// choice between the password and an account, who is signed in, the
// sign-in in the browser, and the account's tokens. The refresh token
// lives in the desktop's credential store under the provider's own key,
// kept by the same rules as the password (a PasswordKeeper of its own);
// the access token lives in memory only and is renewed before a send when
// it is about to run out. Neither is ever written to the settings file, the
// history or any log.
//
// The watch asks it for the token a notice needs; the Preferences window
// shows the choice and who is signed in, and starts a sign-in or a sign-out.
class AccountSignIn : public AccountTokenSource {
    Q_OBJECT
public:
    using StoreFactory = PasswordKeeper::StoreFactory;
    // An access token with less than this left is renewed before a send,
    // so that it cannot run out in the middle of one.
    static constexpr qint64 renewWithinSecs = 5 * 60;
    // After a renewal that failed for a reason that may pass (the network,
    // the provider's own trouble), the next try waits this long.
    static constexpr qint64 retryAfterSecs = 60;

    // openBrowser opens the provider's sign-in page (the desktop's browser
    // in the program, a stand-in in tests).
    explicit AccountSignIn(UrlOpener openBrowser, QObject* parent = nullptr);
    AccountSignIn(UrlOpener openBrowser, StoreFactory makeStore, QObject* parent = nullptr);
    ~AccountSignIn() override;

    // The provider behind an account method: its name, its submission
    // server, whether the program has a client id for it and, when not, how
    // to register one.
    static AccountProvider provider(SignIn method) { return accountProvider(method); }

    // The settings file was saved by someone else (the window's "Guardar",
    // which saves the choice with the other settings in one write): emits
    // changed() for what that changed.
    void settingsSaved() { reportIfChanged(); }

    // Starts signing in to an account of provider in the browser; loginHint
    // (the address the user typed, or empty) is offered to the provider.
    // Returns false, and does nothing, while a sign-in is under way.
    // Otherwise it ends in one signInFinished(), never from inside this
    // call. A sign-in that succeeds saves, in one write, the choice, the
    // account's address and the provider's server: `server` (the server
    // field) when the provider's token may go there, else the saved one
    // when it may, else the provider's own; it signs out of the other
    // provider and files the refresh token in the store. One that fails
    // changes nothing anywhere.
    bool start(SignIn provider, const QString& loginHint = QString(), const QString& server = QString());
    bool signingIn() const { return signIn_ != nullptr; }
    // Ends the sign-in under way (signInFinished follows, not signed in).
    void cancel();
    // Forgets the signed-in account: its refresh token leaves the store, its
    // access token memory, its address the settings file. The method stays.
    void signOut();

    // AccountTokenSource. account() is the saved address of the chosen
    // provider, also while the provider no longer takes its session
    // (unknownReason() then says so).
    SignIn method() override;
    QString account() override;
    // The address signed in to provider, whichever is chosen; empty when
    // nobody is.
    QString accountOf(SignIn provider) const { return savedAccount(provider); }
    void describeProvider(MailSettings* settings) override;
    std::optional<QString> accessToken() override;
    QString unknownReason() const override { return reason_; }
    bool pending() const override { return renewal_ != nullptr; }
    bool needsSignIn() override;
    bool accessTokenRefused() override;

    // The user asked for a send now ("Enviar prueba"): a renewal that failed
    // for a reason that may pass is tried again at the next ask, without
    // waiting out retryAfterSecs. A session the provider refused stays so.
    void retryNow();

    // Where "now" comes from (UTC); the system clock unless a test moves it.
    void setClock(std::function<QDateTime()> clock);
    // How long a renewal may take (OAuthRefresh's bound unless a test
    // shortens it).
    void setRenewalTimeout(int milliseconds) { renewalTimeoutMs_ = milliseconds; }
    int renewalTimeout() const { return renewalTimeoutMs_; }

signals:
    // A sign-in started by start() has ended; message says how, in a
    // Spanish sentence (who is signed in, or why nobody is).
    void signInFinished(bool signedIn, const QString& message);
    // Something the user should be told about the credential store while
    // the settings are being edited (PasswordKeeper::warning).
    void warning(const QString& text, const QString& detail);

private:
    PasswordKeeper* keeper(SignIn provider);
    void signedIn(SignIn provider, const QString& hint, const QString& server, const OAuthTokens& tokens);
    void startRenewal(SignIn provider, const QString& refreshToken);
    void renewed(SignIn provider, const QString& usedToken, const OAuthTokens& tokens);
    void renewalFailed(SignIn provider, bool refused, const QString& error, const QString& detail);
    void takeAccessToken(SignIn provider, const OAuthTokens& tokens);
    void reportIfChanged();

    UrlOpener openBrowser_;
    StoreFactory makeStore_;
    std::function<QDateTime()> clock_;
    std::map<SignIn, std::unique_ptr<PasswordKeeper>> keepers_;
    QPointer<OAuthSignIn> signIn_;
    QPointer<OAuthRefresh> renewal_;
    int renewalTimeoutMs_ = OAuthRefresh::defaultTimeoutMs;

    // The access token, the provider it is for, and when it runs out.
    std::optional<QString> access_;
    SignIn accessFor_ = SignIn::Password;
    QDateTime accessEnds_;
    // The provider that refused its session in this run, until a new
    // sign-in to it.
    std::optional<SignIn> refused_;
    QDateTime lastFailure_;
    // A token the mail server refused was dropped for a renewal; again only
    // after a new sign-in, or once a token has run out by itself.
    bool droppedRefused_ = false;
    QString reason_;

    // What changed() last reported.
    struct Reported {
        SignIn method = SignIn::Password;
        QString account;
        bool token = false;
        // A renewal's end is news even when it brings what was there
        // before: whoever asked while it ran is waiting for it.
        bool renewing = false;
        bool renewable = false;
        QString reason;
        bool operator==(const Reported&) const = default;
    };
    Reported snapshot();
    Reported reported_;
};
