#include "ipwatch/NoticeAlerts.h"

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/OutcomeMessage.h"
#include "smtp/Refusal.h"

namespace {

// What went wrong, the server's words, and what to do, a line each.
QString lines(const OutcomeMessage& why)
{
    QStringList out{why.standalone()};
    if (const QString detail = why.detailLine(); !detail.isEmpty())
        out << detail;
    if (!why.nextStep.isEmpty())
        out << why.nextStep;
    return out.join(u'\n');
}

// By code and enhanced code, not by text: servers end a reply with tokens
// of their own that differ at every attempt.
QString refusalIdentity(int code, const QString& reply)
{
    const smtp::RefusalIdentity identity = smtp::refusalIdentity(code, reply);
    return QStringLiteral("%1 %2").arg(code).arg(identity.enhancedCode);
}

} // namespace

NoticeAlerts::NoticeAlerts(ChangeNotifier* notifier, QObject* parent)
    : QObject(parent)
{
    connect(notifier, &ChangeNotifier::sendStarted, this,
        [this, notifier] { firstNotice_ = notifier->lastAddress().isEmpty(); });
    connect(notifier, &ChangeNotifier::sent, this, [this](const QString& address, const QString& recipients) {
        said_.clear();
        emit alert(firstNotice_ ? QStringLiteral("Tu IP pública es %1").arg(address)
                                : QStringLiteral("Tu IP pública cambió a %1").arg(address),
            QStringLiteral("Aviso enviado a %1.").arg(recipients), false, false);
    });
    connect(notifier, &ChangeNotifier::refused, this, [this](const QString& address, int code, const QString& reply) {
        // A permanent refusal waits for the user; a reply out of turn is
        // tried again at the next check.
        once(QStringLiteral("%1 %2").arg(address, refusalIdentity(code, reply)),
            QStringLiteral("El aviso de la IP %1 no salió").arg(address), lines(refusalMessage(code, reply)),
            code >= 500 && code < 600, true);
    });
    connect(notifier, &ChangeNotifier::recipientRefused, this,
        [this](const QString& recipient, int code, const QString& reply) {
            // The others may have the notice: worth knowing, not urgent.
            once(QStringLiteral("%1 %2").arg(recipient, refusalIdentity(code, reply)),
                QStringLiteral("El aviso no llegó a %1").arg(recipient),
                lines(recipientRefusalMessage(recipient, code, reply)), false, true);
        });
    connect(notifier, &ChangeNotifier::kept, this, [this](const QString& address, const OutcomeMessage& why) {
        // Only the account's refused token waits for the user; the rest is
        // tried again at the next check.
        if (why.wait != OutcomeMessage::Wait::SignInAgain)
            return;
        // One identity with the refused renewal below: a session taken back
        // is refused first by the mail server, then by the provider once the
        // token runs out, and the user has already been told to sign in.
        once(QStringLiteral("%1 sesión").arg(address), QStringLiteral("El aviso de la IP %1 no salió").arg(address),
            lines(why), true, false);
    });
    connect(notifier, &ChangeNotifier::notAttempted, this, [this](const QString& address, const OutcomeMessage& why) {
        if (why.wait == OutcomeMessage::Wait::SignInAgain) {
            once(QStringLiteral("%1 sesión").arg(address),
                QStringLiteral("Inicia sesión con la cuenta para avisar de la IP %1").arg(address),
                why.standalone() + u'\n' + why.nextStep, true, false);
            return;
        }
        // Nothing is wrong that will not wait: the user is told once a run
        // where to set the mail up, and the status line keeps saying it.
        if (why.wait != OutcomeMessage::Wait::MailSetUp || saidNotSetUp_)
            return;
        saidNotSetUp_ = true;
        emit alert(QStringLiteral("El correo no está configurado"),
            QStringLiteral("Tu IP pública es %1. No se enviará ningún aviso: %2. %3")
                .arg(address, why.sentence, why.nextStep)
                .trimmed(),
            false, false);
    });
}

void NoticeAlerts::once(
    const QString& identity, const QString& summary, const QString& body, bool critical, bool refusal)
{
    if (identity == said_)
        return;
    said_ = identity;
    emit alert(summary, body, critical, refusal);
}
