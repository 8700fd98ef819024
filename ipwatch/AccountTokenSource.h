#pragma once

#include "ipwatch/MailSettings.h"

#include <QObject>
#include <QString>

#include <optional>

// Where the watch takes an account's access token when notices sign in with
// an account rather than a password. As with the password, what keeps the
// account (the desktop's credential store, the provider's token endpoint)
// is the business of the layers above.
class AccountTokenSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // How notices sign in, as the user chose it; SignIn::Password when
    // nothing was chosen (settings of earlier versions).
    virtual SignIn method() = 0;
    // The signed-in account's address; empty when nobody is signed in.
    virtual QString account() = 0;
    // A token good for a send now; nullopt while there is none at hand.
    // Asking may start a look-up or a renewal in the background, whose end
    // is reported by changed(), never from inside this call.
    virtual std::optional<QString> accessToken() = 0;
    // Why accessToken() is nullopt, in Spanish for the user; empty otherwise.
    virtual QString unknownReason() const = 0;
    // A token is on its way (a renewal under way): changed() follows, and
    // a notice waits for it rather than counting as not sent.
    virtual bool pending() const { return false; }
    // Only the user signing in again can give a token: nobody is signed in,
    // or the provider no longer takes the session.
    virtual bool needsSignIn() { return false; }
    // The mail server refused the token last given. A source that can
    // renew it may start that now (once, so that a server that refuses
    // every token is not asked again and again) and return true;
    // changed() then reports the new one.
    virtual bool accessTokenRefused() { return false; }
    // Fills in the chosen provider's name and where its token may go
    // (MailSettings::provider, tokenHosts, tokenServer). Left as they are,
    // the token may go nowhere.
    virtual void describeProvider(MailSettings* /*settings*/) { }

signals:
    // The choice, the account, the token or why there is none changed.
    void changed();
};
