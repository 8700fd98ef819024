/*
 * Settles one address check through a chain of asynchronous fetches on a single Shell. start()
 * resets the round and askNext() launches a command line; its completion brings fetchEnded(),
 * which records the answer and calls decide(). That either asks the next service, arms the timer
 * for a second question to the same one, or ends the check. The paths that end it meet in
 * finish(), which updates the rests and emits the outcome.
 */
#include "ipwatch/AddressLookup.h"

#include "ipwatch/PublicAddress.h"
#include "platform/Shell.h"

#include <QHash>
#include <QTimer>

#include <algorithm>

namespace {
std::chrono::milliseconds& recheckDelayOverride()
{
    // Negative means no override; zero is an override and re-checks without delay.
    static std::chrono::milliseconds delay{-1};
    return delay;
}
} // namespace

AddressLookup::AddressLookup(QObject* parent)
    : QObject(parent)
    , shell_(new Shell(this))
    , recheckTimer_(new QTimer(this))
{
    shell_->Mode = 1;
    recheckTimer_->setSingleShot(true);
    connect(shell_, &Shell::Completed, this, &AddressLookup::fetchEnded);
    connect(recheckTimer_, &QTimer::timeout, this, &AddressLookup::recheck);
}

AddressLookup::~AddressLookup() = default;

void AddressLookup::setRecheckDelayForTesting(std::chrono::milliseconds delay) { recheckDelayOverride() = delay; }

bool AddressLookup::start(const QString& known)
{
    // The caller joins the running check, and its own `known` is ignored.
    if (running_)
        return false;
    running_ = true;
    known_ = known;
    order_ = rests_.order(IPLookup::services());
    next_ = 0;
    asked_.clear();
    recheck_.reset();
    round_.start();
    // Queued so that finished() cannot come before started() or before this call returns.
    if (order_.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { finishWithout(QStringLiteral("no hay ningún servicio de direcciones")); },
            Qt::QueuedConnection);
    else
        askNext();
    emit started();
    return true;
}

void AddressLookup::askNext()
{
    // Each service its share of what is left of the round, so that services
    // that do not answer cannot take the last ones' time.
    const qint64 left = std::max<qint64>(IPLookup::roundBoundMs - round_.elapsed(), 1);
    // With 9000 ms left and three services to go, the first gets 3000 ms; if it ends after 1000
    // ms, the next gets 8000 / 2 = 4000 ms.
    const qsizetype waiting = recheck_ ? 1 : order_.size() - next_;
    shell_->timeout = std::chrono::milliseconds(std::max<qint64>(left / waiting, 1));
    shell_->Execute(recheck_ ? recheck_->commandLine : order_[next_].commandLine);
}

void AddressLookup::fetchEnded()
{
    // Only the one command line under way ends a fetch.
    if (!running_ || (!recheck_ && next_ >= order_.size()))
        return;
    if (shell_->StartFailed) {
        // Out of descriptors or processes: this side's fault, and the next
        // service would fail the same way. No service is to blame.
        asked_.clear();
        // With asked_ empty, finish() leaves the rests alone, even for services that answered
        // earlier in this round.
        finishWithout(QStringLiteral("el sistema no dejó poner en marcha la consulta de la dirección («%1»)")
                          .arg(shell_->StartError));
        return;
    }
    const LookupService service = recheck_ ? *recheck_ : order_[next_++];
    const QString output = shell_->Result;
    asked_ << Asked{service, {service.host, output, publicAddress(output)}};
    emit answered(service.host, output);
    decide();
}

void AddressLookup::decide()
{
    // Votes count answers, not services, so a re-check can confirm its own service. Past the loop
    // no address has two votes, so `given` holds no duplicates.
    QHash<QString, int> votes;
    QStringList given;
    for (const Asked& asked : std::as_const(asked_)) {
        if (!asked.answer.address)
            continue;
        given << *asked.answer.address;
        if (++votes[*asked.answer.address] == 2) {
            finishWith(*asked.answer.address);
            return;
        }
    }
    if (!recheck_) {
        // Holds only while no other address was given: after a new address, the known one makes
        // two, and asking goes on because a third answer may still confirm the new one.
        if (given.size() == 1 && given.first() == known_) {
            finishWith(known_);
            return;
        }
        if (next_ < order_.size() && round_.elapsed() < IPLookup::roundBoundMs) {
            askNext();
            return;
        }
    }
    // Nothing is confirmed and nobody is left to ask. The address the watch
    // already has stands if any answer gave it: the others contradict
    // more than they tell.
    if (given.contains(known_)) {
        finishWith(known_);
        return;
    }
    // running_ stays true while the timer waits, so a start() meanwhile joins this check.
    if (given.size() == 1 && !recheck_) {
        for (const Asked& asked : std::as_const(asked_))
            if (asked.answer.address)
                recheck_ = asked.service;
        const auto overridden = recheckDelayOverride();
        recheckTimer_->start(overridden.count() >= 0 ? overridden : recheckDelay);
        return;
    }
    // Here the one service asked gave no address: a re-check would have made asked_ two long.
    if (asked_.size() == 1) {
        finish(singleAnswerOutcome(asked_.first().answer.host, asked_.first().answer.output));
        return;
    }
    if (given.isEmpty()) {
        const bool silent = std::all_of(
            asked_.cbegin(), asked_.cend(), [](const Asked& asked) { return asked.answer.output.trimmed().isEmpty(); });
        finishWithout(silent
                ? QStringLiteral("ningún servicio de direcciones respondió, o todos respondieron con un error")
                : QStringLiteral("ningún servicio de direcciones dio una dirección IP pública"));
        return;
    }
    // The second answer was either no address or a different one; the message names the first.
    if (recheck_) {
        finishWithout(QStringLiteral("%1 dio una dirección nueva, %2, que no se pudo confirmar")
                          .arg(recheck_->host, given.first()));
        return;
    }
    QStringList whoSaidWhat;
    for (const Asked& asked : std::as_const(asked_))
        if (asked.answer.address)
            whoSaidWhat << QStringLiteral("%1: %2").arg(asked.answer.host, *asked.answer.address);
    finishWithout(QStringLiteral("las respuestas no coinciden (%1)").arg(whoSaidWhat.join(QStringLiteral("; "))));
}

void AddressLookup::recheck()
{
    // A fresh clock gives the re-check the whole bound, not what the first round left.
    round_.start();
    askNext();
}

void AddressLookup::finishWith(const QString& address)
{
    LookupOutcome outcome;
    outcome.address = address;
    for (const Asked& asked : std::as_const(asked_)) {
        if (asked.answer.address == address && !outcome.sources.contains(asked.answer.host))
            outcome.sources << asked.answer.host;
    }
    finish(std::move(outcome));
}

void AddressLookup::finishWithout(const QString& problem)
{
    LookupOutcome outcome;
    outcome.problem = problem;
    finish(std::move(outcome));
}

void AddressLookup::finish(LookupOutcome outcome)
{
    outcome.answers.clear();
    bool anyAddress = false;
    for (const Asked& asked : std::as_const(asked_)) {
        outcome.answers << asked.answer;
        anyAddress = anyAddress || asked.answer.address;
    }
    // When nobody gave an address, the fault is most likely this side's
    // (no network yet): no service is to blame for it.
    if (anyAddress) {
        // A service whose address differs from the settled one counts as failed. With nothing
        // settled, one that gave an address is neither credited nor blamed.
        for (const Asked& asked : std::as_const(asked_)) {
            if (outcome.address && asked.answer.address == outcome.address)
                rests_.answered(asked.service.url);
            else if (!asked.answer.address || outcome.address)
                rests_.failed(asked.service.url);
        }
    }
    // Cleared before the signal, so that a slot of finished() can start the next check at once.
    running_ = false;
    recheck_.reset();
    emit finished(outcome);
}
