#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace smtp {

// Why an attempt to send ended without working through the queue. Carries
// data only: the words shown to the user are the caller's.
struct Failure {
    Q_GADGET
public:
    enum class Kind {
        // The server's name resolves to no address.
        HostNotFound,
        // Nothing listens at that address and port.
        ConnectionRefused,
        // No connection, or no complete reply, within the no-reply timeout.
        Timeout,
        // The connection broke, or TLS could not be set up for a reason
        // other than the certificate.
        ConnectionLost,
        // The server's certificate is not valid for the host (detail holds
        // the TLS library's reasons).
        CertificateInvalid,
        // TLS is needed to go on and the server does not offer it, or
        // this machine's Qt has no TLS support.
        NoEncryption,
        // A 4xx reply, 421 included (code and reply set): try again later.
        TemporaryRefusal,
        // The peer does not speak SMTP: a reply out of turn, an endless
        // line or reply.
        NotSmtp,
        // A setting cannot be sent as it is (detail names it): a bad port,
        // an empty server name, a value too long for a command line.
        InvalidSetting,
        // The server refused the account's access token (XOAUTH2; code and
        // reply set, detail holds the server's decoded error challenge when
        // it sent one). Only signing in to the account again can help.
        AccountRefused,
        // An account's access token was to be used and the server does not
        // offer XOAUTH2 (or knows no EHLO): nothing was sent.
        AccountNotOffered,
    };
    Q_ENUM(Kind)

    // What the encryption was missing for, so that the caller can name what
    // really stopped the message. Set with NoEncryption, with a
    // TemporaryRefusal that answered STARTTLS, and with a ConnectionLost
    // in the TLS handshake; None otherwise.
    enum class Cause {
        None,
        // Port 25, a server off this machine that asks for a log-in and
        // offers no STARTTLS: the password would cross the network in
        // the clear. (A server that asks for none gets the message.)
        PasswordNeedsTls,
        // A submission port (any but 25 and 465) is used encrypted or not
        // at all, and the server offers no STARTTLS (or knows no EHLO).
        PortNeedsTls,
        // The server offered STARTTLS and then refused it (code and reply
        // set); only a server on this machine is then talked to in clear.
        TlsRefused,
        // This machine's Qt has no TLS support.
        NoTlsHere,
        // An account's access token goes out only inside TLS, even to a
        // server on this machine: it opens the whole mailbox, not just SMTP.
        TokenNeedsTls,
        // Set with ConnectionLost: the TLS handshake failed for a reason
        // other than the certificate, most often a peer that answered in
        // the clear (detail holds the TLS library's words).
        TlsHandshake,
    };
    Q_ENUM(Cause)

    Kind kind = Kind::ConnectionLost;
    QString host; // the server as configured
    int code = 0; // the server's reply code, when a reply decided it
    QString reply; // that reply, every line, as received
    QString detail; // more for a log or a tooltip; may be empty
    Cause cause = Cause::None;
};

} // namespace smtp

Q_DECLARE_METATYPE(smtp::Failure)
