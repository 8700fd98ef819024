#include "ipwatch/WatchStatus.h"

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/NoticeReasons.h"

WatchStatus::WatchStatus(ChangeNotifier* notifier, QObject* parent)
    : QObject(parent)
    , clock_([] { return QDateTime::currentDateTime(); })
{
    connect(notifier, &ChangeNotifier::checked, this, [this](const QString& address, bool, const QString& sources) {
        checkedAt_ = clock_();
        checkedAddress_ = address;
        checkedWith_ = sources;
        checkProblem_.clear();
        update();
    });
    connect(notifier, &ChangeNotifier::checkFailed, this, [this](const QString& reason, const QString&) {
        checkedAt_ = clock_();
        checkProblem_ = reason;
        update();
    });
    connect(notifier, &ChangeNotifier::sent, this, [this](const QString&, const QString& recipients) {
        sentAt_ = clock_();
        sentTo_ = recipients;
        noticeProblem_.clear();
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::kept, this, [this](const QString&, const QString& reason) {
        noticeProblem_ = reason;
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::refused, this, [this](const QString&, int code, const QString& reply) {
        noticeProblem_ = refusalReason(code, reply);
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::notAttempted, this, [this](const QString&, const QString& reason) {
        notSetUp_ = reason == mailNotSetUpReason();
        noticeProblem_ = reason;
        update();
    });
}

void WatchStatus::setLookingUp(bool lookingUp)
{
    if (lookingUp_ == lookingUp)
        return;
    lookingUp_ = lookingUp;
    update();
}

void WatchStatus::setMailSetUp(bool setUp)
{
    if (notSetUp_ == !setUp)
        return;
    notSetUp_ = !setUp;
    // The notice that waited for the mail to be set up waits no more.
    if (setUp && noticeProblem_ == mailNotSetUpReason())
        noticeProblem_.clear();
    update();
}

void WatchStatus::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

QString WatchStatus::at(const QDateTime& when) const
{
    // Today's time alone; an older one with its day.
    return when.date() == clock_().date() ? QStringLiteral("a las %1").arg(when.toString(QStringLiteral("HH:mm")))
                                          : QStringLiteral("el %1").arg(when.toString(QStringLiteral("dd/MM HH:mm")));
}

QString WatchStatus::text() const
{
    QStringList parts;
    if (lookingUp_)
        parts << QStringLiteral("Buscando tu IP pública…");
    else if (checkedAt_.isValid())
        parts << (checkProblem_.isEmpty()
                ? QStringLiteral("Comprobada %1%2: %3.")
                      .arg(at(checkedAt_),
                          checkedWith_.isEmpty() ? QString() : QStringLiteral(" con %1").arg(checkedWith_),
                          checkedAddress_)
                : QStringLiteral("Comprobación fallida %1: %2.").arg(at(checkedAt_), checkProblem_));
    if (notSetUp_)
        parts << QStringLiteral("Configura el correo en Edición → Preferencias.");
    else if (!noticeProblem_.isEmpty())
        parts
            << QStringLiteral("El aviso no salió: %1; se reintentará en la próxima comprobación.").arg(noticeProblem_);
    else if (sentAt_.isValid())
        parts << QStringLiteral("Último aviso %1 a %2.").arg(at(sentAt_), sentTo_);
    return parts.join(QLatin1Char(' '));
}

void WatchStatus::update() { emit changed(text()); }
