#pragma once

#include "smtp/Capabilities.h"
#include "smtp/EmailMessage.h"
#include "smtp/Failure.h"
#include "smtp/ServerAddress.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace smtp {

// One server reply: its code, taken from its last line (RFC 5321 section
// 4.2.1; 0 when that line starts with no three digits), and every line of it
// exactly as received, line ends included.
struct Reply {
    int code = 0;
    QByteArray text;
    // False when the lines carry different codes ("250-ok" then "550 no"):
    // such a reply means nothing, neither acceptance nor refusal.
    bool consistent = true;
};

// Cuts received bytes into whole replies. Only complete lines are looked
// at; a reply ends at the line whose code is followed by something other
// than "-" (RFC 5321 section 4.2.1). The buffer is bounded: a peer that
// sends an endless line or an endless reply is not an SMTP server.
class ReplyReader {
public:
    // RFC 5321 section 4.5.3.1.5 allows 512 octets a reply line; this
    // leaves room for servers that stretch it.
    static constexpr qsizetype MaxLineLength = 8 * 1024;
    static constexpr qsizetype MaxReplyLength = 64 * 1024;

    // Returns false once the bounds are broken; the reader is then useless.
    // Call next() until it gives nothing after every feed: the buffer then
    // holds at most MaxLineLength bytes plus the last piece fed.
    bool feed(const QByteArray& bytes);
    std::optional<Reply> next();
    bool overflowed() const { return overflowed_; }
    // Bytes fed but not yet handed back in a reply.
    qsizetype held() const { return buffer_.size() - start_ + partial_.text.size(); }
    void clear();

private:
    QByteArray buffer_;
    // Where the lines not yet taken start, and how far a line end was
    // looked for.
    qsizetype start_ = 0;
    qsizetype searched_ = 0;
    Reply partial_;
    bool overflowed_ = false;
};

// The client side of one SMTP connection as a state machine: received
// bytes in, command lines and events out, no I/O. The queue is shared with
// the owner, who may append to it at any time; a message leaves it only
// when the server accepts or refuses it.
class Dialogue {
public:
    // The most a single receive() should be given; the socket's read buffer
    // is bounded by it so that one read never outgrows the reader's bounds.
    static constexpr qsizetype MaxReadSize = ReplyReader::MaxReplyLength;
    // RFC 5321 section 4.5.3.1.4, CR LF included.
    static constexpr qsizetype MaxCommandLine = 512;

    class Events {
    public:
        virtual ~Events() = default;
        // One command line or the whole message data, CR LF included,
        // meant for a single write.
        virtual void send(const QByteArray& bytes) = 0;
        virtual void connectionEstablished(const QString& greeting) = 0;
        virtual void messageSent(const EmailMessagePtr& message) = 0;
        virtual void mailSent() = 0;
        virtual void serverError(int code, const QString& reply, const EmailMessagePtr& message) = 0;
        // One recipient refused with 5xx; the message goes on to the others.
        virtual void recipientRefused(
            const QString& address, int code, const QString& reply, const EmailMessagePtr& message)
            = 0;
        // The dialogue cannot go on; the owner closes the connection. The
        // message under way stays queued.
        virtual void failed(const Failure& failure) = 0;
    };

    struct Settings {
        QString username;
        QString password;
        QString addressLiteral; // "[192.0.2.1]" or "[IPv6:...]"
        bool tlsAvailable = true;
        std::function<QDateTime()> clock;
        // With Implicit the connection is encrypted before the greeting.
        Security security = Security::Opportunistic;
        // Credentials cross no network to a server on 127.0.0.0/8 or ::1,
        // so without TLS they go only there.
        bool peerIsLoopback = false;
        // With an account: its access token, presented with XOAUTH2 for
        // username instead of any password. The message then goes only
        // after the server accepted the token, and the token only inside
        // TLS, to a server that offers XOAUTH2.
        std::optional<QString> accessToken = std::nullopt;
        // Set on the connection that follows one whose TLS handshake
        // failed (the TLS library's words): this one asks for no STARTTLS.
        std::optional<QString> tlsFailed = std::nullopt;
    };

    // What the owner does once receive() returns.
    enum class Next {
        // Go on reading.
        Read,
        // The server agreed to STARTTLS: throw away whatever else was
        // received in the clear (RFC 3207 section 6: it can only be an
        // injection), start the handshake and call tlsEstablished().
        StartTls,
        // The dialogue is over: close the connection once the writes are out.
        Close
    };
    struct Step {
        Next next = Next::Read;
        // At least one complete reply came in: the server is alive.
        bool replied = false;
        // With StartTls: how many of the bytes received so far came after
        // the server's 220 and were thrown away.
        qsizetype discarded = 0;
    };

    Dialogue(QList<EmailMessagePtr>& queue, Events& events, Settings settings);

    // The one way in for the server's bytes, in whatever pieces the network
    // cuts them: every complete reply is handled before it returns. A peer
    // that breaks the reader's bounds is no SMTP server and ends the
    // dialogue.
    Step receive(const QByteArray& bytes);
    void tlsEstablished();
    // The connection broke or went silent for too long: `failure` says how.
    // No failure once QUIT was sent.
    void connectionLost(const Failure& failure);
    // Bytes received but not yet part of a complete reply.
    qsizetype heldBytes() const { return reader_.held(); }

    // Port 25 with no password and no token: nothing secret rides on the
    // connection, so TLS is taken as mail servers take it from each other
    // (opportunistic TLS): a certificate that cannot be verified still
    // gives an encrypted session, and a handshake that fails altogether
    // is worth a new connection in the clear (RFC 3207 section 4.1 leaves
    // going on to the client). Anywhere else a certificate must be valid.
    bool opportunistic() const;
    bool encrypted() const { return tlsActive_; }
    // Why the dialogue goes on in the clear although the server offered
    // STARTTLS: its refusal, or the earlier handshake that failed.
    std::optional<QString> clearAfterTls() const { return clearAfterTls_; }

    // QUIT was sent or the dialogue failed: the connection is of no more
    // use, and its loss is no failure.
    bool finished() const { return state_ == State::Quit || state_ == State::Closed; }
    // Nothing more is expected from the server: the owner may close.
    bool closed() const { return state_ == State::Closed; }

private:
    enum class State {
        Greeting,
        Ehlo,
        HeloFallback,
        StartTls,
        TlsHandshake,
        Auth,
        TokenAuth,
        MailFrom,
        Rcpt,
        Data,
        Body,
        Reset,
        Quit,
        Closed
    };

    void handleReply(const Reply& reply);
    bool sendLine(const QString& line);
    void quitAndFail(Failure::Kind kind, const QString& detail, Failure::Cause cause = Failure::Cause::None);
    void noEncryption(Failure::Cause cause, const QString& detail);
    void startTlsRefused(const Reply& reply);
    bool hasCredentials() const;
    void sendEhlo();
    void fallBackToHelo();
    void afterIntroduction();
    void answerChallenge(const Reply& reply);
    void signInWithToken();
    void tokenReply(const Reply& reply);
    void startNextOrFinish();
    void nextRecipientOrData();
    void unexpected(const Reply& reply);
    void fail(Failure::Kind kind, const Reply& reply = {});
    void fail(const Failure& failure);

    QList<EmailMessagePtr>& queue_;
    Events& events_;
    Settings settings_;
    ReplyReader reader_;
    State state_ = State::Greeting;
    bool tlsActive_ = false;
    bool authAnswered_ = false;
    // From the last EHLO reply; kept across a refused STARTTLS, for going
    // on in the clear.
    Capabilities capabilities_;
    std::optional<QString> clearAfterTls_;
    // Answers to AUTH challenges, each a whole line.
    QByteArray usernameLine_;
    QByteArray passwordLine_;
    QList<QByteArray> linedUpAnswers_;
    // XOAUTH2: the client's response, whether it went out, and the
    // server's error challenge once one came.
    QByteArray tokenResponse_;
    bool tokenResponseSent_ = false;
    std::optional<QByteArray> tokenErrorChallenge_;
    EmailMessagePtr current_;
    // The message under way goes as 8-bit data (RFC 6152).
    bool eightBitData_ = false;
    QStringList recipients_;
    qsizetype nextRecipient_ = 0;
    qsizetype acceptedRecipients_ = 0;
    Reply lastRefusal_;
};

} // namespace smtp
