/*
 * Funnels three independent sources into the single signal changed(), which carries no hint of
 * which one fired. The constructor sets up each source separately and adds its name to sources_
 * once that is done, so one that fails does not stop the others. Routing messages wake
 * readRoutes() through a socket notifier, and it asks changesDefaultRoute() about each buffer it
 * receives. The network manager's signals are forwarded as they are, and the login manager's only
 * on waking.
 */
#include "platform/NetworkChanges.h"

#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QNetworkInformation>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The login manager's signals; declared here, QtDBus relays the bus's
// signal of the same name to it.
class LoginManager : public QDBusAbstractInterface {
    Q_OBJECT
public:
    explicit LoginManager(QObject* parent)
        : QDBusAbstractInterface(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            "org.freedesktop.login1.Manager", QDBusConnection::systemBus(), parent)
    {
    }

signals:
    // true before the computer sleeps, false once it woke up.
    void PrepareForSleep(bool start);
};

} // namespace

bool changesDefaultRoute(const char* data, std::size_t size)
{
    // offset never exceeds size here, so the unsigned subtraction below cannot wrap round.
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // Copied out, since data need not be aligned for the struct.
        std::memcpy(&header, data + offset, sizeof header);
        // nlmsg_len counts its own header: a smaller value, zero above all, would keep the loop
        // from moving on properly.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset)
            return false;
        if ((header.nlmsg_type == RTM_NEWROUTE || header.nlmsg_type == RTM_DELROUTE)
            && header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
            rtmsg route;
            std::memcpy(&route, data + offset + NLMSG_HDRLEN, sizeof route);
            // A destination prefix of length 0 matches every address, which is what makes a route
            // the default; requiring unicast leaves out blackhole or unreachable defaults.
            if (route.rtm_family == AF_INET && route.rtm_dst_len == 0 && route.rtm_table != RT_TABLE_LOCAL
                && route.rtm_type == RTN_UNICAST)
                return true;
        }
        // Messages start on 4-byte boundaries: one of 45 bytes advances 48. If it ends a 45-byte
        // buffer, offset passes size, and the check below stops before the subtraction wraps.
        offset += NLMSG_ALIGN(header.nlmsg_len);
        if (offset > size)
            return false;
    }
    return false;
}

NetworkChangeWatcher::NetworkChangeWatcher(QObject* parent)
    : QObject(parent)
{
    routeSocket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (routeSocket_ >= 0) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_IPV4_ROUTE;
        if (::bind(routeSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            routeNotifier_ = new QSocketNotifier(routeSocket_, QSocketNotifier::Read, this);
            connect(routeNotifier_, &QSocketNotifier::activated, this, &NetworkChangeWatcher::readRoutes);
            sources_ << QStringLiteral("routes");
        } else {
            ::close(std::exchange(routeSocket_, -1));
        }
    }

    // Only the network manager's backend: the other one Qt 6.4 has (GLib's
    // monitor) reads the same routing messages as above, and says less.
    if (QNetworkInformation::loadBackendByName(u"networkmanager")) {
        QNetworkInformation* info = QNetworkInformation::instance();
        connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkChangeWatcher::changed);
        connect(info, &QNetworkInformation::isBehindCaptivePortalChanged, this, &NetworkChangeWatcher::changed);
        connect(info, &QNetworkInformation::transportMediumChanged, this, &NetworkChangeWatcher::changed);
        sources_ << QStringLiteral("networkmanager");
    }

    if (QDBusConnection::systemBus().isConnected()) {
        auto* login = new LoginManager(this);
        connect(login, &LoginManager::PrepareForSleep, this, [this](bool goingToSleep) {
            if (!goingToSleep)
                emit changed();
        });
        sources_ << QStringLiteral("logind");
    }
}

NetworkChangeWatcher::~NetworkChangeWatcher()
{
    if (routeSocket_ >= 0) {
        // Deleted before the descriptor is closed; left to QObject's destructor, it would outlive
        // the descriptor it watches.
        delete routeNotifier_;
        ::close(routeSocket_);
    }
}

void NetworkChangeWatcher::readRoutes()
{
    bool changedRoute = false;
    alignas(nlmsghdr) char buffer[16384];
    // Drains the socket, so that a burst already queued gives one changed() at most.
    for (;;) {
        const ssize_t n = ::recv(routeSocket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            changedRoute = changedRoute || changesDefaultRoute(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The kernel dropped messages it could not queue: any of them may
        // have been the one that mattered.
        if (n < 0 && errno == ENOBUFS) {
            changedRoute = true;
            continue;
        }
        // Usually EAGAIN: the queue is empty.
        break;
    }
    if (changedRoute)
        emit changed();
}

#include "NetworkChanges.moc"
