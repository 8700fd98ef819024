#include "ipwatch/TestMail.h"

#include "ipwatch/NoticeReasons.h"
#include "ipwatch/SmtpChannel.h"
#include "smtp/SMTPSocket.h"

namespace {

// A reason ends the sentence it is put in; some come with a full stop of their own.
QString withoutFullStop(QString reason)
{
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason;
}

QString notSent(const QString& reason)
{
    return QStringLiteral("La prueba no salió: %1.").arg(withoutFullStop(reason));
}

} // namespace

TestMail::TestMail(QObject* parent)
    : QObject(parent)
    , socket_(new SMTPSocket(this))
    , channel_(new SmtpChannel(socket_, this))
    , clock_([] { return QDateTime::currentDateTime(); })
{
    connect(channel_, &NotificationChannel::delivered, this, [this] {
        QStringList accepted;
        for (const QString& address : recipients_)
            if (!refusedAddresses_.contains(address))
                accepted << address;
        outcome_ = QStringLiteral("Prueba enviada a %1.").arg(accepted.join(QLatin1String(", ")));
        if (!refused_.isEmpty())
            outcome_ += QStringLiteral(" El servidor no la aceptó para %1.").arg(refused_.join(QLatin1String("; ")));
    });
    connect(channel_, &NotificationChannel::kept, this, [this](const QString& reason) { outcome_ = notSent(reason); });
    connect(channel_, &NotificationChannel::refused, this,
        [this](const QString&, int code, const QString& reply) { outcome_ = notSent(refusalReason(code, reply)); });
    connect(channel_, &NotificationChannel::recipientRefused, this,
        [this](const QString& recipient, int, const QString& reply) {
            refusedAddresses_ << recipient;
            refused_ << QStringLiteral("%1 (%2)").arg(recipient, replyFirstLine(reply));
        });
    connect(channel_, &NotificationChannel::finished, this, [this] { end(outcome_); });
    connect(socket_, &SMTPSocket::Disconnected, this, [this] {
        running_ = false;
        emit closed();
    });
}

TestMail::~TestMail() = default;

QString TestMail::body() { return QStringLiteral("Mensaje de prueba de Lunetra: el correo está bien configurado."); }

bool TestMail::start(const MailSettings& settings)
{
    if (busy())
        return false;
    refusedAddresses_.clear();
    refused_.clear();
    recipients_ = settings.recipients();
    if (const QString reason = reasonNotToSend(settings); !reason.isEmpty()) {
        end(notSent(reason));
        emit closed();
        return true;
    }
    running_ = true;
    // Replaced by what the channel reports; kept only if it reports nothing.
    outcome_ = notSent(QStringLiteral("no se pudo entregar al servidor de correo"));
    channel_->send(body(), settings);
    return true;
}

void TestMail::end(const QString& outcome)
{
    // With the time, so that two tests in a row that end the same way still
    // read as two answers.
    emit finished(QStringLiteral("%1 · %2").arg(clock_().toString(QStringLiteral("HH:mm")), outcome));
}

bool TestMail::busy() const { return running_ || channel_->busy(); }

void TestMail::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
