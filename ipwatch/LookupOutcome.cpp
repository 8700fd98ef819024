/*
 * Turns the printed answers of address services into an outcome and its Spanish wording:
 * singleAnswerOutcome() fills the fields from one answer, and the text methods only read them, so
 * address, sources and answers must be set first.
 */
#include "ipwatch/LookupOutcome.h"

#include "ipwatch/PublicAddress.h"

namespace {
QString listed(const QStringList& names)
{
    // last() needs a non-empty list; here no names give an empty text and one name stands alone.
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" y ") + names.last();
}
} // namespace

QString LookupOutcome::sourceText() const { return listed(sources); }

QString LookupOutcome::serviceNote() const
{
    QStringList notes;
    for (const ServiceAnswer& answer : answers) {
        if (!answer.address) {
            // Line breaks and runs of spaces collapse, keeping the note on one line; blank output
            // counts as no reply.
            const QString printed = answer.output.simplified();
            notes << (printed.isEmpty()
                    ? QStringLiteral("%1 no respondió, o respondió con un error").arg(answer.host)
                    : QStringLiteral("%1 no dio una dirección IP pública («%2»)").arg(answer.host, printed.left(60)));
        } else if (answer.address != address) {
            // Also reached when no address was settled on: an optional holding a value never
            // equals an empty one.
            notes << QStringLiteral("%1 dio %2, que ninguna otra respuesta confirma").arg(answer.host, *answer.address);
        }
    }
    if (notes.isEmpty() || (answers.size() == 1 && !address))
        return QString();
    if (address)
        notes << QStringLiteral("la dirección es %1 según %2").arg(*address, sourceText());
    return notes.join(QStringLiteral("; "));
}

LookupOutcome singleAnswerOutcome(const QString& host, const QString& output)
{
    LookupOutcome outcome;
    outcome.answers = {{host, output, publicAddress(output)}};
    outcome.address = outcome.answers.first().address;
    if (outcome.address) {
        // Without a host, sources stays empty and so does sourceText().
        if (!host.isEmpty())
            outcome.sources = {host};
        return outcome;
    }
    outcome.output = output;
    outcome.problem = output.trimmed().isEmpty()
        ? QStringLiteral("el servicio de direcciones no respondió, o respondió con un error")
        : QStringLiteral("la respuesta del servicio no es una dirección IP pública");
    return outcome;
}
