#pragma once

#include <QObject>
#include <QStringList>

#include <cstddef>

class QSocketNotifier;

// Tells when this computer's network may have changed under it:
//   - a default IPv4 route came, went or was replaced (the kernel's routing
//     messages): a new Wi-Fi, a VPN up or down, the router back;
//   - the desktop's network manager reports another reachability, captive
//     portal or medium (Qt's network information), which a route does not
//     always show;
//   - the computer woke from sleep (the login manager's PrepareForSleep).
// A source that is not there (no system bus, no network manager) stays
// silent. Nothing polls: each source is a socket that wakes the event loop
// only when something happens. Changes come in bursts; the receiver
// decides how long to let one settle.
class NetworkChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit NetworkChangeWatcher(QObject* parent = nullptr);
    ~NetworkChangeWatcher() override;

    // The sources listening: "routes", "networkmanager", "logind".
    QStringList sources() const { return sources_; }

signals:
    void changed();

private:
    void readRoutes();

    QStringList sources_;
    int routeSocket_ = -1;
    QSocketNotifier* routeNotifier_ = nullptr;
};

// Whether a buffer of routing messages from the kernel (rtnetlink) adds,
// removes or replaces a default IPv4 route of any table but the local one.
// Never reads past size, whatever the bytes claim.
bool changesDefaultRoute(const char* data, std::size_t size);
