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
    connect(notifier, &ChangeNotifier::sendStarted, this, [this] { refusedDuringSend_.clear(); });
    connect(notifier, &ChangeNotifier::recipientRefused, this,
        [this](const QString& recipient) { refusedDuringSend_ << recipient; });
    connect(notifier, &ChangeNotifier::sent, this, [this](const QString&, const QString& recipients) {
        sentAt_ = clock_();
        sentTo_ = recipients;
        refusedTo_ = refusedDuringSend_;
        noticeProblem_.clear();
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::kept, this, [this](const QString&, const QString& reason) {
        noticeProblem_ = reason;
        waitsFor_ = Wait::Nothing;
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::refused, this, [this](const QString&, int code, const QString& reply) {
        noticeProblem_ = refusalReason(code, reply);
        waitsFor_ = code == 535 || code == 534 || code == 530 ? Wait::Login
            : code >= 500 && code < 600                     ? Wait::Settings
                                                            : Wait::Nothing;
        notSetUp_ = false;
        update();
    });
    connect(notifier, &ChangeNotifier::notAttempted, this, [this](const QString&, const QString& reason) {
        notSetUp_ = reason == mailNotSetUpReason();
        noticeProblem_ = reason;
        waitsFor_ = Wait::Nothing;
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
    else if (!noticeProblem_.isEmpty()) {
        switch (waitsFor_) {
        case Wait::Login:
            parts << QStringLiteral("El aviso no salió: %1; no se volverá a intentar hasta que cambies el usuario o la "
                                    "contraseña en Edición → Preferencias.")
                         .arg(noticeProblem_);
            break;
        case Wait::Settings:
            parts << QStringLiteral("El aviso no salió: %1; no se volverá a intentar hasta que cambien los ajustes "
                                    "del correo o la dirección.")
                         .arg(noticeProblem_);
            break;
        case Wait::Nothing:
            parts << QStringLiteral("El aviso no salió: %1; se reintentará en la próxima comprobación.")
                         .arg(noticeProblem_);
            break;
        }
    } else if (sentAt_.isValid()) {
        parts << QStringLiteral("Último aviso %1 a %2.").arg(at(sentAt_), sentTo_);
        if (!refusedTo_.isEmpty())
            parts << QStringLiteral("El servidor no lo aceptó para %1.").arg(refusedTo_.join(QLatin1String(", ")));
    }
    return parts.join(QLatin1Char(' '));
}

void WatchStatus::update() { emit changed(text()); }
