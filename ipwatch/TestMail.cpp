/*
 * Sends one test message through its own socket and channel, and turns what the channel reports
 * into one outcome text. While a test runs, the channel's signals write outcome_, and its finished
 * signal hands that text to end(). Reporting and closing are separate steps: running_ stays true
 * until the socket disconnects, and then closed is emitted. cancel() goes round this path by
 * replacing the socket and the channel with a fresh pair.
 */
#include "ipwatch/TestMail.h"

#include "ipwatch/OutcomeMessage.h"
#include "ipwatch/SmtpChannel.h"
#include "smtp/SMTPSocket.h"

namespace {

QString notSent(const OutcomeMessage& why) { return why.text(QStringLiteral("La prueba no salió")); }

QString firstLine(const QString& reply) { return reply.section(QLatin1Char('\n'), 0, 0).trimmed(); }

} // namespace

TestMail::TestMail(QObject* parent)
    : QObject(parent)
    , clock_([] { return QDateTime::currentDateTime(); })
{
    connectChannel();
}

TestMail::~TestMail() = default;

void TestMail::connectChannel()
{
    socket_ = new SMTPSocket(this);
    socket_->setNoReplyTimeout(noReplyTimeoutMs);
    channel_ = new SmtpChannel(socket_, this);
    // The accepted recipients are worked out by subtraction, so refusals have to be recorded
    // before this runs. With three recipients and the second refused, the first and third are
    // named as sent, and the second follows with its reply.
    connect(channel_, &NotificationChannel::delivered, this, [this](const QString&, const OutcomeMessage& note) {
        QStringList accepted;
        for (const QString& address : recipients_)
            if (!refusedAddresses_.contains(address))
                accepted << address;
        outcome_ = QStringLiteral("Prueba enviada a %1.").arg(accepted.join(QLatin1String(", ")));
        if (!note.isEmpty())
            outcome_ += u' ' + note.standalone();
        if (!refused_.isEmpty()) {
            outcome_ += QStringLiteral(" El servidor no la aceptó para %1.").arg(refused_.join(QLatin1String("; ")));
            outcome_ += u'\n' + refusedStep_;
        }
    });
    connect(channel_, &NotificationChannel::kept, this, [this](const OutcomeMessage& why) { outcome_ = notSent(why); });
    connect(channel_, &NotificationChannel::refused, this,
        [this](const QString&, int code, const QString& reply) { outcome_ = notSent(refusalMessage(code, reply)); });
    connect(channel_, &NotificationChannel::recipientRefused, this,
        [this](const QString& recipient, int code, const QString& reply) {
            refusedAddresses_ << recipient;
            // Each refusal overwrites the next step, so after several the text ends with the last
            // one's advice, given once.
            refusedStep_ = recipientRefusalMessage(recipient, code, reply).nextStep;
            refused_ << QStringLiteral("%1 (%2)").arg(recipient, firstLine(reply));
        });
    connect(channel_, &NotificationChannel::finished, this, [this] { end(outcome_); });
    connect(socket_, &SMTPSocket::Disconnected, this, [this] {
        running_ = false;
        emit closed();
    });
}

QString TestMail::body() { return QStringLiteral("Mensaje de prueba de Lunetra: el correo está bien configurado."); }

bool TestMail::start(const MailSettings& settings)
{
    if (busy())
        return false;
    // refusedStep_ can keep its old text: it is read only when refused_ has entries, and adding an
    // entry sets it again.
    refusedAddresses_.clear();
    refused_.clear();
    reported_ = false;
    recipients_ = settings.recipients();
    // running_ is still false on this path. The result is true all the same, because the request
    // got its answer; false is kept for a test already under way.
    if (const OutcomeMessage why = reasonNotToSend(settings); !why.isEmpty()) {
        end(notSent(why));
        emit closed();
        return true;
    }
    // Set before send(), so that a disconnection reported during that call is not overwritten
    // afterwards and the test left busy.
    running_ = true;
    // Replaced by what the channel reports; kept only if it reports nothing.
    OutcomeMessage unknown;
    unknown.sentence = QStringLiteral("no se pudo entregar al servidor de correo");
    outcome_ = notSent(unknown);
    channel_->send(body(), settings);
    return true;
}

void TestMail::cancel()
{
    if (!busy())
        return;
    // The client offers no way to drop a connection half-way; the test's
    // own socket goes instead, and with it the connection (the server sees
    // it closed), and a fresh one waits for the next test.
    delete channel_;
    // The channel was built on this socket, so it is deleted first. Their signal connections go
    // with them, which is why connectChannel() has to wire the new pair.
    delete socket_;
    connectChannel();
    running_ = false;
    // A test cancelled after its outcome was reported, but before the connection closed, emits
    // closed without a second outcome.
    if (!reported_)
        end(QStringLiteral("Prueba cancelada."));
    emit closed();
}

void TestMail::end(const QString& outcome)
{
    reported_ = true;
    // With the time, so that two tests in a row that end the same way still
    // read as two answers.
    emit finished(QStringLiteral("%1 · %2").arg(clock_().toString(QStringLiteral("HH:mm")), outcome));
}

bool TestMail::busy() const { return running_ || channel_->busy(); }

void TestMail::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
