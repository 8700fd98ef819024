#pragma once

#include "platform/Window.h"

class ChangeNotifier;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QLabel;
class QTimer;
class WatchStatus;
class SMTPSocket;

// The main window: shows the public address, looks it up again on request
// and every five minutes, and shows what the watch (ChangeNotifier) does
// with a changed address.
class WindowIP : public Window {
    Q_OBJECT
public:
    WindowIP();
    ~WindowIP() override;

    // The last address value stored; what a tick compares against.
    QString resultadoTransmitido() const;

    QPushButton* PushButtonRefrescar() const;
    QLineEdit* EditField1() const;
    SMTPSocket* Socket1() const;
    QProgressBar* ProgressBar1() const;
    QTimer* Timer1() const;
    ChangeNotifier* notifier() const { return notifier_; }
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
    ChangeNotifier* notifier_ = nullptr;
    WatchStatus* status_ = nullptr;
    QString shownRefusal_;
};
