#pragma once

#include "platform/Window.h"
#include "smtp/EmailMessage.h"

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class SMTPSocket;

// The main window: shows the public address, looks it up again on request
// and every five minutes, and mails it when it changes.
class WindowIP : public Window {
    Q_OBJECT
public:
    WindowIP();

    // The last address value stored; what a tick compares against.
    QString resultadoTransmitido;

    QPushButton* PushButtonRefrescar() const;
    QLineEdit* EditField1() const;
    SMTPSocket* Socket1() const;
    QProgressBar* ProgressBar1() const;
    QTimer* Timer1() const;

    void PushButtonRefrescar_Action();
    void Socket1_ServerError(int code, const QString& reply, EmailMessagePtr message);
    void Socket1_MailSent();
    void Socket1_Error();
    void Timer1_Action();

    bool _MenuItemPreferencias_Action();
    bool _Acercade_Action();

    // Users always send on port 25; tests reach a local server elsewhere.
    static void setSmtpPortForTesting(int port);

protected:
    void Layout() override;
    void CreateControls() override;
    void AddMenuHandlers() override;
    void Event_Open() override;
    void Event_Close() override;
};
