#pragma once

#include "ipwatch/MailSettings.h"

#include <QObject>
#include <QString>

#include <optional>

// Where the watch takes the mail settings a notice goes out with: the ones
// the user saved, never a window's unsaved fields. The watch owns its
// sources; what keeps them (a settings file, the desktop's credential
// store) is the business of the layers above.
class MailSettingsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The saved settings, without the password (left unset). A source that
    // cannot be read gives settings whose `unreadable` says why.
    virtual MailSettings saved() = 0;

signals:
    // The saved settings may have changed.
    void changed();
};

class PasswordSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The password once it is known; nullopt while it is unknown. Asking
    // may start a look-up in the background, whose end is reported by
    // changed(): the answer is never given from inside this call's caller's
    // future, only through the signal.
    virtual std::optional<QString> password() = 0;
    // Why password() is nullopt, in Spanish for the user; empty otherwise.
    virtual QString unknownReason() const = 0;

signals:
    // The password, or why it is unknown, changed.
    void changed();
};
