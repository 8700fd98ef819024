#pragma once

#include "ipwatch/MailSettings.h"
#include "platform/CredentialStore.h"
#include "platform/Window.h"

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;
class TestMail;

// The mail settings window. Its text fields are the live source of the
// settings: the change notification reads them, saved or not.
//
// The password comes from the desktop's credential store, which may be locked
// (its unlock prompt is up, or was cancelled), absent or not answering. Until
// it is read the password is unknown, not empty, and the field stays empty.
class WindowPreferencias : public Window {
    Q_OBJECT
public:
    enum class PasswordState {
        Known, // read from the store or the settings file, or typed
        Waiting, // the store has not answered yet, or its unlock prompt is up
        Locked, // the store stays locked: its unlock prompt was cancelled or failed
        Unreachable, // no store on this session, or it does not answer
    };

    WindowPreferencias();
    ~WindowPreferencias() override;

    // The password the mail should log in with: the field's text once the
    // password is known (from the store, from the settings file when the store
    // holds none or cannot be reached, or typed by the user); nullopt while
    // it is unknown. A password typed and saved while the store was out of
    // reach is known to every window of this run.
    std::optional<QString> currentPassword() const;
    PasswordState passwordState() const;
    // Why currentPassword() is nullopt, in plain Spanish for the user; empty
    // while the password is known.
    QString passwordUnknownReason() const;

    QLabel* Label1() const;
    QLineEdit* TextFieldEmailA() const;
    QLabel* Label2() const;
    QLineEdit* TextFieldSMTP() const;
    QLineEdit* TextFieldContrasenya() const;
    QLineEdit* TextFieldUsuario() const;
    QLabel* Label3() const;
    QLabel* Label4() const;
    QPushButton* BevelButtonGuardar() const;
    QPushButton* BevelButtonCancelar() const;
    QLabel* Label5() const;
    QFrame* Separator1() const;
    QLineEdit* TextFieldRemitente() const;
    QLabel* Label6() const;
    QLabel* Label7() const;
    QLineEdit* TextFieldEmailCopiaA() const;
    QLabel* Label8() const;
    QLineEdit* TextFieldEmailAsunto() const;
    QLabel* Label9() const;
    QLineEdit* TextFieldFrecuencia() const;
    QCheckBox* CheckBoxMostrarContrasenya() const;
    QFrame* Separator2() const;
    // Whether the desktop starts the program at log-in; applied on "Guardar".
    QCheckBox* CheckBoxStartAtLogin() const;
    // Sends a test message now, with the fields as they are.
    QPushButton* BevelButtonSendTest() const;
    // How the last test went.
    QLabel* LabelTestOutcome() const;

    // The settings as the fields hold them now, saved or not.
    MailSettings mailSettings() const;

    void BevelButtonGuardar_Action();
    void BevelButtonCancelar_Action();
    void CheckBoxMostrarContrasenya_Action();
    // Does nothing while a test is under way.
    void BevelButtonSendTest_Action();

signals:
    // currentPassword() or passwordUnknownReason() changed.
    void passwordStateChanged();
    // A write of the password to the store ended; stored is false when the
    // store refused it (the user has been told) and the password then lives
    // in memory for this run only.
    void passwordSaveFinished(bool stored);

protected:
    void Layout() override;
    void CreateControls() override;
    void Event_Open() override;
    bool Event_KeyDown(QKeyEvent* event) override;

private:
    enum class StoreState { Asking, WaitingForUnlock, Open, Locked, Unreachable };
    // Where the field's text came from, when we filled it.
    enum class Source { None, Store, SettingsFile, Session };

    void lookUpPassword();
    void passwordLookedUp(const CredentialAnswer& answer);
    void passwordSaved(const CredentialAnswer& answer, const QString& password);
    QString consequenceOfNoStore() const;
    void fillPassword(const QString& text, Source source);
    void warnAboutStore(const QString& what, const QString& detail);
    void showTestOutcome(const QString& text);

    std::unique_ptr<CredentialStore> passwordStore_;
    // A connection of its own, so a test never disturbs the notices.
    TestMail* testMail_ = nullptr;
    StoreState storeState_ = StoreState::Asking;
    Source source_ = Source::None;
    QString unknownReason_;
    // The settings file's password line, if it has one.
    std::optional<QString> filePassword_;
    // The field changed since we last filled it: someone typed a password.
    bool edited_ = false;
    bool filling_ = false;
};
