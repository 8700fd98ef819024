/*
 * Sends notices over D-Bus and reports each outcome by signal. The first show() queues its notice
 * and asks the server for its capabilities, and notices that come meanwhile join the queue. The
 * answer is stored in bodyMarkup_ and the queue goes out through send(); from then on show() sends
 * directly. If the question fails, the waiting notices are dropped and bodyMarkup_ stays unset.
 */
#include "platform/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage methodCall(const QString& method)
{
    return QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
}

// The markup notification servers read is a small XML-like language; these three
// are all a server needs to show a text as written.
QString escapedMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the source text, so the ampersand of an inserted entity is not escaped again.
    // "R&D" grows from 3 characters to 7.
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

DesktopNotifier::DesktopNotifier(Sender sender, QObject* parent)
    : DesktopNotifier(std::move(sender), QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifier::DesktopNotifier(Sender sender, const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , sender_(std::move(sender))
    , bus_(bus)
{
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show(const QString& summary, const QString& body, Urgency urgency)
{
    Notice notice{summary, body, urgency};
    if (!bus_.isConnected()) {
        QString why = bus_.lastError().message();
        if (why.isEmpty())
            why = QStringLiteral("no D-Bus session bus");
        // Reported from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(this, [this, why] { emit dropped(why); }, Qt::QueuedConnection);
        return;
    }
    // Asks whether the answer is known, not what it was: a stored false also sends at once.
    if (bodyMarkup_) {
        send(notice);
        return;
    }
    waiting_.append(std::move(notice));
    // One question serves all the notices that gather while it is under way.
    if (!asking_)
        askCapabilities();
}

void DesktopNotifier::askCapabilities()
{
    asking_ = true;
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(methodCall(QStringLiteral("GetCapabilities"))), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::capabilitiesAnswered);
}

void DesktopNotifier::capabilitiesAnswered(QDBusPendingCallWatcher* call)
{
    // The watcher is still emitting its signal here, so it may only be deleted later, from the
    // event loop.
    call->deleteLater();
    asking_ = false;
    const QDBusPendingReply<QStringList> reply = *call;
    // The queue is emptied and asking_ cleared before a signal goes out. A slot that calls show()
    // again in answer to dropped() thus starts a fresh queue and a fresh question, and does not
    // alter the list being walked.
    const QList<Notice> notices = std::exchange(waiting_, {});
    if (reply.isError()) {
        // Not remembered: a notification server may start later in the
        // session, and the next notice asks again.
        for (qsizetype i = 0; i < notices.size(); ++i)
            emit dropped(reply.error().message());
        return;
    }
    // Must be set before the loop, because send() reads the value without checking that there is
    // one.
    bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    for (const Notice& notice : notices)
        send(notice);
}

void DesktopNotifier::send(const Notice& notice)
{
    QVariantMap hints;
    // A byte, as the service's protocol types it; QtDBus sends a uchar as one.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    if (!sender_.desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), sender_.desktopEntry);

    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    // Notify takes its arguments by position and type: name, id of the notice to replace, icon,
    // summary, body, actions, hints and expiry. The id 0 replaces none, and the empty list offers
    // no buttons.
    message << sender_.name << uint(0) << sender_.icon << notice.summary
            << (*bodyMarkup_ ? escapedMarkup(notice.body) : notice.body) << QStringList() << hints
            << qint32(-1); // the server's own expiry
    // The notifier is the watcher's parent, so destroying it also ends the wait, and no signal
    // follows.
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError())
            emit dropped(reply.error().message());
        else
            emit shown(reply.value());
    });
}
