#include "ipwatch/NoticeAlerts.h"

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/NoticeReasons.h"

namespace {

QString sentence(const QString& reason)
{
    QString text = reason;
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text + u'.';
}

bool loginRefused(int code)
{
    // RFC 4954 section 6: bad credentials, mechanism too weak, authentication
    // required. Other refusals are not the user's to fix in the settings.
    return code == 535 || code == 534 || code == 530;
}

} // namespace

NoticeAlerts::NoticeAlerts(ChangeNotifier* notifier, QObject* parent)
    : QObject(parent)
{
    connect(notifier, &ChangeNotifier::sent, this, [this](const QString& address, const QString& recipients) {
        saidWaiting_.clear();
        emit alert(QStringLiteral("Tu IP pública cambió a %1").arg(address),
            QStringLiteral("Aviso enviado a %1.").arg(recipients), false);
    });
    connect(notifier, &ChangeNotifier::refused, this, [this](const QString& address, int code, const QString& reply) {
        if (!loginRefused(code))
            return;
        // By code, not by text: servers end a reply with tokens of their own
        // that differ at every attempt.
        waiting(QStringLiteral("%1 %2").arg(address).arg(code),
            QStringLiteral("El aviso de la IP %1 no salió").arg(address),
            sentence(refusalReason(code, reply)) + QStringLiteral("\nRespuesta del servidor: %1").arg(replyFirstLine(reply))
                + QStringLiteral("\nRevisa el usuario y la contraseña en Edición → Preferencias."));
    });
    connect(notifier, &ChangeNotifier::notAttempted, this, [this](const QString& address, const QString& reason) {
        if (reason != mailNotSetUpReason())
            return;
        waiting(address, QStringLiteral("Tu IP pública cambió a %1").arg(address),
            QStringLiteral("No se envió ningún aviso: %1. Configúralo en Edición → Preferencias.").arg(reason));
    });
}

void NoticeAlerts::waiting(const QString& identity, const QString& summary, const QString& body)
{
    if (identity == saidWaiting_)
        return;
    saidWaiting_ = identity;
    emit alert(summary, body, true);
}
