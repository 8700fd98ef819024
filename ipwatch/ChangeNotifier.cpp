#include "ipwatch/ChangeNotifier.h"

#include "ipwatch/NotificationChannel.h"

ChangeNotifier::ChangeNotifier(std::unique_ptr<NotificationChannel> channel, QObject* parent)
    : QObject(parent)
    , channel_(std::move(channel))
{
    connect(channel_.get(), &NotificationChannel::delivered, this, &ChangeNotifier::sent);
    connect(channel_.get(), &NotificationChannel::kept, this, &ChangeNotifier::kept);
    connect(channel_.get(), &NotificationChannel::refused, this, &ChangeNotifier::refused);
    connect(channel_.get(), &NotificationChannel::finished, this, &ChangeNotifier::sendFinished);
}

ChangeNotifier::~ChangeNotifier() = default;

void ChangeNotifier::check(const QString& lookupOutput, const SettingsSource& settings)
{
    const QString current = lookupOutput.trimmed();
    if (current == lastAddress_) {
        // A notice kept after a network failure would otherwise wait for
        // the next change of address, which may be weeks away.
        if (channel_->retryKept())
            emit sendStarted();
        return;
    }
    channel_->send(current, settings());
    emit sendStarted();
    lastAddress_ = current;
}
