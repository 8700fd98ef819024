// Arbitrary server bytes against the client's side of one SMTP connection.
//
// The bytes are read twice: in one piece, and in small pieces whose sizes
// follow from the input. Both readings must lead to the same events: how the
// network cuts a stream must never change what the client does.
#include "ipwatch/NotificationMessage.h"
#include "smtp/SmtpDialogue.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A fresh copy of one notice for each reading: the dialogue changes the
// queue, never the message.
EmailMessagePtr notification()
{
    static const EmailMessagePtr prototype = [] {
        MailSettings settings;
        settings.sender = QStringLiteral("Vigia <vigia@example.com>");
        settings.subject = QStringLiteral("IP");
        settings.recipient = QStringLiteral("ana@example.com");
        settings.copyRecipient = QStringLiteral("luis@example.org");
        EmailMessagePtr message = notificationMessage(QStringLiteral("203.0.113.7"), settings);
        // As the notice channel gives it, before any attempt.
        message->MessageId = QStringLiteral("<fuzz.1@example.com>");
        return message;
    }();
    return std::make_shared<EmailMessage>(*prototype);
}

// Every event in order, as one text: cheap to build at every input and to
// compare between the two readings.
class Recorder : public smtp::Dialogue::Events {
public:
    QByteArray log;
    int ends = 0;
    int bodies = 0;
    int sent = 0;
    int refused = 0;

    void send(const QByteArray& bytes) override
    {
        check(bytes.endsWith("\r\n"), "everything sent ends with CR LF");
        // The message data is the only multi-line write; any other line
        // holding a line end would smuggle a second command.
        if (bytes.startsWith("Date: ")) {
            ++bodies;
            check(bytes.endsWith("\r\n.\r\n"), "the data ends with the dot line");
        } else {
            check(bytes.indexOf('\n') == bytes.size() - 1 && bytes.indexOf('\r') == bytes.size() - 2,
                "a command is one line");
        }
        log.append("send ").append(bytes.left(4)).append('\n');
    }
    void connectionEstablished(const QString&) override { log.append("established\n"); }
    void messageSent(const EmailMessagePtr& message) override
    {
        check(message != nullptr, "a sent message is named");
        ++sent;
        log.append("sent\n");
    }
    void mailSent() override
    {
        ++ends;
        log.append("mailsent\n");
    }
    void serverError(int code, const QString&, const EmailMessagePtr& message) override
    {
        if (message)
            ++refused;
        log.append("servererror ").append(QByteArray::number(code)).append('\n');
    }
    void recipientRefused(const QString& address, int code, const QString&, const EmailMessagePtr& m) override
    {
        check(m != nullptr && code >= 500 && code < 600, "only a 5xx refuses a recipient of a message under way");
        check(!address.contains(QLatin1Char('<')) && !address.contains(QLatin1Char('>')), "the bare address");
        log.append("refused ").append(QByteArray::number(code)).append('\n');
    }
    void failed(const smtp::Failure&) override
    {
        ++ends;
        log.append("failed\n");
    }
};

// Feeds `input` in pieces of the sizes `pieceSize` gives to the same
// receive() the socket adapter calls. When the dialogue asks for TLS, the
// bytes after the 220 stand for what arrives once the handshake is done.
template <typename PieceSize> QByteArray play(const QByteArray& input, PieceSize pieceSize)
{
    QList<EmailMessagePtr> queue{notification()};
    const EmailMessagePtr message = queue.first();
    Recorder events;
    smtp::Dialogue::Settings settings;
    settings.username = QStringLiteral("vigia");
    settings.password = QStringLiteral("clave");
    settings.addressLiteral = QStringLiteral("[127.0.0.1]");
    settings.clock = [] { return QDateTime::fromSecsSinceEpoch(1709625600); };
    // A local relay: the credentials may go out without TLS, so every step
    // of the dialogue can be reached.
    settings.peerIsLoopback = true;
    smtp::Dialogue dialogue(queue, events, settings);

    qsizetype at = 0;
    bool closed = false;
    while (at < input.size() && !closed) {
        const qsizetype size = std::min(pieceSize(at), input.size() - at);
        // A view, not a copy: the reader copies what it keeps.
        const smtp::Dialogue::Step step = dialogue.receive(QByteArray::fromRawData(input.constData() + at, size));
        at += size;
        check(dialogue.heldBytes() <= smtp::ReplyReader::MaxLineLength + smtp::ReplyReader::MaxReplyLength + size,
            "the reader's buffer stays bounded");
        switch (step.next) {
        case smtp::Dialogue::Next::Read:
            break;
        case smtp::Dialogue::Next::StartTls:
            check(step.discarded >= 0 && step.discarded <= at, "only received bytes are discarded");
            check(dialogue.heldBytes() == 0, "nothing received in the clear survives the switch");
            events.log.append("starttls\n");
            at -= step.discarded;
            dialogue.tlsEstablished();
            break;
        case smtp::Dialogue::Next::Close:
            closed = true;
            break;
        }
    }

    const bool waiting = !dialogue.finished();
    // The peer hangs up at the end of the bytes.
    dialogue.connectionLost(smtp::Failure{});
    check(events.ends == 1, "exactly one MailSent or Error, after the peer hangs up");
    check(!waiting || events.log.endsWith("failed\n"), "a waiting dialogue fails when the peer hangs up");
    check(events.bodies <= 1 && events.sent <= events.bodies, "the data goes out once, and only sent data counts");
    check(events.sent + events.refused <= 1, "one message is sent or refused, never both");
    check(queue.contains(message) == (events.sent + events.refused == 0),
        "a message leaves the queue only when sent or refused");
    return events.log;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray whole = play(input, [](qsizetype) { return qsizetype(1) << 30; });
    const QByteArray pieces = play(input, [&input](qsizetype at) {
        // Sizes 1 to 61, taken from the bytes themselves so that a crash
        // replays the same way.
        const unsigned char byte = at < input.size() ? static_cast<unsigned char>(input.at(at)) : 0;
        return qsizetype((byte * 31u + unsigned(at)) % 61u + 1u);
    });
    if (whole != pieces) {
        std::fprintf(stderr, "in one piece:\n%s\nin pieces:\n%s\n", whole.constData(), pieces.constData());
        check(false, "the events do not depend on how the bytes arrive");
    }
    return 0;
}
