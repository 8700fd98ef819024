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
class PasswordKeeper : public PasswordSource {
    Q_OBJECT
public:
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
    QString keptForThisRun() const;
    QString consequenceOfNoStore() const;
    void reportIfChanged();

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
