#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// What the store answered to one request.
struct CredentialAnswer {
    enum class Outcome {
        Found, // secret holds what is filed under the key
        NotStored, // the store holds nothing under the key
        Stored, // the secret was filed
        Removed, // nothing is filed under the key any more
        Locked, // the store stayed locked: its unlock prompt was cancelled or failed
        Unreachable, // no store on this session, or it refused the request
        NotAnswering, // the store did not answer in time; the request was abandoned
    };
    Outcome outcome = Outcome::Unreachable;
    QString secret;
    // The store's own words (in English) when it gave any; for the user's
    // bug reports, never the main message.
    QString detail;
};

// The desktop's secure store for secrets the program must keep (the SMTP
// password, an account's refresh token). Each secret is filed under a key of the program's own; the rest
// of the program never sees the store's own types.
//
// Requests never hold the calling thread for more than a short, fixed wait:
// a healthy store answers well within it, and then done runs before the call
// returns. Otherwise the request goes on in the background (a locked store
// shows its unlock prompt and waits for the user) and done runs later from the
// event loop. done runs exactly once per request, on the thread that owns the
// store, and never after the store is destroyed (which abandons its requests).
class CredentialStore : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const CredentialAnswer&)>;

    // Found, NotStored, Locked, Unreachable or NotAnswering. A locked store is
    // asked to unlock (unlockRequested is emitted while its prompt is up).
    virtual void lookup(const QString& key, Done done) = 0;

    // Files secret under key, replacing what was filed there; label is what the
    // user sees in the desktop's password manager. The empty secret is a secret
    // like any other. Stored, Locked, Unreachable or NotAnswering; on anything
    // but Stored nothing was changed.
    virtual void store(const QString& key, const QString& label, const QString& secret, Done done) = 0;

    // Removes whatever is filed under key, also what was filed there by
    // hand. Removed (also when nothing was filed), Locked, Unreachable or
    // NotAnswering.
    virtual void remove(const QString& key, Done done) = 0;

signals:
    // The store asks the user to unlock it; the request waits for the answer.
    void unlockRequested();
};

// The store of the platform the program runs on.
std::unique_ptr<CredentialStore> platformCredentialStore();
