/*
 * Keeps one secret in memory and settles which of three origins it comes from: an asynchronous
 * credential store, a line of the settings file, or what the user typed. lookUp() starts a request
 * that lookedUp() answers, and save() starts a write that saved() answers. storeState_ records how
 * the store stands and source_ where known_ came from; a typed value outranks whatever a look-up
 * brings. Changes to them are followed by reportIfChanged(), which signals only a visible
 * difference.
 */
#include "prefs/PasswordKeeper.h"

#include "platform/Errors.h"
#include "prefs/EasyPrefs.h"
#include "prefs/SavedMailSettings.h"

namespace {

// How long an answer stands before password() asks the store again: often
// enough to find a store that came up late, seldom enough never to flood it.
constexpr qint64 askAgainAfterMs = 60000;

} // namespace

const PasswordKeeper::Secret& PasswordKeeper::smtpPassword()
{
    // The texts fill Secret::Words by position, so a field added or moved in the header needs the
    // same change here, or users get the wrong sentence.
    static const Secret password{
        SavedMailSettings::passwordKey(),
        QStringLiteral("Lunetra: contraseña del servidor SMTP"),
        true,
        {
            QStringLiteral("Todavía se está leyendo la contraseña del almacén seguro de contraseñas."),
            QStringLiteral("El almacén seguro de contraseñas está bloqueado y espera a que lo desbloquees "
                           "para dar la contraseña."),
            QStringLiteral("No hay ninguna contraseña guardada: escríbela en Preferencias y pulsa «Guardar»."),
            QStringLiteral("No se enviará correo hasta que lo desbloquees y vuelvas a abrir Preferencias, o "
                           "escribas aquí la contraseña."),
            QStringLiteral("Se usa la contraseña escrita en Preferencias, solo mientras el programa siga abierto."),
            QStringLiteral("Se usa la contraseña que dio antes, mientras el programa siga abierto."),
            QStringLiteral("No se enviará correo hasta que escribas aquí la contraseña."),
            QStringLiteral("La contraseña escrita se usará mientras el programa siga abierto, pero no se ha guardado "
                           "en ningún sitio (tampoco en el archivo de ajustes, donde quedaría a la vista)."),
            QStringLiteral("Pulsa «Guardar» otra vez cuando esté desbloqueado."),
            QStringLiteral("Desbloquéalo y pulsa «Guardar» otra vez."),
            QStringLiteral("El almacén seguro de contraseñas no ha aceptado la contraseña."),
        },
    };
    return password;
}

// The factory is only stored here; store() calls it on the first request.
PasswordKeeper::PasswordKeeper(QObject* parent)
    : PasswordKeeper([] { return platformCredentialStore(); }, parent)
{
}

PasswordKeeper::PasswordKeeper(StoreFactory makeStore, QObject* parent)
    : PasswordKeeper(smtpPassword(), std::move(makeStore), parent)
{
}

PasswordKeeper::PasswordKeeper(Secret secret, StoreFactory makeStore, QObject* parent)
    : PasswordSource(parent)
    , secret_(std::move(secret))
    , makeStore_(std::move(makeStore))
{
}

PasswordKeeper::~PasswordKeeper() = default;

CredentialStore* PasswordKeeper::store()
{
    if (!store_) {
        store_ = makeStore_();
        connect(store_.get(), &CredentialStore::unlockRequested, this, [this] {
            // A prompt matters only while a look-up is pending. One raised during a write or a
            // removal from the Open state is neither recorded nor passed on.
            if (storeState_ != StoreState::Asking)
                return;
            storeState_ = StoreState::WaitingForUnlock;
            emit unlockRequested();
            reportIfChanged();
        });
    }
    return store_.get();
}

PasswordKeeper::State PasswordKeeper::state() const
{
    // A known password hides the store's condition: with a typed one and a locked store the result
    // is Known, not Locked.
    if (known_)
        return State::Known;
    switch (storeState_) {
    case StoreState::NotAsked:
    case StoreState::Asking:
    case StoreState::WaitingForUnlock:
        return State::Waiting;
    case StoreState::Open:
        return State::Missing;
    case StoreState::Locked:
        return State::Locked;
    case StoreState::Unreachable:
        break;
    }
    return State::Unreachable;
}

QString PasswordKeeper::unknownReason() const
{
    if (known_)
        return QString();
    // While a request is pending, unknownReason_ still holds the text of the previous answer, so
    // the waiting states take their words from secret_ instead.
    switch (storeState_) {
    case StoreState::NotAsked:
    case StoreState::Asking:
        return secret_.words.reading;
    case StoreState::WaitingForUnlock:
        return secret_.words.waitingForUnlock;
    case StoreState::Open:
    case StoreState::Locked:
    case StoreState::Unreachable:
        break;
    }
    return unknownReason_;
}

void PasswordKeeper::readFileLine()
{
    // For such a secret filePassword_ stays unset, which turns off the fallbacks to the file in
    // lookedUp().
    if (!secret_.inSettingsFile)
        return;
    try {
        filePassword_ = SavedMailSettings::load().passwordLine;
    } catch (const RuntimeException&) {
        // The file's own problem is told where the settings are read.
        filePassword_.reset();
    }
}

void PasswordKeeper::lookUp()
{
    if (storeState_ == StoreState::Asking || storeState_ == StoreState::WaitingForUnlock)
        return;
    // A password typed earlier in this run is newer than anything stored.
    if (session_ && source_ == Source::None)
        setKnown(*session_, Source::Session);
    // Read before asking, because lookedUp() falls back on this value when the store has nothing
    // or is absent.
    readFileLine();
    // Set before the request goes out: the unlockRequested handler acts only in Asking, and an
    // answer given inside the call would otherwise have its state overwritten.
    storeState_ = StoreState::Asking;
    reportIfChanged();
    store()->lookup(secret_.key, [this, generation = forgotten_](const CredentialAnswer& answer) {
        // An answer to a look-up started before forget() may still hold
        // what was forgotten since.
        CredentialAnswer current = answer;
        // For example, a look-up started at count 0 that is answered after one forget() compares 0
        // with 1, and a found secret is then treated as not stored.
        if (generation != forgotten_ && current.outcome == CredentialAnswer::Outcome::Found)
            current = {CredentialAnswer::Outcome::NotStored, {}, {}};
        lookedUp(current);
    });
}

// Never waits for the store. When a look-up is started here, the result is still empty unless the
// answer came within the call; a later one is announced through changed().
std::optional<QString> PasswordKeeper::password()
{
    if (known_)
        return known_;
    bool askAgain = false;
    switch (storeState_) {
    case StoreState::NotAsked:
        askAgain = true;
        break;
    case StoreState::Open:
    case StoreState::Unreachable:
        // With an answer at second 0, a call at second 45 returns at once and one at second 61
        // asks again. Validity is tested first because a timer never started has no elapsed time
        // to compare.
        askAgain = !sinceAnswer_.isValid() || sinceAnswer_.hasExpired(askAgainAfterMs);
        break;
    case StoreState::Asking:
    case StoreState::WaitingForUnlock:
    case StoreState::Locked:
        // A cancelled unlock prompt is the user's answer until they act.
        break;
    }
    if (askAgain)
        lookUp();
    return known_;
}

void PasswordKeeper::lookedUp(const CredentialAnswer& answer)
{
    // Failures restart the clock too, so an absent store is not asked on every call to password().
    sinceAnswer_.start();
    // A password typed in this run is never replaced by an older one.
    const bool mayReplace = source_ != Source::Session;
    const bool fileHasOne = filePassword_ && !filePassword_->isEmpty();
    using Outcome = CredentialAnswer::Outcome;
    switch (answer.outcome) {
    case Outcome::Found:
        storeState_ = StoreState::Open;
        if (mayReplace)
            setKnown(answer.secret, Source::Store);
        break;
    // Whatever the answer says besides a found secret, an unlocked store with nothing to give ends
    // here, and the settings file gets its turn.
    case Outcome::NotStored:
    case Outcome::Stored:
    case Outcome::Removed:
        storeState_ = StoreState::Open;
        if (!mayReplace)
            break;
        if (fileHasOne) {
            // Marking the origin as the file lets the next save() move this password into the
            // store even if the user did not retype it.
            setKnown(*filePassword_, Source::SettingsFile);
        } else {
            // Nothing stored anywhere: the password is unknown, and no
            // login is tried with an empty or made-up one.
            known_.reset();
            source_ = Source::None;
            unknownReason_ = secret_.words.noneStored;
        }
        break;
    // known_ is left alone, so a password obtained earlier stays in use, and the file's line is
    // not used as a fallback. The warning is only for when there is no password at all. An empty
    // detail is taken as a cancelled prompt, other text as a failed unlock.
    case Outcome::Locked:
        storeState_ = StoreState::Locked;
        unknownReason_ = answer.detail.isEmpty()
            ? QStringLiteral("El almacén seguro de contraseñas sigue bloqueado: se canceló su petición de desbloqueo.")
            : QStringLiteral("El almacén seguro de contraseñas sigue bloqueado: no se pudo desbloquear.");
        if (!known_)
            emit warning(unknownReason_ + QLatin1Char('\n') + secret_.words.lockedNoMail, answer.detail);
        break;
    case Outcome::Unreachable:
    case Outcome::NotAnswering:
        storeState_ = StoreState::Unreachable;
        unknownReason_ = answer.outcome == Outcome::NotAnswering
            ? QStringLiteral("El almacén seguro de contraseñas del escritorio no responde.")
            : QStringLiteral("No hay ningún almacén seguro de contraseñas disponible en esta sesión.");
        // Without a store the settings file is the only place an older
        // password can be; an empty line there is no password.
        if (mayReplace && !known_ && fileHasOne)
            setKnown(*filePassword_, Source::SettingsFile);
        // Built after the fallback above, since consequenceOfNoStore() words its sentence by
        // source_: a password just taken from the file must be described as such.
        emit warning(unknownReason_ + QLatin1Char('\n') + consequenceOfNoStore(), answer.detail);
        break;
    }
    reportIfChanged();
}

QString PasswordKeeper::consequenceOfNoStore() const
{
    if (source_ == Source::Session)
        return secret_.words.usingTyped;
    if (source_ == Source::SettingsFile)
        return QStringLiteral("Se usa la contraseña del archivo de ajustes: revísala antes de que se envíe correo.");
    if (source_ == Source::Store)
        return secret_.words.usingEarlier;
    return secret_.words.noneUntil;
}

QString PasswordKeeper::keptForThisRun() const
{
    // Say where a password really is, and which one a later start will use.
    if (filePassword_ && !filePassword_->isEmpty())
        return QStringLiteral(
            "La contraseña escrita se usará mientras el programa siga abierto, pero no se ha guardado en el almacén "
            "seguro. El archivo de ajustes aún guarda una contraseña anterior, a la vista: es la que se usará al "
            "volver a abrir el programa si el almacén sigue sin estar disponible.");
    return secret_.words.keptForThisRun;
}

// Sets both together so that source_ keeps describing known_. The caller does the reporting.
void PasswordKeeper::setKnown(const QString& password, Source source)
{
    known_ = password;
    source_ = source;
}

// With the store open, a password that came from the file and still has its line there gives
// false; once saved() has marked it as the store's, the same call gives true. A store that is not
// open gives false in every case.
bool PasswordKeeper::mayClearPasswordLine(bool fileHasLine) const
{
    // Before the store holds it, the line may be the password's only copy.
    return storeOpen() && (source_ == Source::Store || !fileHasLine);
}

void PasswordKeeper::save(const QString& password, bool typed)
{
    // Only a value the user typed, or one the store does not hold yet, may
    // take the store's place; an unknown password is never written anywhere.
    const bool writeStore = storeOpen() && (typed || (source_ != Source::Store && source_ != Source::None));
    // Refreshed first because keptForThisRun() chooses its warning by whether the file still holds
    // a password.
    readFileLine();
    if (typed) {
        // Adopted before the store answers, so the new password is usable at once and a look-up
        // still under way cannot replace it.
        session_ = password;
        setKnown(password, Source::Session);
        reportIfChanged();
    }
    if (writeStore) {
        // The callback carries its own copy of the password, because known_ may have changed by
        // the time the answer arrives.
        store()->store(secret_.key, secret_.label, password,
            [this, password](const CredentialAnswer& answer) { saved(answer, password); });
        return;
    }
    if (!typed)
        return;
    switch (storeState_) {
    // No write is queued for later: when the pending look-up ends, the typed value stays in memory
    // but is not stored, so the user is told to save again.
    case StoreState::NotAsked:
    case StoreState::Asking:
    case StoreState::WaitingForUnlock:
        emit warning(QStringLiteral("El almacén seguro de contraseñas todavía no ha respondido (puede estar "
                                    "esperando a que lo desbloquees).\n")
                + keptForThisRun() + QLatin1Char('\n') + secret_.words.saveWhenAnswered,
            QString());
        break;
    case StoreState::Locked:
        emit warning(QStringLiteral("El almacén seguro de contraseñas está bloqueado.\n") + keptForThisRun()
                + QLatin1Char('\n') + secret_.words.saveWhenUnlocked,
            QString());
        // Ask again: the user who saves wants the store open.
        lookUp();
        break;
    case StoreState::Unreachable:
        emit warning(unknownReason_ + QLatin1Char('\n') + keptForThisRun(), QString());
        break;
    case StoreState::Open:
        break;
    }
}

void PasswordKeeper::saved(const CredentialAnswer& answer, const QString& password)
{
    using Outcome = CredentialAnswer::Outcome;
    const bool stored = answer.outcome == Outcome::Stored;
    if (stored) {
        // If "a" is saved and "b" typed before the answer, the answer for "a" finds "b" in known_
        // and does not mark it as stored. After forget(), the empty known_ matches nothing either.
        if (known_ == password)
            source_ = Source::Store;
        session_.reset();
        // Now that the store holds it, an older clear-text copy goes.
        if (secret_.inSettingsFile)
            clearFileLine();
    } else {
        // Leaving Open means later saves write nothing until a look-up or a removal finds the
        // store open again.
        if (answer.outcome == Outcome::Locked) {
            storeState_ = StoreState::Locked;
            unknownReason_ = QStringLiteral("El almacén seguro de contraseñas está bloqueado.");
        } else {
            storeState_ = StoreState::Unreachable;
            unknownReason_ = answer.outcome == Outcome::NotAnswering
                ? QStringLiteral("El almacén seguro de contraseñas del escritorio no responde.")
                : secret_.words.notAccepted;
        }
        session_ = password;
        // From here the value counts as typed, even if it came from the file, so later look-ups do
        // not replace it.
        setKnown(password, Source::Session);
        emit warning(unknownReason_ + QLatin1Char('\n') + keptForThisRun(), answer.detail);
    }
    emit saveFinished(stored);
    reportIfChanged();
}

void PasswordKeeper::clearFileLine()
{
    try {
        // Reloads the file, dropping the pairs held in memory, so the write below changes the
        // password line and puts the other pairs back as they were just read.
        EasyPrefs::InitPrefFile(QString());
        // A missing or already empty line leaves the file unwritten.
        if (!EasyPrefs::GetPrefString(secret_.key, QString()).isEmpty()) {
            EasyPrefs::SetPrefString(secret_.key, QString());
            EasyPrefs::WritePrefFile();
        }
        // Reached only when nothing was thrown, so the remembered line matches the file and
        // lookedUp() no longer falls back on the old password.
        filePassword_ = QString();
    } catch (const RuntimeException&) {
        // The copy stays until the next save; the store's is the one used.
    }
}

void PasswordKeeper::forget(std::function<void(bool removed)> done)
{
    // Raised before anything else, so look-ups already under way count as outdated when they
    // answer. Memory is cleared before the store is asked and does not depend on the removal
    // succeeding.
    ++forgotten_;
    known_.reset();
    session_.reset();
    source_ = Source::None;
    reportIfChanged();
    store()->remove(secret_.key, [this, done = std::move(done)](const CredentialAnswer& answer) {
        const bool removed = answer.outcome == CredentialAnswer::Outcome::Removed;
        if (removed) {
            storeState_ = StoreState::Open;
            // The removal counts as a fresh answer, so password() does not query the store again
            // for the next minute.
            sinceAnswer_.start();
            unknownReason_ = secret_.words.noneStored;
        }
        reportIfChanged();
        if (done)
            done(removed);
    });
}

void PasswordKeeper::reportIfChanged()
{
    const State now = state();
    const QString reason = unknownReason();
    // The password is compared as well as the state, since replacing one known password with
    // another leaves the state at Known and the reason empty.
    if (now == reportedState_ && known_ == reportedKnown_ && reason == reportedReason_)
        return;
    // Recorded before the signal, so a slot that calls back into the keeper does not cause the
    // same change to be reported again.
    reportedState_ = now;
    reportedKnown_ = known_;
    reportedReason_ = reason;
    emit changed();
}
