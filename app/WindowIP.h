#pragma once

#include "app/StatusLine.h"
#include "ipwatch/OutcomeMessage.h"
#include "platform/Window.h"

#include <QPointer>

#include <optional>

class ChangeNotifier;
class QMessageBox;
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
// whatever happens to this window: closing the window leaves it running
// (in the tray where there is one), or ends the program when the user says
// so.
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
    // The status line below the controls: what the watch did last, in a
    // room of a few lines that does not change the window's height.
    StatusLine* statusLine() const;
    // The question asked on closing where there is no tray, while it is open.
    QMessageBox* closeQuestion() const;

    void PushButtonRefrescar_Action();
    void Socket1_ServerError(int code, const QString& reply);
    void Socket1_MailSent();
    void Socket1_Error();
    void Timer1_Action();

    bool _MenuItemPreferencias_Action();
    bool _Acercade_Action();

    // A refusal in a box: the reply exactly as received, then what it means
    // and what to do (App decides when).
    void showRefusal(const OutcomeMessage& why, int code, const QString& reply);

protected:
    void Layout() override;
    void CreateControls() override;
    void AddMenuHandlers() override;
    void Event_Open() override;
    void Event_Close() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class AfterClose { Quit, KeepWatching };

    void showStatus(const QString& text);
    void askBeforeClosing();
    // A refusal that came while this window was not on screen.
    void showUnseenRefusal();

    Watch* watch_;
    // Decided when the close is accepted; asked first where that takes a question.
    std::optional<AfterClose> afterClose_;
    QPointer<QMessageBox> closeQuestion_;
};
