#include "ipwatch/NoticeAlerts.h"

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/OutcomeMessage.h"


NoticeAlerts::NoticeAlerts(ChangeNotifier* notifier, QObject* parent)
    : QObject(parent)
{
    connect(notifier, &ChangeNotifier::sent, this, [this](const QString& address, const QString& recipients) {
        saidWaiting_.clear();
        emit alert(QStringLiteral("Tu IP pública cambió a %1").arg(address),
            QStringLiteral("Aviso enviado a %1.").arg(recipients), false);
    });
    connect(notifier, &ChangeNotifier::refused, this, [this](const QString& address, int code, const QString& reply) {
        if (!isLoginRefusal(code))
            return;
        // By code, not by text: servers end a reply with tokens of their own
        // that differ at every attempt.
        const OutcomeMessage why = refusalMessage(code, reply);
        waiting(QStringLiteral("%1 %2").arg(address).arg(code),
            QStringLiteral("El aviso de la IP %1 no salió").arg(address),
            why.standalone() + u'\n' + why.detailLine() + u'\n' + why.nextStep
                + QStringLiteral("\nLos ajustes están en Edición → Preferencias."));
    });
    connect(notifier, &ChangeNotifier::kept, this, [this](const QString& address, const OutcomeMessage& why) {
        // Only the account's refused token waits for the user; the rest is
        // tried again at the next check.
        if (why.wait != OutcomeMessage::Wait::SignInAgain)
            return;
        // One identity with the refused renewal below: a session taken back
        // is refused first by the mail server, then by the provider once the
        // token runs out, and the user has already been told to sign in.
        waiting(QStringLiteral("%1 sesión").arg(address), QStringLiteral("El aviso de la IP %1 no salió").arg(address),
            why.standalone() + u'\n' + why.detailLine() + u'\n' + why.nextStep);
    });
    connect(notifier, &ChangeNotifier::notAttempted, this, [this](const QString& address, const OutcomeMessage& why) {
        if (why.wait == OutcomeMessage::Wait::SignInAgain) {
            waiting(QStringLiteral("%1 sesión").arg(address),
                QStringLiteral("Vuelve a iniciar sesión para avisar de la IP %1").arg(address),
                why.standalone() + u'\n' + why.nextStep);
            return;
        }
        if (why.wait != OutcomeMessage::Wait::MailSetUp)
            return;
        waiting(address, QStringLiteral("Tu IP pública cambió a %1").arg(address),
            QStringLiteral("No se envió ningún aviso: %1.").arg(why.sentence)
                + (why.nextStep.isEmpty() ? QString() : u' ' + why.nextStep));
    });
}

void NoticeAlerts::waiting(const QString& identity, const QString& summary, const QString& body)
{
    if (identity == saidWaiting_)
        return;
    saidWaiting_ = identity;
    emit alert(summary, body, true);
}
