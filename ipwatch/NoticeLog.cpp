#include "ipwatch/NoticeLog.h"

#include "ipwatch/ChangeNotifier.h"

NoticeLog::NoticeLog(ChangeNotifier* notifier, History history, QObject* parent)
    : QObject(parent)
    , history_(std::move(history))
{
    using Kind = History::Kind;
    connect(notifier, &ChangeNotifier::checked, this,
        [this](const QString& address, bool changed, const QString& sources) {
            if (changed)
                history_.append(Kind::AddressChanged,
                    sources.isEmpty() ? address : QStringLiteral("%1 (según %2)").arg(address, sources));
        });
    connect(notifier, &ChangeNotifier::checkFailed, this, [this](const QString& reason, const QString& output) {
        // What the service printed, cut short: enough to tell an error page
        // from a silent service when reading the history later.
        const QString printed = output.simplified();
        history_.append(Kind::CheckFailed,
            printed.isEmpty() ? reason : QStringLiteral("%1 («%2»)").arg(reason, printed.left(60)));
    });
    connect(notifier, &ChangeNotifier::sent, this,
        [this](const QString& address, const QString& recipients, const OutcomeMessage& note) {
            const QString line = QStringLiteral("%1 a %2").arg(address, recipients);
            history_.append(
                Kind::NoticeSent, note.isEmpty() ? line : QStringLiteral("%1; %2").arg(line, note.oneLine()));
        });
    // The Spanish sentence, and the server's reply (or the library's words)
    // after it as it came: read later, the reply is what a provider's help
    // pages and support ask for.
    connect(notifier, &ChangeNotifier::kept, this, [this](const QString& address, const OutcomeMessage& why) {
        history_.append(Kind::KeptForRetry, QStringLiteral("%1: %2").arg(address, why.oneLine()));
    });
    connect(notifier, &ChangeNotifier::refused, this, [this](const QString& address, int code, const QString& reply) {
        history_.append(Kind::Refused, QStringLiteral("%1: %2").arg(address, refusalMessage(code, reply).oneLine()));
    });
    connect(notifier, &ChangeNotifier::recipientRefused, this,
        [this](const QString& recipient, int code, const QString& reply) {
            history_.append(Kind::Refused, recipientRefusalMessage(recipient, code, reply).oneLine());
        });
    // Every change that is not mailed says so, and why, on a line of its
    // own, in the status line's words: a user who missed the one desktop
    // notification still finds out which addresses nobody was told of.
    const auto notSent = [this](const QString& address, const OutcomeMessage& why) {
        history_.append(Kind::NotAttempted, QStringLiteral("%1: %2").arg(address, why.oneLine()));
    };
    connect(notifier, &ChangeNotifier::notAttempted, this, notSent);
    connect(notifier, &ChangeNotifier::stillWaiting, this, notSent);
}
