#pragma once

#include "ipwatch/SettingsSources.h"
#include "platform/CredentialStore.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The one owner of the SMTP password for the whole run: what the desktop's
// credential store holds, the settings file's line of older versions, and a
// password typed while the store could not take it (kept in memory until
// the program quits, written nowhere). The watch asks it for the password a
// notice needs; the Preferences window shows it, and saves what the user
// typed through it.
//
// The store may be locked (its unlock prompt is up, or was cancelled),
// absent or not answering; until it answers the password is unknown, which
// is not the same as empty. A placeholder is never a password.
//
// The same rules keep any other secret of the program in the store (an
// account's refresh token): a keeper built with that secret's Secret
// holds it, under its own key and in its own words, with no settings-file
// line behind it.
class PasswordKeeper : public PasswordSource {
    Q_OBJECT
public:
    // What a keeper keeps: its key in the store, and the words that tell the
    // user about it, each a whole sentence unless said otherwise.
    struct Secret {
        QString key;
        // What the desktop's password manager shows for it.
        QString label;
        // Older versions kept it on the settings file's line named key.
        bool inSettingsFile = false;
        struct Words {
            QString reading; // the store has not answered yet
            QString waitingForUnlock; // its unlock prompt is up
            QString noneStored; // the store holds none, and neither does the file
            QString lockedNoMail; // follows a locked store's reason: no mail until...
            QString usingTyped; // without a store: what a typed one is used for
            QString usingEarlier; // without a store: the one it gave before goes on
            QString noneUntil; // without a store and without one: no mail until...
            QString keptForThisRun; // a typed one lives in memory only
            QString saveWhenAnswered; // what to do once the store answers
            QString saveWhenUnlocked; // what to do once it is unlocked
            QString notAccepted; // the store refused to take it
        } words;
    };
    // The SMTP password, under "contrasenyapref" as the settings file's line
    // of older versions was.
    static const Secret& smtpPassword();

    enum class State {
        Known, // from the store, from the settings file, or typed in this run
        Waiting, // the store has not answered yet, or its unlock prompt is up
        Locked, // the store stays locked: its unlock prompt was cancelled or failed
        Unreachable, // no store on this session, or it does not answer
        Missing, // the store answered and holds none, and the settings file has none
    };
    // Where the known password came from.
    enum class Source { None, Store, SettingsFile, Session };

    using StoreFactory = std::function<std::unique_ptr<CredentialStore>()>;

    // The platform's store, made on the first request: nothing of it is
    // loaded before a password is needed.
    explicit PasswordKeeper(QObject* parent = nullptr);
    explicit PasswordKeeper(StoreFactory makeStore, QObject* parent = nullptr);
    PasswordKeeper(Secret secret, StoreFactory makeStore, QObject* parent = nullptr);
    ~PasswordKeeper() override;

    // Asks the store now, whatever it answered before: a window opening,
    // the user saving. Does nothing while a request is under way. A locked
    // store shows its unlock prompt.
    void lookUp();

    std::optional<QString> known() const { return known_; }
    State state() const;
    Source source() const { return source_; }
    // The store answered its last request (the password may still be unknown).
    bool storeOpen() const { return storeState_ == StoreState::Open; }

    // The user saved `password` in the Preferences window; typed when they
    // typed it (rather than it being shown as it was). Writes it to the
    // store when the store can take it; otherwise keeps a typed one for this
    // run and says so through warning(). saveFinished follows a write.
    void save(const QString& password, bool typed);
    // Whether a save may empty the settings file's password line: only
    // while the store holds the password, or the file has no such line.
    bool mayClearPasswordLine(bool fileHasLine) const;

    // Removes what the store holds under the key, and forgets what is known
    // of it in this run. done (optional) says whether the store is left
    // holding none; when it could not be asked, the secret is still
    // forgotten for this run, and the store's item stays.
    void forget(std::function<void(bool removed)> done = {});

    // PasswordSource: the known password. While it is unknown, asks the
    // store again now and then (never re-opening an unlock prompt that the
    // user cancelled), so a store that comes up later is still found.
    std::optional<QString> password() override;
    QString unknownReason() const override;

signals:
    // Something the user should be told while settings are being edited.
    // detail is the store's own words, often in English; may be empty.
    void warning(const QString& text, const QString& detail);
    // A write to the store ended; stored is false when it refused (the user
    // has been told) and a typed password then lives in memory for this run.
    void saveFinished(bool stored);
    // The store asks the user to unlock it; the request waits for the answer.
    void unlockRequested();

private:
    enum class StoreState { NotAsked, Asking, WaitingForUnlock, Open, Locked, Unreachable };

    CredentialStore* store();
    void lookedUp(const CredentialAnswer& answer);
    void saved(const CredentialAnswer& answer, const QString& password);
    void setKnown(const QString& password, Source source);
    void readFileLine();
    void clearFileLine();
    QString keptForThisRun() const;
    QString consequenceOfNoStore() const;
    void reportIfChanged();

    Secret secret_;
    // How many times forget() was called: a look-up answers for the count it
    // was started at.
    int forgotten_ = 0;
    StoreFactory makeStore_;
    std::unique_ptr<CredentialStore> store_;
    StoreState storeState_ = StoreState::NotAsked;
    Source source_ = Source::None;
    std::optional<QString> known_;
    // Typed and saved while the store could not take it.
    std::optional<QString> session_;
    // The settings file's password line, as last read.
    std::optional<QString> filePassword_;
    QString unknownReason_;
    QElapsedTimer sinceAnswer_;
    // What was last reported through changed().
    std::optional<QString> reportedKnown_;
    QString reportedReason_;
    State reportedState_ = State::Waiting;
};
