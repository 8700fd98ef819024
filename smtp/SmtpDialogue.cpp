#include "smtp/SmtpDialogue.h"

#include "smtp/MessageData.h"

#include <algorithm>

namespace smtp {

namespace {

int lineCode(QByteArrayView line)
{
    if (line.size() < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = line.at(i);
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

} // namespace

bool ReplyReader::feed(const QByteArray& bytes)
{
    if (overflowed_)
        return false;
    // An overlong line is found by next(), after the complete replies ahead
    // of it: judging the whole piece here would lose a reply that arrived
    // together with the junk after it.
    buffer_.append(bytes);
    return true;
}

std::optional<Reply> ReplyReader::next()
{
    // Lines are taken from start_ on, and the buffer searched from where
    // the last search stopped: a peer that sends many short lines, or one
    // long line a byte at a time, costs time in proportion to its bytes.
    while (!overflowed_) {
        const qsizetype end = buffer_.indexOf('\n', searched_);
        if (end < 0) {
            searched_ = buffer_.size();
            if (buffer_.size() - start_ > MaxLineLength)
                overflowed_ = true;
            // What was taken goes once no whole line is left.
            buffer_.remove(0, start_);
            searched_ -= start_;
            start_ = 0;
            return std::nullopt;
        }
        const QByteArrayView line = QByteArrayView(buffer_).sliced(start_, end + 1 - start_);
        start_ = searched_ = end + 1;
        if (line.size() > MaxLineLength || partial_.text.size() + line.size() > MaxReplyLength) {
            overflowed_ = true;
            return std::nullopt;
        }
        const int code = lineCode(line);
        if (!partial_.text.isEmpty() && code != partial_.code)
            partial_.consistent = false;
        partial_.code = code;
        partial_.text.append(line);
        // "250-..." continues; "250 ...", a bare "250" or anything else ends it.
        if (line.size() > 3 && line.at(3) == '-')
            continue;
        Reply done = std::move(partial_);
        partial_ = Reply{};
        return done;
    }
    return std::nullopt;
}

void ReplyReader::clear()
{
    buffer_.clear();
    start_ = 0;
    searched_ = 0;
    partial_ = Reply{};
    overflowed_ = false;
}

namespace {

QByteArray base64(const QString& text) { return text.toUtf8().toBase64(); }

} // namespace

Dialogue::Dialogue(QList<EmailMessagePtr>& queue, Events& events, Settings settings)
    : queue_(queue)
    , events_(events)
    , settings_(std::move(settings))
{
    if (!settings_.clock)
        settings_.clock = [] { return QDateTime::currentDateTime(); };
    tlsActive_ = settings_.security == Security::Implicit;
    usernameLine_ = base64(settings_.username) + "\r\n";
    passwordLine_ = base64(settings_.password) + "\r\n";
    clearAfterTls_ = settings_.tlsFailed;
}

bool Dialogue::sendLine(const QString& line)
{
    const QByteArray bytes = singleLine(line).toUtf8() + "\r\n";
    // RFC 5321 section 4.5.3.1.4: 512 octets a command line, CR LF
    // included. A longer one would be refused or cut by the server; only
    // a setting (an address, the user name) can make one.
    if (bytes.size() > MaxCommandLine) {
        quitAndFail(Failure::Kind::InvalidSetting,
            QStringLiteral("%1 command longer than %2 octets")
                .arg(line.section(QLatin1Char(' '), 0, 0))
                .arg(MaxCommandLine));
        return false;
    }
    events_.send(bytes);
    return true;
}

void Dialogue::quitAndFail(Failure::Kind kind, const QString& detail, Failure::Cause cause)
{
    events_.send("QUIT\r\n");
    Failure failure;
    failure.kind = kind;
    failure.detail = detail;
    failure.cause = cause;
    fail(failure);
}

void Dialogue::noEncryption(Failure::Cause cause, const QString& detail)
{
    if (!settings_.tlsAvailable)
        return quitAndFail(
            Failure::Kind::NoEncryption, QStringLiteral("no TLS support on this machine"), Failure::Cause::NoTlsHere);
    quitAndFail(Failure::Kind::NoEncryption, detail, cause);
}

Dialogue::Step Dialogue::receive(const QByteArray& bytes)
{
    Step step;
    if (state_ == State::Closed || !reader_.feed(bytes)) {
        step.next = Next::Close;
        return step;
    }
    while (std::optional<Reply> reply = reader_.next()) {
        step.replied = true;
        handleReply(*reply);
        if (state_ == State::TlsHandshake) {
            step.next = Next::StartTls;
            step.discarded = reader_.held();
            reader_.clear();
            return step;
        }
        if (state_ == State::Closed) {
            step.next = Next::Close;
            return step;
        }
    }
    if (reader_.overflowed()) {
        Failure failure;
        failure.kind = Failure::Kind::NotSmtp;
        failure.detail = QStringLiteral("reply longer than the reader's bounds");
        connectionLost(failure);
        step.next = Next::Close;
    }
    return step;
}

void Dialogue::handleReply(const Reply& reply)
{
    const int code = reply.code;
    // Which line to believe cannot be known; counting it as either answer
    // could report a refused message as sent. The message stays queued, as
    // with any peer that does not speak SMTP.
    if (!reply.consistent && !finished()) {
        sendLine(QStringLiteral("QUIT"));
        Failure failure;
        failure.kind = Failure::Kind::NotSmtp;
        failure.code = code;
        failure.reply = QString::fromUtf8(reply.text);
        failure.detail = QStringLiteral("the lines of a reply carry different codes");
        return fail(failure);
    }
    if (state_ == State::StartTls && code != 220)
        return startTlsRefused(reply);
    // A 4yz reply refuses the service for now, not the message (RFC 5321
    // section 4.2.1): it stays queued for the next attempt, as after a
    // broken connection. 421 means the server is closing the channel
    // (sections 3.8 and 4.2.3), so nothing more goes to it; any other gets
    // a QUIT.
    if (code >= 400 && code < 500 && !finished()) {
        if (code != 421)
            sendLine(QStringLiteral("QUIT"));
        return fail(Failure::Kind::TemporaryRefusal, reply);
    }
    switch (state_) {
    case State::Greeting:
        if (code != 220)
            return unexpected(reply);
        if (queue_.isEmpty()) {
            // Nothing to send: the queue is worked through already.
            sendLine(QStringLiteral("QUIT"));
            state_ = State::Quit;
            events_.mailSent();
            return;
        }
        events_.connectionEstablished(QString::fromUtf8(reply.text));
        // Always EHLO: only its reply tells whether the server offers
        // STARTTLS and 8BITMIME, with or without a user name.
        return sendEhlo();
    case State::Ehlo:
        if (code == 500 || code == 502)
            return fallBackToHelo();
        if (code != 250)
            return unexpected(reply);
        capabilities_ = Capabilities::fromEhloReply(reply.text);
        // Nothing crosses the network in the clear when the server can do
        // better (RFC 3207): not the password, not the message.
        if (!tlsActive_ && settings_.tlsAvailable && !settings_.tlsFailed && capabilities_.has("STARTTLS")) {
            sendLine(QStringLiteral("STARTTLS"));
            state_ = State::StartTls;
            return;
        }
        return afterIntroduction();
    case State::HeloFallback:
        if (code != 250)
            return unexpected(reply);
        if (!tlsActive_ && settings_.security != Security::Opportunistic)
            return noEncryption(Failure::Cause::PortNeedsTls, QStringLiteral("the server knows no EHLO"));
        // Without EHLO there is no AUTH, and a message from an account
        // goes signed in or not at all.
        if (settings_.accessToken)
            return quitAndFail(Failure::Kind::AccountNotOffered, QStringLiteral("the server knows no EHLO"));
        return startNextOrFinish();
    case State::StartTls:
        // Anything but 220 went to startTlsRefused above.
        state_ = State::TlsHandshake;
        return;
    case State::TlsHandshake:
        // Nothing may arrive before the handshake; the owner drops it.
        return fail(Failure::Kind::NotSmtp, reply);
    case State::Auth:
        if (!authAnswered_ && (code == 500 || code == 502))
            return fallBackToHelo();
        authAnswered_ = true;
        if (code == 334)
            return answerChallenge(reply);
        if (code == 235)
            return startNextOrFinish();
        return unexpected(reply);
    case State::TokenAuth:
        return tokenReply(reply);
    case State::MailFrom:
        if (code != 250)
            return unexpected(reply);
        return nextRecipientOrData();
    case State::Rcpt:
        if (code == 250 || code == 251) {
            ++acceptedRecipients_;
        } else if (code >= 500 && code < 600) {
            // One unknown address must not keep the notice from the others.
            lastRefusal_ = reply;
            events_.recipientRefused(
                recipients_.at(nextRecipient_ - 1).mid(1).chopped(1), code, QString::fromUtf8(reply.text), current_);
        } else {
            return unexpected(reply);
        }
        return nextRecipientOrData();
    case State::Data:
        if (code != 354)
            return unexpected(reply);
        if (current_->MessageId.isEmpty())
            current_->MessageId = newMessageId(current_->FromAddress);
        events_.send(
            messageData(*current_, settings_.clock(), eightBitData_ ? BodyTransfer::EightBit : BodyTransfer::SevenBit));
        state_ = State::Body;
        return;
    case State::Body: {
        if (code != 250)
            return unexpected(reply);
        const EmailMessagePtr sent = std::move(current_);
        queue_.removeOne(sent);
        events_.messageSent(sent);
        return startNextOrFinish();
    }
    case State::Reset:
        if (code != 250) {
            // A server that will not reset cannot be trusted with the
            // next message.
            sendLine(QStringLiteral("QUIT"));
            return fail(Failure::Kind::NotSmtp, reply);
        }
        return startNextOrFinish();
    case State::Quit:
        state_ = State::Closed;
        return;
    case State::Closed:
        return;
    }
}

bool Dialogue::hasCredentials() const { return !settings_.username.isEmpty() || settings_.accessToken.has_value(); }

bool Dialogue::opportunistic() const { return settings_.security == Security::Opportunistic && !hasCredentials(); }

void Dialogue::sendEhlo()
{
    sendLine(QLatin1String("EHLO ") + settings_.addressLiteral);
    state_ = State::Ehlo;
}

void Dialogue::fallBackToHelo()
{
    // An old server that knows no EHLO, or no AUTH: go on without
    // authentication, and never try it again on this connection.
    sendLine(QLatin1String("HELO ") + settings_.addressLiteral);
    capabilities_ = Capabilities();
    state_ = State::HeloFallback;
}

void Dialogue::tlsEstablished()
{
    if (state_ != State::TlsHandshake)
        return;
    tlsActive_ = true;
    // RFC 3207 section 4.2: everything learnt before the handshake is void.
    capabilities_ = Capabilities();
    sendEhlo();
}

void Dialogue::startTlsRefused(const Reply& reply)
{
    Failure failure;
    failure.code = reply.code;
    failure.reply = QString::fromUtf8(reply.text);
    failure.cause = Failure::Cause::TlsRefused;
    // 421: the server is closing the channel (RFC 5321 section 3.8).
    if (reply.code == 421) {
        failure.kind = Failure::Kind::TemporaryRefusal;
        return fail(failure);
    }
    // RFC 3207 section 4 lets the client go on without TLS. Where the clear
    // text crosses no network, nobody on a network could have made the
    // server refuse, and the password may go there anyway; elsewhere going
    // on would hand it (and the message) to whoever did. With nothing
    // secret to hand, the message goes as it would to a server that
    // offers no TLS at all.
    if (settings_.security == Security::Opportunistic && (settings_.peerIsLoopback || !hasCredentials())) {
        clearAfterTls_ = failure.reply.trimmed();
        return afterIntroduction();
    }
    sendLine(QStringLiteral("QUIT"));
    failure.kind
        = reply.code >= 400 && reply.code < 500 ? Failure::Kind::TemporaryRefusal : Failure::Kind::NoEncryption;
    fail(failure);
}

void Dialogue::afterIntroduction()
{
    if (settings_.accessToken)
        return signInWithToken();
    if (!tlsActive_) {
        // RFC 8314 section 3: a submission port is used encrypted or not
        // at all; the message is private too.
        if (settings_.security != Security::Opportunistic)
            return noEncryption(Failure::Cause::PortNeedsTls, QStringLiteral("the server offers no STARTTLS"));
        // Port 25: the password never crosses a network in the clear, and
        // a server that asks for a log-in would likely refuse the message
        // for good without one. A server that asks for none is a relay:
        // nothing secret is involved, and the message goes.
        if (!settings_.username.isEmpty() && !settings_.peerIsLoopback && capabilities_.has("AUTH"))
            return noEncryption(Failure::Cause::PasswordNeedsTls, QStringLiteral("the server offers no STARTTLS"));
    }
    if (settings_.username.isEmpty())
        return startNextOrFinish();
    authAnswered_ = false;
    linedUpAnswers_.clear();
    if (capabilities_.offersMechanism("LOGIN")) {
        linedUpAnswers_ = {usernameLine_, passwordLine_};
        sendLine(QStringLiteral("AUTH LOGIN"));
        state_ = State::Auth;
    } else if (capabilities_.offersMechanism("PLAIN")) {
        // RFC 4616: authorization identity (empty), NUL, user, NUL, password,
        // as one Base64 text without line breaks however long.
        const QByteArray credentials
            = ('\0' + settings_.username.toUtf8() + '\0' + settings_.password.toUtf8()).toBase64();
        const QByteArray line = "AUTH PLAIN " + credentials + "\r\n";
        // RFC 4954 section 4: an initial response that would make the line
        // too long goes after the server's empty challenge instead.
        if (line.size() <= MaxCommandLine) {
            events_.send(line);
        } else {
            linedUpAnswers_ = {credentials + "\r\n"};
            events_.send("AUTH PLAIN\r\n");
        }
        state_ = State::Auth;
    } else {
        startNextOrFinish();
    }
}

void Dialogue::answerChallenge(const Reply& reply)
{
    // The challenge is the Base64 text of the first line, after "334 ".
    QByteArrayView text = QByteArrayView(reply.text).sliced(std::min<qsizetype>(4, reply.text.size()));
    if (const qsizetype end = text.indexOf('\n'); end >= 0)
        text.truncate(end);
    text = text.trimmed();
    const QByteArray challenge = QByteArray::fromBase64(QByteArray::fromRawData(text.data(), text.size())).left(8);
    static const QByteArray lineEnd = QByteArrayLiteral("\r\n");
    if (challenge.compare("UserName", Qt::CaseInsensitive) == 0) {
        events_.send(usernameLine_);
        if (!linedUpAnswers_.isEmpty() && linedUpAnswers_.size() == 2)
            linedUpAnswers_.removeFirst();
    } else if (challenge.compare("Password", Qt::CaseInsensitive) == 0) {
        events_.send(passwordLine_);
        linedUpAnswers_.clear();
    } else {
        events_.send(linedUpAnswers_.isEmpty() ? lineEnd : linedUpAnswers_.takeFirst());
    }
}

void Dialogue::signInWithToken()
{
    const QString& user = settings_.username;
    const QString& token = *settings_.accessToken;
    // Control characters would break the response's framing (^A separates
    // its fields) or the command line.
    const auto plain = [](const QString& text) {
        return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; });
    };
    if (!plain(user) || !plain(token))
        return quitAndFail(Failure::Kind::InvalidSetting, QStringLiteral("no account name or access token"));
    // A bearer token opens the mailbox to whoever holds it, for an hour:
    // it never crosses any connection in the clear, not even to a server
    // on this machine, where anyone who can listen on the port could take it.
    if (!tlsActive_)
        return noEncryption(settings_.security == Security::Opportunistic ? Failure::Cause::TokenNeedsTls
                                                                          : Failure::Cause::PortNeedsTls,
            QStringLiteral("the server offers no STARTTLS"));
    if (!capabilities_.offersMechanism("XOAUTH2"))
        return quitAndFail(Failure::Kind::AccountNotOffered, QStringLiteral("the server offers no AUTH XOAUTH2"));

    // The client response of the XOAUTH2 mechanism as both providers
    // define it: "user=" the account, ^A, "auth=Bearer " the token, ^A^A.
    tokenResponse_ = QByteArray("user=" + user.toUtf8() + "\x01" "auth=Bearer " + token.toUtf8() + "\x01\x01").toBase64();
    tokenErrorChallenge_.reset();
    state_ = State::TokenAuth;
    const QByteArray line = "AUTH XOAUTH2 " + tokenResponse_ + "\r\n";
    // RFC 4954 section 4: an initial response that would make the command
    // too long goes after the server's empty challenge instead; access
    // tokens often run to a few kilobytes.
    tokenResponseSent_ = line.size() <= MaxCommandLine;
    events_.send(tokenResponseSent_ ? line : QByteArray("AUTH XOAUTH2\r\n"));
}

void Dialogue::tokenReply(const Reply& reply)
{
    if (reply.code == 235)
        return startNextOrFinish();
    if (reply.code == 334 && !tokenResponseSent_) {
        tokenResponseSent_ = true;
        events_.send(tokenResponse_ + "\r\n");
        return;
    }
    if (reply.code == 334 && !tokenErrorChallenge_) {
        // A refused token comes back as a challenge holding the error (a
        // JSON object, in Base64); the mechanism has the client answer it
        // with an empty response, and the server then sends its refusal.
        QByteArray encoded = reply.text.mid(4);
        if (const qsizetype end = encoded.indexOf('\n'); end >= 0)
            encoded.truncate(end);
        tokenErrorChallenge_ = QByteArray::fromBase64(encoded.trimmed());
        events_.send("\r\n");
        return;
    }
    // The refusal, or anything else than the mechanism allows: either way
    // the token was not taken, and the message waits for a new sign-in.
    sendLine(QStringLiteral("QUIT"));
    Failure failure;
    failure.kind = Failure::Kind::AccountRefused;
    failure.code = reply.code;
    failure.reply = QString::fromUtf8(reply.text);
    failure.detail = QString::fromUtf8(tokenErrorChallenge_.value_or(QByteArray()));
    fail(failure);
}

void Dialogue::startNextOrFinish()
{
    if (queue_.isEmpty()) {
        events_.mailSent();
        sendLine(QStringLiteral("QUIT"));
        state_ = State::Quit;
        return;
    }
    current_ = queue_.first();
    recipients_ = envelopeRecipients(*current_);
    nextRecipient_ = 0;
    acceptedRecipients_ = 0;
    lastRefusal_ = Reply{};
    // RFC 6152 section 3: 8-bit data goes only to a server that offers
    // 8BITMIME, and says so; any other gets it in 7 bits.
    eightBitData_ = hasEightBitBody(*current_) && capabilities_.has("8BITMIME");
    if (!sendLine(QLatin1String("MAIL FROM: ") + envelopeAddress(current_->FromAddress)
            + (eightBitData_ ? QLatin1String(" BODY=8BITMIME") : QLatin1String())))
        return;
    state_ = State::MailFrom;
}

void Dialogue::nextRecipientOrData()
{
    if (nextRecipient_ < recipients_.size()) {
        if (!sendLine(QLatin1String("RCPT TO: ") + recipients_.at(nextRecipient_++)))
            return;
        state_ = State::Rcpt;
        return;
    }
    // Refused by every recipient: the message itself is refused, with the
    // last refusal as the server's word.
    if (acceptedRecipients_ == 0 && lastRefusal_.code != 0)
        return unexpected(lastRefusal_);
    sendLine(QStringLiteral("DATA"));
    state_ = State::Data;
}

void Dialogue::unexpected(const Reply& reply)
{
    // The message the reply was about: the one under way, or the one that
    // would have gone next when the reply came before any was started.
    EmailMessagePtr refused = std::move(current_);
    if (!refused && !queue_.isEmpty())
        refused = queue_.first();
    if (refused)
        queue_.removeOne(refused);
    events_.serverError(reply.code, QString::fromUtf8(reply.text), refused);
    sendLine(QStringLiteral("RSET"));
    state_ = State::Reset;
}

void Dialogue::connectionLost(const Failure& failure)
{
    if (finished())
        return;
    fail(failure);
}

void Dialogue::fail(Failure::Kind kind, const Reply& reply)
{
    Failure failure;
    failure.kind = kind;
    failure.code = reply.code;
    failure.reply = QString::fromUtf8(reply.text);
    fail(failure);
}

void Dialogue::fail(const Failure& failure)
{
    state_ = State::Closed;
    current_.reset();
    events_.failed(failure);
}

} // namespace smtp
