#pragma once

#include <QAbstractOAuthReplyHandler>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QVariantMap>

class QNetworkReply;
class QTcpSocket;

// Reads the provider's answers from its token endpoint. Qt 6.4's own
// handlers drop an error answer with a warning on the console, which would
// leave a refused refresh waiting forever; this one says what was refused.
class TokenReplyHandler : public QAbstractOAuthReplyHandler {
    Q_OBJECT
public:
    using QAbstractOAuthReplyHandler::QAbstractOAuthReplyHandler;

    // No redirect: a refresh goes to the token endpoint alone.
    QString callback() const override { return QString(); }
    void networkReplyFinished(QNetworkReply* reply) override;

signals:
    // The token endpoint did not hand out tokens. error and description are
    // the provider's (RFC 6749 section 5.2: "invalid_grant"...), empty when
    // the answer carried none; problem says what went wrong on the way when
    // nothing usable came back.
    void tokenRequestFailed(const QString& error, const QString& description, const QString& problem);
};

// The redirect of a sign-in in the browser, received on this machine's
// loopback interface (RFC 8252 section 7.3): a port chosen by the system,
// open from listen() until the first request, which is the one and only
// answer. Qt 6.4's own listener takes connections on every interface and
// ignores a request with a wrong state, leaving the sign-in waiting; here a
// first request that is not the expected one, or a connection from off
// this machine, ends the sign-in through rejected(), and the browser is
// told in a short Spanish page. After the first request the port is
// closed; a second redirect on a connection opened before it ends the
// sign-in too.
//
// Any program on this machine can connect meanwhile. At most
// maxConnections wait for their request at a time, each for
// requestTimeoutMs at most; one more arriving drops the oldest that has
// not sent a whole request, so a browser, which sends its request as soon
// as it is connected, still gets through while others hold connections
// open. A connection the other end closed is let go at once, and nothing
// stays once the sign-in is over but pages on their way to the browser.
class LoopbackRedirect : public TokenReplyHandler {
    Q_OBJECT
public:
    static constexpr int maxConnections = 8;
    static constexpr int requestTimeoutMs = 5000;

    // host is how the redirect names this machine: "127.0.0.1", or
    // "localhost" for a provider that accepts only that name. The name
    // means both 127.0.0.1 and ::1 to a browser, which may try either
    // first: for it the listener takes the same port on both, so that no
    // other program can hold the one it left free.
    LoopbackRedirect(const QString& host, const QString& expectedState, QObject* parent = nullptr);
    ~LoopbackRedirect() override;

    // False, with errorString(), when no port could be had.
    bool listen();
    QString errorString() const { return error_; }
    // Whether ::1 listens on the port too.
    bool listensOnIpv6() const { return v6_.isListening(); }
    // "http://<host>:<port>", with no path: providers compare it with the
    // registered address, which has none.
    QString callback() const override;
    // The authorization code of the accepted request, decoded.
    QString code() const { return code_; }
    // Takes no more connections and drops those that have not been
    // answered; pages already answered are still delivered.
    void close();
    // Connections held now (waiting for their request, or being answered).
    int connectionCount() const;
    // How long a connection may take to send its request; tests shorten it.
    void setRequestTimeout(int milliseconds) { requestTimeoutMs_ = milliseconds; }

signals:
    // A request or connection that ends the sign-in, in a Spanish sentence.
    void rejected(const QString& message);

private:
    // Drops the connections still waiting to send their request.
    void dropWaiting();
    void accept(QTcpServer* server);
    // Makes room for one more: reads what the oldest waiting connection
    // has sent, and drops it unless that was a whole request.
    void makeRoom();
    void forget(QTcpSocket* socket);
    // True when the socket's request is complete (and handled).
    bool read(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const QByteArray& requestLine);
    // Whether a request line brings an answer of the provider's (a state, a
    // code or an error) rather than asking for something else.
    static bool carriesRedirect(const QByteArray& requestLine);
    void answer(QTcpSocket* socket, int status, const QString& text);
    void reject(QTcpSocket* socket, const QString& message);
    void closeServers();

    QTcpServer v4_;
    QTcpServer v6_;
    QString host_;
    QString state_;
    quint16 port_ = 0;
    QString error_;
    QString code_;
    bool answered_ = false;
    int requestTimeoutMs_ = requestTimeoutMs;
    // Oldest first.
    QList<QPointer<QTcpSocket>> sockets_;
};
