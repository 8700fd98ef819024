#pragma once

#include "ipwatch/MailSettings.h"
#include "platform/Window.h"

#include <QPointer>
#include <QStringList>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;
class QMessageBox;
class PasswordKeeper;
class SavedMailSettings;
class TestMail;

// The mail settings window. It edits the saved settings and saves them
// through the settings store and the password keeper; notices go out with
// what was saved, never with its unsaved fields (only "Enviar prueba" uses
// those).
//
// The password comes from the keeper, which asks the desktop's credential
// store; the store may be locked (its unlock prompt is up, or was
// cancelled), absent or not answering. Until it answers the password is
// unknown, not empty, and the field stays empty.
class WindowPreferencias : public Window {
    Q_OBJECT
public:
    enum class PasswordState {
        Known, // read from the store or the settings file, or typed
        Waiting, // the store has not answered yet, or its unlock prompt is up
        Locked, // the store stays locked: its unlock prompt was cancelled or failed
        Unreachable, // no store on this session, or it does not answer
        Missing, // the store holds none, and the settings file has none either
    };

    WindowPreferencias(SavedMailSettings* saved, PasswordKeeper* keeper);
    ~WindowPreferencias() override;

    // The password a test message logs in with: what the user typed, or
    // else what the keeper knows (from the store, from the settings file
    // when the store holds none or cannot be reached, or typed earlier in
    // this run); nullopt while it is unknown.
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

    // The settings as the fields hold them now, saved or not: what "Enviar
    // prueba" sends with.
    MailSettings mailSettings() const;

    void BevelButtonGuardar_Action();
    void BevelButtonCancelar_Action();
    void CheckBoxMostrarContrasenya_Action();
    // While a test is under way (the button reads "Cancelar prueba"), ends it.
    void BevelButtonSendTest_Action();
    // Something typed, ticked or emptied since the window was filled or
    // last saved: closing it asks first.
    bool hasUnsavedEdits() const;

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
    void closeEvent(QCloseEvent* event) override;

private:
    void fillPassword(const QString& password);
    void warnAboutStore(const QString& what, const QString& detail);
    void showTestOutcome(const QString& text);
    void showTestRunning(bool running);
    // text as the test line can show it; grows the window once when one
    // line is not enough.
    QString fittedOutcome(const QString& text);
    // The fields, the autostart tick and, last, the password, as shown.
    QStringList editableState() const;

    SavedMailSettings* saved_;
    PasswordKeeper* keeper_;
    // A connection of its own, so a test never disturbs the notices.
    TestMail* testMail_ = nullptr;
    // The field changed since we last filled it: someone typed a password.
    bool edited_ = false;
    bool filling_ = false;
    // editableState() when filled or last saved.
    QStringList unchanged_;
    QPointer<QMessageBox> discardQuestion_;
    bool discardConfirmed_ = false;
    bool grown_ = false;
};
