#pragma once

#include "ipwatch/OutcomeMessage.h"
#include "platform/Window.h"
#include "smtp/Refusal.h"

#include <optional>

class ChangeNotifier;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QLabel;
class QTimer;
class SMTPSocket;
class Watch;

// The main window: shows what the watch reports (the public address, what
// it did last) and asks it for a check on "Refrescar". The watch itself (its
// timer, lookup, socket and notifier) belongs to the application and goes on
// whatever happens to this window.
class WindowIP : public Window {
    Q_OBJECT
public:
    explicit WindowIP(Watch* watch = nullptr);
    ~WindowIP() override;

    // The last address a server accepted a notice of; what a check compares against.
    QString resultadoTransmitido() const;
    Watch* watch() const { return watch_; }

    QPushButton* PushButtonRefrescar() const;
    QLineEdit* EditField1() const;
    SMTPSocket* Socket1() const;
    QProgressBar* ProgressBar1() const;
    QTimer* Timer1() const;
    ChangeNotifier* notifier() const;
    // The status line below the controls: what the watch did last.
    QLabel* statusLine() const;

    void PushButtonRefrescar_Action();
    void Socket1_ServerError(int code, const QString& reply);
    void Socket1_MailSent();
    void Socket1_Error();
    void Timer1_Action();

    bool _MenuItemPreferencias_Action();
    bool _Acercade_Action();

protected:
    void Layout() override;
    void CreateControls() override;
    void AddMenuHandlers() override;
    void Event_Open() override;
    void Event_Close() override;

private:
    void showStatus(const QString& text);
    void showRefusal(const OutcomeMessage& why, int code, const QString& reply);

    Watch* watch_;
    // The refusal last shown in a box.
    std::optional<smtp::RefusalIdentity> shownRefusal_;
};
