/*
 * Puts the ways an attempt can end into Spanish for the user: a sentence, the technical detail, a
 * next step and what the notice waits for. It covers the time before sending (reasonNotToSend), a
 * failed attempt (failureMessage), a refusal (refusalMessage, recipientRefusalMessage) and a
 * delivery (protectionMessage). They all fill the same OutcomeMessage, whose methods then lay it
 * out: standalone() and detailLine() for alerts, oneLine() for the history. The sentences written
 * here start in lower case and have no final stop, because they may follow a lead such as an
 * address and a colon.
 */
#include "ipwatch/OutcomeMessage.h"

#include "smtp/Refusal.h"
#include "smtp/ServerAddress.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The labels of the Preferences window, as the user sees them.
const QString serverField = QStringLiteral("«Servidor SMTP»");

// Lets sentences from elsewhere, which may end in one stop, several or none, be joined to more
// text: "no responde.." becomes "no responde", and the caller adds its own punctuation.
QString withoutFullStop(QString text)
{
    text = text.trimmed();
    while (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

// For a problem worded as a full sentence that is to follow a lead and a colon. An empty text
// comes back unchanged.
QString lowerInitial(const QString& text) { return text.isEmpty() ? text : text.left(1).toLower() + text.mid(1); }

QString capitalized(const QString& text) { return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1); }

// Advice for a connection that the server refused, cut, or left silent:
// most often the port does not match the encryption the server expects
// (RFC 8314: 465 speaks TLS from the first byte and stays silent to a
// client that waits for a greeting; 587 greets in the clear and offers
// STARTTLS). The port the field names says which of the two to try.
QString portAdvice(const QString& field)
{
    // The field is parsed again here because the advice depends on the port, which is known only
    // if the whole field parses.
    const smtp::ServerAddress server = smtp::parseServerField(field);
    if (server.valid() && server.port == 465)
        return QStringLiteral("Comprueba el puerto en %1: el 465 es para servidores que usan TLS desde el primer "
                              "byte; si el tuyo empieza sin cifrado y ofrece STARTTLS, escribe el 587, como en "
                              "«smtp.ejemplo.com:587».")
            .arg(serverField);
    // Every valid port other than 465 and 25 is taken as one that starts in the clear, so 2525
    // gets the same advice as 587: try 465.
    if (server.valid() && server.port != 25)
        return QStringLiteral("Comprueba el puerto en %1: con el %2 se empieza sin cifrado y se pide STARTTLS; si "
                              "el servidor usa TLS desde el primer byte, escribe el 465, como en "
                              "«smtp.ejemplo.com:465».")
            .arg(serverField)
            .arg(server.port);
    // Left are port 25 and a field that does not parse. The first adds " (ahora el 25)"; the
    // second adds nothing, as there is no port to name, and both suggestions are given.
    const QString now = server.valid() ? QStringLiteral(" (ahora el %1)").arg(server.port) : QString();
    return QStringLiteral("Comprueba el puerto en %1%2: 465 para TLS desde el primer byte, 587 con STARTTLS; se "
                          "escribe tras el nombre, como en «smtp.ejemplo.com:587».")
        .arg(serverField, now);
}

// "550 5.7.1": the code and the enhanced code (RFC 3463), which name the
// refusal without the words around them.
QString replyCode(int code, const QString& reply)
{
    // A reply without an enhanced code gives the bare number, so the parentheses in the sentence
    // hold "550" and no trailing space.
    const smtp::RefusalIdentity identity = smtp::refusalIdentity(code, reply);
    return identity.enhancedCode.isEmpty() ? QString::number(code)
                                           : QStringLiteral("%1 %2").arg(code).arg(identity.enhancedCode);
}

// For sentences about the machine, where a port would only distract: "smtp.ejemplo.com:587" gives
// "smtp.ejemplo.com". A field that does not parse is returned trimmed, so that the sentence still
// names what was typed.
QString hostOf(const QString& field)
{
    const smtp::ServerAddress server = smtp::parseServerField(field);
    return server.valid() ? server.host : field.trimmed();
}

// Sets the three texts only. The flags and wait keep the defaults of OutcomeMessage, so a caller
// that needs others has to set them on the result.
OutcomeMessage message(const QString& sentence, const QString& detail, const QString& nextStep)
{
    OutcomeMessage out;
    out.sentence = sentence;
    out.detail = detail;
    out.nextStep = nextStep;
    return out;
}

// What the SMTP client itself says of a failure, in English for its log:
// in the user's words. A library's words (Qt's, OpenSSL's) stay as they
// came, as the quoted detail after a Spanish sentence.
QString ownWordsInSpanish(const QString& detail)
{
    // The comparison is exact, so a changed wording in the SMTP client simply falls through and is
    // shown in English. The Spanish is held as UTF-16 literals and becomes a QString only on a
    // match.
    static const std::pair<QLatin1String, const char16_t*> words[] = {
        {QLatin1String("the server knows no EHLO"), u"el servidor no entiende EHLO"},
        {QLatin1String("the server offers no STARTTLS"), u"el servidor no anuncia STARTTLS"},
        {QLatin1String("the server offers no AUTH XOAUTH2"), u"el servidor no anuncia AUTH XOAUTH2"},
    };
    for (const auto& [english, spanish] : words)
        if (detail == english)
            return QString::fromUtf16(spanish);
    return detail;
}

// A setting the client would not send, in Spanish; the library's words stay
// as the detail.
OutcomeMessage invalidSetting(const QString& detail)
{
    // Starts with a general answer that keeps the detail; each branch below that recognises the
    // words replaces the sentence and the next step and drops the detail. Unrecognised words
    // therefore still reach the user as the detail.
    OutcomeMessage out = message(QStringLiteral("un ajuste del correo no se puede usar tal como está"), detail,
        QStringLiteral("Corrígelo en Edición → Preferencias."));
    out.offersPreferences = true;
    static const QRegularExpression badPort(QStringLiteral("^invalid port \"?([^\"]*)\"?$"));
    static const QRegularExpression longCommand(QStringLiteral("^(\\S+) command longer than"));
    // The words below are this program's own, from where the setting was
    // read: once said in Spanish they are no detail worth repeating.
    if (const QRegularExpressionMatch m = badPort.match(detail); m.hasMatch()) {
        // With the detail invalid port "70000" the pattern captures 70000 without its quotes. Both
        // values go into one arg() call, so a "%2" typed as the port is shown as typed and not
        // filled in.
        out.detail.clear();
        out.sentence = QStringLiteral("el puerto «%1» de %2 no es válido: tiene que ser un número del 1 al 65535")
                           .arg(m.captured(1), serverField);
        out.nextStep = QStringLiteral("Escribe el puerto tras el nombre del servidor: 587 con STARTTLS o 465 para "
                                      "TLS desde el primer byte, como en «smtp.ejemplo.com:587»; sin puerto se usa "
                                      "el 25.");
    } else if (detail == QLatin1String("no server name")) {
        out.detail.clear();
        out.sentence = QStringLiteral("falta el nombre del servidor en %1").arg(serverField);
        out.nextStep = QStringLiteral("Escribe el servidor de envío (SMTP) de tu proveedor de correo.");
    } else if (detail.startsWith(QLatin1String("unclosed")) || detail.startsWith(QLatin1String("text after"))) {
        out.detail.clear();
        out.sentence = QStringLiteral("la dirección IPv6 de %1 está mal escrita").arg(serverField);
        out.nextStep = QStringLiteral("Escribe la dirección entre corchetes y el puerto detrás, como en "
                                      "«[2001:db8::1]:587».");
    } else if (detail == QLatin1String("no account name or access token")) {
        // Here the way out is a sign-in and not a correction of the server field, although the
        // failure arrives as an invalid setting.
        out.detail.clear();
        out.sentence = QStringLiteral("no hay ninguna sesión iniciada con la cuenta");
        out.nextStep = QStringLiteral("Inicia sesión con la cuenta en Edición → Preferencias.");
    } else if (const QRegularExpressionMatch m = longCommand.match(detail); m.hasMatch()) {
        // The first word of the detail is the SMTP command that grew too long, and it tells which
        // field is to blame: MAIL carries the sender, RCPT a recipient. RCPT does not tell the
        // recipient from the copy recipient, hence "una dirección de destino".
        const QString command = m.captured(1);
        out.detail.clear();
        out.sentence = command == QLatin1String("MAIL")
            ? QStringLiteral("la dirección de «Remitente» es demasiado larga para enviarla")
            : command == QLatin1String("RCPT")
            ? QStringLiteral("una dirección de destino es demasiado larga para enviarla")
            : QStringLiteral("un ajuste del correo es demasiado largo para enviarlo");
        // The verb's ending follows the noun of the sentence above: "Acórtala" for an address
        // (MAIL, RCPT), "Acórtalo" for a setting.
        out.nextStep = QStringLiteral("%1 en Edición → Preferencias (una orden al servidor no pasa de 512 bytes).")
                           .arg(command == QLatin1String("MAIL") || command == QLatin1String("RCPT")
                                   ? QStringLiteral("Acórtala")
                                   : QStringLiteral("Acórtalo"));
    }
    return out;
}

} // namespace

// Removes any final stop before adding one, so "el servidor no responde" and the same text with a
// stop both give "El servidor no responde.".
QString OutcomeMessage::standalone() const { return capitalized(withoutFullStop(sentence)) + u'.'; }

QString OutcomeMessage::detailLine() const
{
    // A multi-line reply becomes one line: each part is trimmed, which also removes the carriage
    // return left by splitting at the line feed, blank parts are dropped, and the rest is joined
    // with spaces.
    QStringList lines;
    for (const QString& line : detail.split(u'\n')) {
        if (const QString trimmed = line.trimmed(); !trimmed.isEmpty())
            lines << trimmed;
    }
    // An empty result tells text() and the alerts to leave the line out, whatever detailIsReply
    // says.
    if (lines.isEmpty())
        return {};
    return (detailIsReply ? QStringLiteral("Respuesta del servidor: ") : QStringLiteral("Detalle técnico: "))
        + lines.join(u' ');
}

// The sentence keeps its lower-case initial because it follows the lead and a colon. The detail
// and the next step each get their own line, and neither leaves a blank line when empty.
QString OutcomeMessage::text(const QString& lead) const
{
    QStringList lines{QStringLiteral("%1: %2.").arg(lead, withoutFullStop(sentence))};
    if (const QString line = detailLine(); !line.isEmpty())
        lines << line;
    if (!nextStep.isEmpty())
        lines << nextStep;
    return lines.join(u'\n');
}

QString OutcomeMessage::oneLine() const
{
    // simplified() turns line breaks into spaces, which keeps a history entry on one line even
    // with a multi-line reply. The next step is left out.
    QString line = withoutFullStop(sentence).simplified();
    // A detail that the sentence already contains is not repeated: with "el servidor está ocupado
    // (421)" and the bare reply "421", nothing is added.
    if (const QString d = detail.simplified(); !d.isEmpty() && !line.contains(d))
        line += QStringLiteral(" («%1»)").arg(d);
    return line;
}

// Besides choosing the wording, this decides what a refused notice waits for: LoginChange for
// these codes, SettingsChange for the other permanent refusals.
bool isLoginRefusal(int code) { return code == 535 || code == 534 || code == 530; }

// Every case returns its own message. The switches have no default, which lets a compiler warn
// when a Kind or a Cause is added without words for it.
OutcomeMessage failureMessage(const smtp::Failure& failure)
{
    using Kind = smtp::Failure::Kind;
    using Cause = smtp::Failure::Cause;
    const QString reply = failure.reply.trimmed();
    // Only for showing. Cases that recognise a failure by its English words must compare
    // failure.detail, since this copy may already be translated.
    const QString said = ownWordsInSpanish(failure.detail);
    OutcomeMessage out;
    switch (failure.kind) {
    // The name did not resolve, so no connection was tried and the port cannot be the cause: the
    // advice is about the name and the network, not portAdvice().
    case Kind::HostNotFound:
        out = message(QStringLiteral("no se encuentra el servidor %1").arg(failure.host), said,
            QStringLiteral("Comprueba el nombre en %1 y la conexión a internet.").arg(serverField));
        out.offersPreferences = true;
        return out;
    case Kind::ConnectionRefused:
        out = message(
            QStringLiteral("el servidor no acepta la conexión"), said, portAdvice(failure.host));
        out.offersPreferences = true;
        return out;
    case Kind::Timeout:
        out = message(QStringLiteral("el servidor no responde"), said, portAdvice(failure.host));
        out.offersPreferences = true;
        return out;
    case Kind::ConnectionLost:
        // The TLS library's own words ("wrong version number": the peer
        // answered in the clear) stay as the detail; what they mean is said
        // here, and what usually causes it is the port.
        out = message(failure.cause == Cause::TlsHandshake
                ? QStringLiteral("no se pudo cifrar la conexión con el servidor (TLS)")
                : QStringLiteral("se cortó la conexión con el servidor"),
            said, portAdvice(failure.host));
        out.offersPreferences = true;
        return out;
    // The sentence names the host alone because a certificate is issued for a name, without a
    // port. The advice is to change the name typed, as a valid certificate fails the check when
    // the server is reached under another name.
    case Kind::CertificateInvalid:
        out = message(QStringLiteral("el certificado del servidor no es válido para %1").arg(hostOf(failure.host)),
            said,
            QStringLiteral("Escribe en %1 el nombre que da tu proveedor, el mismo que figura en su certificado, y no "
                           "una dirección IP ni otro nombre del mismo equipo.")
                .arg(serverField));
        out.offersPreferences = true;
        return out;
    // The causes with words of their own return from the inner switch; the others leave it and
    // share the message about the password after it.
    case Kind::NoEncryption:
        switch (failure.cause) {
        case Cause::PortNeedsTls:
            out = message(QStringLiteral("el servidor no ofrece cifrado (STARTTLS), y este puerto no se usa sin él"),
                said,
                QStringLiteral("Si el servidor usa TLS desde el primer byte, su puerto es el 465 "
                               "(«smtp.ejemplo.com:465»); el 25 es para servidores sin cifrado de tu red local."));
            out.offersPreferences = true;
            return out;
        // The server did answer STARTTLS, so its reply is the detail here instead of the client's
        // words. An empty reply needs no check, as detailLine() then gives no line.
        case Cause::TlsRefused:
            out = message(QStringLiteral("el servidor rechazó el cifrado (STARTTLS) con %1").arg(failure.code), reply,
                QStringLiteral("Prueba el puerto 465, con TLS desde el primer byte («smtp.ejemplo.com:465»), o "
                               "pregunta a tu proveedor por su servidor de envío con cifrado."));
            out.detailIsReply = true;
            out.offersPreferences = true;
            return out;
        // The only case of this kind that does not offer the Preferences window: the cure is
        // installing a library, not changing a setting.
        case Cause::NoTlsHere:
            return message(QStringLiteral("este equipo no tiene cifrado TLS, y la conexión lo necesita"), QString(),
                QStringLiteral("Instala la biblioteca OpenSSL de tu sistema (en Debian, el paquete libssl3) y "
                               "vuelve a abrir el programa."));
        case Cause::TokenNeedsTls:
            out = message(QStringLiteral("el servidor no ofrece cifrado (STARTTLS), y el acceso con la cuenta no se "
                                         "usa sin él"),
                said,
                QStringLiteral("Usa el servidor de envío de tu proveedor con su puerto cifrado (587 con STARTTLS o "
                               "465), como lo rellena la elección de la cuenta en Edición → Preferencias."));
            out.offersPreferences = true;
            return out;
        // Listed one by one instead of under a default, so that a new Cause is not silently given
        // the password message.
        case Cause::PasswordNeedsTls:
        case Cause::TlsHandshake:
        case Cause::None:
            break;
        }
        out = message(QStringLiteral("el servidor pide usuario y contraseña pero no ofrece cifrado (STARTTLS), y la "
                                     "contraseña no se envía sin él"),
            said,
            QStringLiteral("Usa el puerto de envío cifrado de tu proveedor (587 con STARTTLS o 465, como en "
                           "«smtp.ejemplo.com:587»); si este servidor no necesita contraseña, deja «Usuario» vacío."));
        out.offersPreferences = true;
        return out;
    case Kind::TemporaryRefusal: {
        // The cause is tested before the code: a STARTTLS refused with 421 is reported as refused
        // encryption, not as a busy server. Otherwise 421 gives "ocupado", and a code such as 451
        // gives "se intente más tarde (451)".
        const QString sentence = failure.cause == Cause::TlsRefused
            ? QStringLiteral("el servidor rechazó el cifrado por ahora (%1)").arg(failure.code)
            : failure.code == 421 ? QStringLiteral("el servidor está ocupado (421)")
                                  : QStringLiteral("el servidor pide que se intente más tarde (%1)").arg(failure.code);
        out = message(sentence, reply,
            QStringLiteral("No hace falta cambiar nada: los servidores suelen aceptarlo al cabo de un rato."));
        // The flag follows the reply, so that the label "Respuesta del servidor" is used only when
        // there is one. Preferences are not offered, since waiting is the advice.
        out.detailIsReply = !reply.isEmpty();
        return out;
    }
    case Kind::NotSmtp: {
        // What the SMTP client found wrong, in its own (English) words: said
        // here in Spanish, and the server's reply, if any, as the detail.
        QString sentence = QStringLiteral("el servidor no responde como un servidor de correo");
        // The server's own reply is the better evidence of what answered at that port; the
        // client's words stand in only when there is none.
        QString detail = reply.isEmpty() ? said : reply;
        if (failure.detail.startsWith(QLatin1String("reply longer than"))) {
            sentence += QStringLiteral(": envió una respuesta demasiado larga");
            // Taken even when the reply is empty: the sentence has just said what the client's
            // English words say, and they would only repeat it.
            detail = reply;
        } else if (failure.detail.startsWith(QLatin1String("the lines of a reply carry different codes"))) {
            sentence += QStringLiteral(": las líneas de una respuesta llevan códigos distintos");
        }
        // The next step joins two pieces of advice, because both a wrong host and a wrong port can
        // lead to something that does not speak SMTP. The first piece ends with a space for that
        // reason.
        out = message(sentence, detail,
            QStringLiteral("Asegúrate de que %1 es el servidor de envío (SMTP) de tu proveedor. ").arg(serverField)
                + portAdvice(failure.host));
        out.detailIsReply = !reply.isEmpty();
        out.offersPreferences = true;
        return out;
    }
    case Kind::InvalidSetting:
        // Passes the untranslated detail, since invalidSetting() recognises the English words.
        return invalidSetting(failure.detail);
    case Kind::AccountRefused:
        // The token is the account's own: a new one (a renewal, or signing
        // in again) is what may change the answer, not the next check.
        out = message(QStringLiteral("el servidor rechazó el acceso con la cuenta (%1)").arg(failure.code),
            reply.isEmpty() ? said : reply,
            QStringLiteral("Vuelve a iniciar sesión con la cuenta en Edición → Preferencias. Si se repite, comprueba "
                           "que la cuenta puede enviar por SMTP (en Microsoft 365, «SMTP autenticado» tiene que "
                           "estar activado para el buzón)."));
        out.detailIsReply = !reply.isEmpty();
        out.offersPreferences = true;
        // NoticeAlerts relies on this value: among the kept notices, only those waiting for
        // SignInAgain are brought to the user's attention.
        out.wait = OutcomeMessage::Wait::SignInAgain;
        return out;
    case Kind::AccountNotOffered:
        out = message(QStringLiteral("el servidor %1 no admite el acceso con una cuenta (XOAUTH2)")
                          .arg(hostOf(failure.host)),
            said,
            QStringLiteral("Usa el servidor de envío de tu proveedor, como lo rellena la elección de la cuenta en "
                           "Edición → Preferencias, o entra con usuario y contraseña."));
        out.offersPreferences = true;
        // Signing in again would not help with a server that does not take XOAUTH2, so the wait is
        // for another setting, unlike in the case above.
        out.wait = OutcomeMessage::Wait::SettingsChange;
        return out;
    }
    // Reached only with a kind that is none of the enumerators above; it still yields a sentence
    // and the detail.
    return message(QStringLiteral("no se pudo entregar al servidor de correo"), said, QString());
}

// Tests run from the particular to the general: the Microsoft 365 answers, then refused log-ins,
// then codes outside 5xx, then the other refusals. The order matters because the Microsoft answers
// can also come as 535, which would otherwise be blamed on a mistyped password.
OutcomeMessage refusalMessage(int code, const QString& reply)
{
    OutcomeMessage out;
    out.detail = reply.trimmed();
    out.detailIsReply = true;
    out.offersPreferences = true;
    const smtp::RefusalIdentity identity = smtp::refusalIdentity(code, reply);
    if (code >= 500 && code < 600) {
        // Microsoft 365 refuses log-ins with a password where they are turned
        // off (5.7.30 "basic authentication is not supported for client
        // submission", 5.7.139 "basic authentication is disabled"): no
        // password will do, the account's own sign-in does. Where SMTP
        // itself is off for the organisation, only its administrator helps.
        const bool basicAuthOff = identity.enhancedCode == QLatin1String("5.7.30")
            || identity.enhancedCode == QLatin1String("5.7.139")
            || reply.contains(QLatin1String("basic authentication"), Qt::CaseInsensitive);
        // Has to come before basicAuthOff: such a reply can carry 5.7.139 as well, and the user
        // would be told to change the form of access when only the administrator can switch SMTP
        // on.
        if (reply.contains(QLatin1String("SmtpClientAuthentication"), Qt::CaseInsensitive)) {
            out.sentence = QStringLiteral("el servidor tiene desactivado el envío con usuario y contraseña (%1)")
                               .arg(replyCode(code, reply));
            out.nextStep = QStringLiteral("Pide al administrador de tu correo que active «SMTP autenticado» para tu "
                                          "buzón; hasta entonces no se puede enviar por SMTP con esta cuenta.");
            // The code, not the wording, decides the wait: the same words waiting after a 535 give
            // LoginChange, after a 550 SettingsChange.
            out.wait = isLoginRefusal(code) ? OutcomeMessage::Wait::LoginChange : OutcomeMessage::Wait::SettingsChange;
            return out;
        }
        // Either enhanced code is enough, and so is the phrase in any letter case, which catches a
        // reply that carries another enhanced code or none.
        if (basicAuthOff) {
            out.sentence = QStringLiteral("el servidor ya no acepta contraseñas (%1)").arg(replyCode(code, reply));
            out.nextStep = QStringLiteral("Elige «Cuenta Microsoft» en «Forma de acceso» (Edición → Preferencias) e "
                                          "inicia sesión: Microsoft 365 ya no admite contraseñas para enviar correo, "
                                          "solo el acceso con la cuenta.");
            out.wait = isLoginRefusal(code) ? OutcomeMessage::Wait::LoginChange : OutcomeMessage::Wait::SettingsChange;
            return out;
        }
    }
    // Comes after the Microsoft answers and needs no range check, as its three codes all lie
    // within 5xx.
    if (isLoginRefusal(code)) {
        out.sentence = QStringLiteral("el servidor rechazó el usuario o la contraseña");
        out.nextStep = QStringLiteral(
            "Comprueba «Usuario» y «Contraseña» en Edición → Preferencias. Muchos servicios de correo no aceptan por "
            "SMTP la contraseña de la cuenta: crea una contraseña de aplicación en sus ajustes de seguridad y "
            "escríbela en «Contraseña».");
        out.wait = OutcomeMessage::Wait::LoginChange;
        return out;
    }
    // The reply itself is the detail, shown where there is room for it; the
    // sentence names it by its codes only, so that it stays short.
    if (code < 500 || code >= 600) {
        // Out of turn rather than refused: nothing the user set explains it.
        out.sentence = QStringLiteral("el servidor respondió algo inesperado (%1)").arg(replyCode(code, reply));
        out.nextStep = QStringLiteral("Si se repite, pregunta a tu proveedor de correo.");
        // Takes back the value set at the top, since no setting explains this reply. wait keeps
        // its default too, so the notice is not tied to a change by the user.
        out.offersPreferences = false;
        return out;
    }
    out.sentence = QStringLiteral("el servidor rechazó el aviso (%1)").arg(replyCode(code, reply));
    // What remains is only the next step, chosen from narrow to wide. 554 5.2.252 must match
    // before the test for 554; 550 5.1.1 gets the advice on addresses; a bare 553 gets the advice
    // on the sender; a bare 552 falls to the last one.
    out.wait = OutcomeMessage::Wait::SettingsChange;
    // RFC 3463: X.1.Y are addresses, X.7.Y security or policy (most often a
    // sender the account may not use, or relaying refused).
    // Microsoft's answer when the sender is not the signed-in account nor
    // one it may send as (554 5.2.252 SendAsDenied).
    if (identity.enhancedCode == QLatin1String("5.2.252") || reply.contains(QLatin1String("SendAsDenied")))
        out.nextStep = QStringLiteral("Escribe en «Remitente» la dirección de la cuenta con la que has iniciado "
                                      "sesión: el servidor no deja enviar en nombre de otra.");
    else if (identity.enhancedCode.startsWith(QLatin1String("5.1.")))
        out.nextStep = QStringLiteral("Comprueba las direcciones de «Remitente», «Mandar email a» y «Copia a» en "
                                      "Edición → Preferencias.");
    else if (identity.enhancedCode.startsWith(QLatin1String("5.7.")) || code == 554 || code == 553)
        out.nextStep = QStringLiteral("Comprueba «Remitente» en Edición → Preferencias: muchos servidores solo "
                                      "aceptan la dirección de la cuenta con la que entras.");
    else
        out.nextStep = QStringLiteral("La respuesta del servidor dice por qué; revisa los ajustes del correo y, si "
                                      "no ves el motivo, pregunta a tu proveedor.");
    return out;
}

OutcomeMessage recipientRefusalMessage(const QString& recipient, int /*code*/, const QString& reply)
{
    // The sentence names the recipient instead of the code, because with two recipients the user
    // needs to know which address to check.
    OutcomeMessage out = message(QStringLiteral("el servidor no aceptó el aviso para %1").arg(recipient),
        reply.trimmed(), QStringLiteral("Comprueba esa dirección en «Mandar email a» o «Copia a»."));
    out.detailIsReply = true;
    out.offersPreferences = true;
    out.wait = OutcomeMessage::Wait::SettingsChange;
    return out;
}

QString missingSettings(const MailSettings& settings)
{
    // Only the three fields a notice cannot do without are looked at; a blank user name or copy
    // recipient is not missing.
    QStringList missing;
    if (settings.server.trimmed().isEmpty())
        missing << QStringLiteral("el servidor (%1)").arg(serverField);
    if (settings.sender.trimmed().isEmpty())
        missing << QStringLiteral("el remitente («Remitente»)");
    if (settings.recipient.trimmed().isEmpty())
        missing << QStringLiteral("el destinatario («Mandar email a»)");
    if (missing.isEmpty())
        return {};
    if (missing.size() == 1)
        return QStringLiteral("falta ") + missing.first();
    // Has to be a statement of its own before join(), because it shortens the list that join()
    // reads: three items give "faltan A, B y C", two give "faltan A y B".
    const QString last = missing.takeLast();
    return QStringLiteral("faltan %1 y %2").arg(missing.join(QLatin1String(", ")), last);
}

// Returns the first obstacle found, or an empty message when an attempt may be made. The order
// decides which of several problems the user hears of first.
OutcomeMessage reasonNotToSend(const MailSettings& settings)
{
    // Comes first because settings that could not be read say nothing about what the user chose;
    // the later checks would then report fields as missing that may well be saved.
    if (!settings.unreadable.isEmpty()) {
        OutcomeMessage out = message(settings.unreadable, QString(),
            QStringLiteral("Comprueba que el archivo de ajustes se puede leer, o vuelve a guardar los ajustes en "
                           "Edición → Preferencias."));
        out.offersPreferences = true;
        return out;
    }
    if (!settings.setUp) {
        // This can be empty although setUp is false: a built-in example counts as not set up, but
        // missingSettings() sees a field with text in it. The plain sentence is used then.
        const QString missing = missingSettings(settings);
        OutcomeMessage out = message(missing.isEmpty()
                ? QStringLiteral("el correo no está configurado")
                : QStringLiteral("el correo no está configurado; %1").arg(missing),
            QString(), QStringLiteral("Escribe lo que falta en Edición → Preferencias."));
        out.offersPreferences = true;
        // NoticeAlerts tells the user of this wait once a run, so it must stay distinct from the
        // waits that concern a single notice.
        out.wait = OutcomeMessage::Wait::MailSetUp;
        return out;
    }
    // An account's token is the provider's own: any other server that
    // offers XOAUTH2 would be given it.
    if (settings.signIn != SignIn::Password && !settings.tokenMayGoTo(settings.server)) {
        const QString server
            = settings.server.trimmed().isEmpty() ? QStringLiteral("(vacío)") : settings.server.trimmed();
        // Both values go into one arg() call, which fills the two places marked %2 with the
        // provider's name.
        OutcomeMessage out = message(settings.provider.isEmpty()
                ? QStringLiteral("el servidor %1 no es del proveedor de la cuenta, y el acceso con la cuenta solo va "
                                 "a los servidores de ese proveedor")
                      .arg(server)
                : QStringLiteral("el servidor %1 no es de %2, y el acceso con la cuenta solo va a los servidores de %2")
                      .arg(server, settings.provider),
            QString(),
            settings.tokenServer.isEmpty()
                ? QStringLiteral("Elige la cuenta de nuevo en «Forma de acceso» (Edición → Preferencias): rellena "
                                 "su servidor.")
                : QStringLiteral("Escribe %1 en %2 (Edición → Preferencias), o entra con usuario y contraseña.")
                      .arg(settings.tokenServer, serverField));
        out.offersPreferences = true;
        out.wait = OutcomeMessage::Wait::SettingsChange;
        return out;
    }
    // Checked after the server, so a server the token may not go to is reported even while the
    // token itself is missing.
    if (settings.signIn != SignIn::Password && !settings.password) {
        // A reason that ends with where to sign in would say it once more
        // before the next step does.
        QString reason = withoutFullStop(settings.passwordProblem).simplified();
        // With a sign-in needed, "La sesión ha caducado: inicia sesión en Preferencias" is cut at
        // the colon to "La sesión ha caducado". Without that need, or with no mention of
        // Preferencias after the colon, the reason stays whole, since no next step would replace
        // the lost part.
        if (const qsizetype colon = reason.indexOf(QLatin1String(": "));
            settings.signInNeeded && colon > 0 && reason.indexOf(QLatin1String("Preferencias"), colon) > 0)
            reason.truncate(colon);
        OutcomeMessage out = message(
            reason.isEmpty() ? QStringLiteral("no hay acceso con la cuenta") : lowerInitial(reason), QString(),
            settings.signInNeeded ? QStringLiteral("Pulsa «Iniciar sesión…» en Edición → Preferencias.") : QString());
        out.offersPreferences = settings.signInNeeded;
        // A token still being renewed needs nothing from the user, so the notice waits for the
        // next check and NoticeAlerts stays quiet; a lost session needs a new sign-in.
        out.wait = settings.signInNeeded ? OutcomeMessage::Wait::SignInAgain : OutcomeMessage::Wait::NextCheck;
        return out;
    }
    // An empty password would go out in its place and be refused, or worse,
    // be taken by a server that accepts anything.
    if (!settings.username.isEmpty() && !settings.password) {
        // Only a password sign-in gets here, as an account without a token has returned above. A
        // password that is known but empty passes, and so does an unknown one when there is no
        // user name to log in with.
        OutcomeMessage out = message(settings.passwordProblem.isEmpty()
                ? QStringLiteral("no se puede leer la contraseña del almacén seguro")
                : lowerInitial(withoutFullStop(settings.passwordProblem).simplified()),
            QString(), QStringLiteral("Escribe la contraseña en «Contraseña» (Edición → Preferencias) y pulsa «Guardar»."));
        out.offersPreferences = true;
        return out;
    }
    return {};
}

// Supplies the note that goes with a delivered notice, so its sentences continue a line such as
// the address and the recipients in the history.
OutcomeMessage protectionMessage(const smtp::Protection& protection)
{
    OutcomeMessage out;
    out.detail = protection.detail;
    switch (protection.kind) {
    case smtp::Protection::Kind::Clear:
    case smtp::Protection::Kind::Verified:
        // Returns a new empty message and not out, which already holds the detail: there is
        // nothing to add to the report of the delivery.
        return {};
    case smtp::Protection::Kind::Unverified:
        out.sentence = QStringLiteral("salió cifrado, con un certificado del servidor que no se pudo verificar");
        return out;
    // Kept apart from Clear, which says nothing: here the server offered encryption and the notice
    // still crossed the network readable.
    case smtp::Protection::Kind::ClearAfterTlsFailure:
        out.sentence = QStringLiteral("salió sin cifrar: el servidor ofrece cifrado (STARTTLS), pero no se pudo "
                                      "establecer");
        return out;
    }
    return {};
}
