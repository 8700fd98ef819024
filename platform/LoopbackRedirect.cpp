#include "platform/LoopbackRedirect.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

// A token answer is a few kilobytes; a request line from a browser a few
// hundred bytes plus its headers.
constexpr qint64 maxTokenAnswer = 1024 * 1024;
constexpr qsizetype maxRequest = 16 * 1024;
// How long an answered page may take to reach the browser once the sign-in
// is over.
constexpr int deliveryMs = 5000;

const char* requestBuffer = "lunetraRequest";

QString cancelled(const QString& why)
{
    return QStringLiteral("Se ha cancelado el inicio de sesión: %1").arg(why);
}

} // namespace

void TokenReplyHandler::networkReplyFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->bytesAvailable() > maxTokenAnswer) {
        emit tokenRequestFailed(QString(), QString(), QStringLiteral("respuesta demasiado larga"));
        return;
    }
    const QByteArray body = reply->readAll();
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    // RFC 6749 section 5.1: tokens come with 200 and a JSON object.
    if (reply->error() == QNetworkReply::NoError && status == 200 && object.value(QLatin1String("access_token")).isString()) {
        emit tokensReceived(object.toVariantMap());
        return;
    }
    // Section 5.2: a refusal is a 400 (or 401) with "error" in the object.
    const QString error = object.value(QLatin1String("error")).toString();
    const QString description = object.value(QLatin1String("error_description")).toString();
    QString problem;
    if (error.isEmpty()) {
        if (status != 0)
            problem = QStringLiteral("respuesta HTTP %1").arg(status);
        else
            problem = reply->errorString();
    }
    emit tokenRequestFailed(error, description, problem);
}

LoopbackRedirect::LoopbackRedirect(const QString& host, const QString& expectedState, QObject* parent)
    : TokenReplyHandler(parent)
    , host_(host)
    , state_(expectedState)
{
    for (QTcpServer* server : {&v4_, &v6_}) {
        server->setMaxPendingConnections(maxConnections);
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
    }
}

LoopbackRedirect::~LoopbackRedirect()
{
    // A page written just before the sign-in ended still goes out: the
    // socket outlives this object until it is delivered or the time is up.
    // An answered socket is already closing (answer() asked for it), its
    // page still in Qt's buffer when the sign-in ended from the same call.
    for (const QPointer<QTcpSocket>& socket : std::as_const(sockets_)) {
        if (!socket)
            continue;
        socket->disconnect(this);
        if (socket->bytesToWrite() == 0 || socket->state() == QAbstractSocket::UnconnectedState) {
            delete socket;
            continue;
        }
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(deliveryMs, socket, [s = socket.data()] {
            s->abort();
            s->deleteLater();
        });
        socket->disconnectFromHost();
    }
}

bool LoopbackRedirect::listen()
{
    const bool bothFamilies = host_ == QLatin1String("localhost");
    // Another program may hold the port on ::1 already; a few ports are
    // tried before giving up.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!v4_.listen(QHostAddress::LocalHost, 0)) {
            error_ = v4_.errorString();
            return false;
        }
        port_ = v4_.serverPort();
        if (!bothFamilies || v6_.listen(QHostAddress::LocalHostIPv6, port_))
            return true;
        switch (v6_.serverError()) {
        case QAbstractSocket::AddressInUseError:
            v4_.close();
            continue;
        case QAbstractSocket::SocketAddressNotAvailableError:
        case QAbstractSocket::UnsupportedSocketOperationError:
            // No IPv6 loopback on this machine: no other program can
            // listen there either, and a browser cannot try it.
            return true;
        default:
            error_ = v6_.errorString();
            v4_.close();
            return false;
        }
    }
    error_ = QStringLiteral("ningún puerto libre a la vez en 127.0.0.1 y en ::1");
    v4_.close();
    return false;
}

QString LoopbackRedirect::callback() const
{
    // The port is kept, not asked of the server: the token request repeats
    // the redirect address (RFC 6749 section 4.1.3) after the server has
    // closed, when it would say 0.
    return QStringLiteral("http://%1:%2").arg(host_).arg(port_);
}

void LoopbackRedirect::closeServers()
{
    v4_.close();
    v6_.close();
}

void LoopbackRedirect::close()
{
    closeServers();
    dropWaiting();
}

int LoopbackRedirect::connectionCount() const
{
    return int(std::count_if(
        sockets_.cbegin(), sockets_.cend(), [](const QPointer<QTcpSocket>& socket) { return !socket.isNull(); }));
}

void LoopbackRedirect::forget(QTcpSocket* socket)
{
    sockets_.removeAll(socket);
    socket->disconnect(this);
    socket->deleteLater();
}

void LoopbackRedirect::dropWaiting()
{
    const QList<QPointer<QTcpSocket>> sockets = sockets_;
    for (const QPointer<QTcpSocket>& socket : sockets) {
        if (socket && socket->property(requestBuffer).isValid()) {
            socket->abort();
            forget(socket);
        }
    }
}

void LoopbackRedirect::makeRoom()
{
    const auto waiting
        = [](const QPointer<QTcpSocket>& socket) { return socket && socket->property(requestBuffer).isValid(); };
    const QList<QPointer<QTcpSocket>> sockets = sockets_;
    for (const QPointer<QTcpSocket>& socket : sockets) {
        if (!waiting(socket))
            continue;
        // What it sent may still be with the system, unread: a browser's
        // request counts, however many connections came behind it. Taking
        // it in reports it (readyRead) from inside this call.
        socket->waitForReadyRead(0);
        if (waiting(socket) && read(socket))
            continue;
        if (!waiting(socket))
            continue;
        socket->abort();
        forget(socket);
        return;
    }
}

void LoopbackRedirect::accept(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (connectionCount() >= maxConnections)
            makeRoom();
        socket->setParent(this);
        // The sign-in may have ended while room was made.
        if (!v4_.isListening()) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        sockets_.append(socket);
        socket->setProperty(requestBuffer, QByteArray());
        // A connection the other end closed is let go at once, whatever
        // its state here.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // Only a browser on this machine can be the user's: a connection
        // from anywhere else means someone else is trying to answer.
        if (!socket->peerAddress().isLoopback()) {
            reject(socket,
                cancelled(QStringLiteral("llegó una conexión desde otro equipo (%1), y solo se aceptan las de este.")
                              .arg(socket->peerAddress().toString())));
            continue;
        }
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] {
            if (!socket->property(requestBuffer).isValid())
                return;
            socket->abort();
            forget(socket);
        });
        deadline->start(requestTimeoutMs_);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

bool LoopbackRedirect::read(QTcpSocket* socket)
{
    if (!socket->property(requestBuffer).isValid())
        return false;
    QByteArray buffer = socket->property(requestBuffer).toByteArray() + socket->readAll();
    const qsizetype lineEnd = buffer.indexOf('\n');
    const bool headersEnd = buffer.contains("\r\n\r\n") || buffer.contains("\n\n");
    if (lineEnd < 0 || !headersEnd) {
        if (buffer.size() > maxRequest) {
            reject(socket, cancelled(QStringLiteral("llegó una petición demasiado larga.")));
            return true;
        }
        socket->setProperty(requestBuffer, buffer);
        return false;
    }
    // Whatever else comes on this connection is not looked at.
    socket->setProperty(requestBuffer, QVariant());
    handle(socket, buffer.left(lineEnd).trimmed());
    return true;
}

bool LoopbackRedirect::carriesRedirect(const QByteArray& requestLine)
{
    const QList<QByteArray> parts = requestLine.split(' ');
    const QUrlQuery query(QUrl::fromEncoded(parts.value(1)).query());
    for (const char* name : {"state", "code", "error"})
        if (query.hasQueryItem(QLatin1String(name)))
            return true;
    return false;
}

void LoopbackRedirect::handle(QTcpSocket* socket, const QByteArray& requestLine)
{
    // The first complete request is the answer; the port closes with it, so
    // only a connection opened before can still bring another. A browser
    // asks for more on one (its icon): that is answered and forgotten. A
    // second redirect is someone racing the browser, and either of the two
    // may be theirs: the sign-in ends, and neither code is kept.
    if (answered_) {
        if (carriesRedirect(requestLine))
            return reject(socket, cancelled(QStringLiteral("llegó una segunda respuesta, y solo se espera una.")));
        answer(socket, 404, QStringLiteral("Esta página no existe."));
        return;
    }
    answered_ = true;
    closeServers();

    const QList<QByteArray> parts = requestLine.split(' ');
    const QUrl url = parts.size() == 3 && parts[0] == "GET"
        ? QUrl(QStringLiteral("http://%1").arg(host_) + QString::fromLatin1(parts[1]), QUrl::StrictMode)
        : QUrl();
    const QUrlQuery query(url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // RFC 6749 section 10.12: a redirect that does not carry the state this
    // sign-in sent is not its answer, whoever sent it.
    if (!url.isValid() || (url.path() != QLatin1String("/") && !url.path().isEmpty()) || state.isEmpty()
        || state != state_)
        return reject(socket,
            cancelled(QStringLiteral("llegó una respuesta que no corresponde a esta petición (quizá de otra pestaña "
                                     "o de otro programa).")));

    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (!error.isEmpty()) {
        answer(socket, 200, QStringLiteral("No se ha concedido el acceso. Ya puedes cerrar esta pestaña y volver a Lunetra."));
        // RFC 6749 section 4.1.2.1: access_denied is the user's own "no".
        if (error == QLatin1String("access_denied")) {
            emit rejected(cancelled(QStringLiteral("no se concedió el acceso a la cuenta en el navegador.")));
            return;
        }
        const QString description = query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        emit rejected(cancelled(QStringLiteral("el proveedor respondió con un error (%1%2).")
                                    .arg(error.left(100),
                                        description.isEmpty() ? QString() : QStringLiteral(": ") + description.left(200))));
        return;
    }
    code_ = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code_.isEmpty())
        return reject(socket, cancelled(QStringLiteral("la respuesta del navegador no trae el código de acceso.")));

    answer(socket, 200,
        QStringLiteral("Lunetra ha recibido la respuesta del inicio de sesión. Ya puedes cerrar esta pestaña y volver "
                       "a Lunetra."));
    QVariantMap values;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyEncoded))
        values.insert(key, value);
    emit callbackReceived(values);
}

void LoopbackRedirect::answer(QTcpSocket* socket, int status, const QString& text)
{
    const QByteArray page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
                                           "<title>Lunetra</title></head><body><p>%1</p></body></html>\n")
                                .arg(text.toHtmlEscaped())
                                .toUtf8();
    const QByteArray reason = status == 200 ? "OK"
        : status == 403                     ? "Forbidden"
        : status == 404                     ? "Not Found"
                                            : "Bad Request";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
          "Content-Length: "
        + QByteArray::number(page.size()) + "\r\n\r\n" + page);
    // A client that does not read its page holds nothing for long.
    QTimer::singleShot(deliveryMs, socket, [socket] { socket->abort(); });
    socket->disconnectFromHost();
}

void LoopbackRedirect::reject(QTcpSocket* socket, const QString& message)
{
    socket->setProperty(requestBuffer, QVariant());
    answer(socket, socket->peerAddress().isLoopback() ? 400 : 403,
        QStringLiteral("Lunetra no ha aceptado esta respuesta y ha cancelado el inicio de sesión. Vuelve a Lunetra "
                       "para intentarlo de nuevo."));
    emit rejected(message);
}
