#pragma once

#include "ipwatch/MailSettings.h"
#include "platform/CredentialStore.h"
#include "platform/Window.h"

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;

// The mail settings window. Its text fields are the live source of the
// settings: the change notification reads them, saved or not.
class WindowPreferencias : public Window {
    Q_OBJECT
public:
    WindowPreferencias();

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

    // The settings as the fields hold them now, saved or not.
    MailSettings mailSettings() const;

    void BevelButtonGuardar_Action();
    void BevelButtonCancelar_Action();
    void CheckBoxMostrarContrasenya_Action();

protected:
    void Layout() override;
    void CreateControls() override;
    void Event_Open() override;
    bool Event_KeyDown(QKeyEvent* event) override;

private:
    std::unique_ptr<CredentialStore> passwordStore_;
};
