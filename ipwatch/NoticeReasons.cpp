#include "ipwatch/NoticeReasons.h"

QString mailNotSetUpReason() { return QStringLiteral("el correo no está configurado"); }

QString reasonNotToSend(const MailSettings& settings)
{
    if (!settings.unreadable.isEmpty())
        return settings.unreadable;
    if (!settings.setUp)
        return mailNotSetUpReason();
    // An empty password would go out in its place and be refused, or worse,
    // be taken by a server that accepts anything.
    if (!settings.username.isEmpty() && !settings.password)
        return settings.passwordProblem.isEmpty() ? QStringLiteral("no se puede leer la contraseña del almacén seguro")
                                                  : settings.passwordProblem;
    return QString();
}

QString refusalReason(int code, const QString& reply)
{
    // RFC 4954 section 6: 535 bad credentials, 534 mechanism too weak, 530
    // authentication required; to the user all three mean the log-in failed.
    if (code == 535 || code == 534 || code == 530)
        return QStringLiteral("el servidor rechazó el usuario o la contraseña");
    return QStringLiteral("el servidor rechazó el aviso (%1)").arg(replyFirstLine(reply));
}

QString replyFirstLine(const QString& reply) { return reply.section(QLatin1Char('\n'), 0, 0).trimmed(); }
