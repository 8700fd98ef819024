/*
 * Keeps the latest facts about checks and notices and builds the status line from them whenever it
 * is needed. The notifier's signals and the setters change the stored fields, and update() then
 * emits the newly built text. Checks and notices are remembered separately, so a new check leaves
 * a pending notice problem in place. text() puts the requested action first, then the lookup or
 * the last check, then what the notice waits for or the last one sent.
 */
#include "ipwatch/WatchStatus.h"

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/MailSettings.h"
#include "ipwatch/OutcomeMessage.h"

WatchStatus::WatchStatus(ChangeNotifier* notifier, QObject* parent)
    : QObject(parent)
    , clock_([] { return QDateTime::currentDateTime(); })
{
    // An empty checkProblem_ is what makes text() use the wording for a successful check, so it
    // has to be cleared here.
    connect(notifier, &ChangeNotifier::checked, this, [this](const QString& address, bool, const QString& sources) {
        checkedAt_ = clock_();
        checkedAddress_ = address;
        checkedWith_ = sources;
        checkProblem_.clear();
        update();
    });
    // The address and services of the last good check stay stored, but text() leaves them out
    // while checkProblem_ is set.
    connect(notifier, &ChangeNotifier::checkFailed, this, [this](const QString& reason, const QString&) {
        checkedAt_ = clock_();
        checkProblem_ = reason;
        update();
    });
    // Refusals are gathered apart from refusedTo_, so an attempt that fails leaves the list
    // belonging to the last accepted notice untouched.
    connect(notifier, &ChangeNotifier::sendStarted, this, [this] { refusedDuringSend_.clear(); });
    connect(notifier, &ChangeNotifier::recipientRefused, this,
        [this](const QString& recipient) { refusedDuringSend_ << recipient; });
    connect(notifier, &ChangeNotifier::sent, this, [this](const QString&, const QString& recipients) {
        sentAt_ = clock_();
        sentTo_ = recipients;
        refusedTo_ = refusedDuringSend_;
        noticeProblem_ = OutcomeMessage();
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::kept, this, [this](const QString&, const OutcomeMessage& why) {
        noticeProblem_ = why;
        // While notSetUp_ is true, action() and text() pass over noticeProblem_, so the flag must
        // be cleared for this reason to be seen.
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::refused, this, [this](const QString&, int code, const QString& reply) {
        noticeProblem_ = refusalMessage(code, reply);
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::notAttempted, this, [this](const QString&, const OutcomeMessage& why) {
        // Only a wait for the mail set-up turns on the set-up prompt; any other reason is shown as
        // a notice problem. missing_ keeps what setMailSetUp() last found.
        notSetUp_ = why.wait == OutcomeMessage::Wait::MailSetUp;
        noticeProblem_ = why;
        update();
    });
}

void WatchStatus::setLookingUp(bool lookingUp)
{
    // After lookupEnded() the flag is already false, so a later call with false emits nothing.
    if (lookingUp_ == lookingUp)
        return;
    lookingUp_ = lookingUp;
    update();
}

void WatchStatus::setMailSetUp(const MailSettings& settings)
{
    const bool setUp = settings.setUp;
    const QString missing = setUp ? QString() : missingSettings(settings);
    // Both values are compared: with the mail still not set up, a different missing setting must
    // change the line too.
    if (notSetUp_ == !setUp && missing_ == missing)
        return;
    notSetUp_ = !setUp;
    missing_ = missing;
    // The notice that waited for the mail to be set up waits no more.
    if (setUp && noticeProblem_.wait == OutcomeMessage::Wait::MailSetUp)
        noticeProblem_ = OutcomeMessage();
    update();
}

void WatchStatus::setUnconfirmed(const QString& address)
{
    // The address is stored even when no lookup runs, and shows up if one starts before it is
    // cleared.
    if (unconfirmed_ == address)
        return;
    unconfirmed_ = address;
    // Said only while the lookup runs; after it the check's outcome speaks.
    if (lookingUp_)
        update();
}

void WatchStatus::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

// The day is compared when the text is built, not when the event happened. A check at 23:50 on 4
// March reads "a las 23:50" that evening and "el 04/03 23:50" once the line is rebuilt after
// midnight.
QString WatchStatus::at(const QDateTime& when) const
{
    // Today's time alone; an older one with its day.
    return when.date() == clock_().date() ? QStringLiteral("a las %1").arg(when.toString(QStringLiteral("HH:mm")))
                                          : QStringLiteral("el %1").arg(when.toString(QStringLiteral("dd/MM HH:mm")));
}

QString WatchStatus::action() const
{
    // The set-up prompt wins over a notice problem, so the user is asked for one thing at a time.
    if (notSetUp_)
        return missing_.isEmpty() ? QStringLiteral("Configura el correo en Edición → Preferencias.")
                                  : QStringLiteral("Configura el correo en Edición → Preferencias; %1.").arg(missing_);
    if (noticeProblem_.isEmpty())
        return {};
    // simplified() turns line breaks and runs of spaces into single spaces, which keeps the
    // sentence on one line.
    QString said = QStringLiteral("El aviso no salió: %1.").arg(noticeProblem_.sentence.simplified());
    if (!noticeProblem_.nextStep.isEmpty())
        said += u' ' + noticeProblem_.nextStep;
    return said;
}

QString WatchStatus::text() const
{
    QStringList parts;
    if (const QString asked = action(); !asked.isEmpty())
        parts << asked;
    // A running lookup hides the last check's result. Before the first check checkedAt_ is
    // invalid, so with no lookup either this part is left out.
    if (lookingUp_)
        parts << (unconfirmed_.isEmpty() ? QStringLiteral("Buscando tu IP pública…")
                                         : QStringLiteral("Confirmando %1 con otro servicio…").arg(unconfirmed_));
    else if (checkedAt_.isValid())
        parts << (checkProblem_.isEmpty()
                ? QStringLiteral("Comprobada %1%2: %3.")
                      .arg(at(checkedAt_),
                          checkedWith_.isEmpty() ? QString() : QStringLiteral(" con %1").arg(checkedWith_),
                          checkedAddress_)
                : QStringLiteral("Comprobación fallida %1: %2.").arg(at(checkedAt_), checkProblem_));
    // Without the mail set up, neither a retry nor the last notice sent is mentioned.
    if (notSetUp_)
        return parts.join(QLatin1Char(' '));
    if (!noticeProblem_.isEmpty()) {
        // What it waits for: the next step above says what to change.
        switch (noticeProblem_.wait) {
        case OutcomeMessage::Wait::LoginChange:
            parts << QStringLiteral("No se volverá a intentar hasta que cambies el usuario, la contraseña o la forma "
                                    "de acceso.");
            break;
        case OutcomeMessage::Wait::SettingsChange:
            parts << QStringLiteral("No se volverá a intentar hasta que cambien los ajustes del correo o la "
                                    "dirección.");
            break;
        case OutcomeMessage::Wait::SignInAgain:
            break;
        case OutcomeMessage::Wait::NextCheck:
        // The switch is reached only with notSetUp_ false, so a problem that still carries this
        // wait is described as retried at the next check.
        case OutcomeMessage::Wait::MailSetUp:
            parts << QStringLiteral("Se volverá a intentar en la próxima comprobación.");
            break;
        }
        // The server's own words, last: what its help pages answer to.
        if (const QString reply = noticeProblem_.detailLine(); noticeProblem_.detailIsReply && !reply.isEmpty())
            parts << reply;
    } else if (sentAt_.isValid()) {
        // A pending problem hides the last success without erasing it: once setMailSetUp() clears
        // a problem that waited for the set-up, this sentence returns with its old time.
        parts << QStringLiteral("Último aviso %1 a %2.").arg(at(sentAt_), sentTo_);
        if (!refusedTo_.isEmpty())
            parts << QStringLiteral("El servidor no lo aceptó para %1.").arg(refusedTo_.join(QLatin1String(", ")));
    }
    return parts.join(QLatin1Char(' '));
}

// Emits without comparing with the previous line, so listeners may get the same text twice.
void WatchStatus::update() { emit changed(text()); }
