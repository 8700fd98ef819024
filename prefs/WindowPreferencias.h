#pragma once

#include "ipwatch/MailSettings.h"
#include "ipwatch/OutcomeMessage.h"
#include "platform/Window.h"

#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <optional>

class AccountSignIn;
class QCheckBox;
class QComboBox;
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
//
// Notices may sign in with an account instead (Microsoft, Google): the
// window then shows who is signed in in place of the password, and signs
// in and out through the run's AccountSignIn. Signing in is itself a save:
// the provider ties the session to the client id it was started with, so
// that id and the choice of account are written when the sign-in starts
// and ends, whatever "Guardar" does later.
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

    WindowPreferencias(SavedMailSettings* saved, PasswordKeeper* keeper, AccountSignIn* accounts);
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
    // How the last test went; also how the last sign-in went.
    QLabel* LabelTestOutcome() const;

    // How notices sign in: the password, or an account at a provider.
    QLabel* LabelSignInMethod() const;
    QComboBox* PopupSignInMethod() const;
    // Shown only for an account: who is signed in, signing in and out, the
    // user's own client id, and how to register one when there is none.
    QLabel* LabelAccount() const;
    QPushButton* BevelButtonSignIn() const;
    QPushButton* BevelButtonSignOut() const;
    QLabel* LabelClientId() const;
    QLineEdit* TextFieldClientId() const;
    // Google only: its secret for that client, which Google asks for.
    QLabel* LabelClientSecret() const;
    QLineEdit* TextFieldClientSecret() const;
    QLabel* LabelRegistrationHint() const;
    // Opens the page installed with the program that explains how to
    // register a client with each provider, with the desktop's viewer.
    QPushButton* BevelButtonAccountHelp() const;

    // The choice as the window shows it, saved or not.
    SignIn signInMethod() const;

    // The settings as the fields hold them now, saved or not: what "Enviar
    // prueba" sends with.
    MailSettings mailSettings() const;

    void BevelButtonGuardar_Action();
    void BevelButtonCancelar_Action();
    void CheckBoxMostrarContrasenya_Action();
    // While a test is under way (the button reads "Cancelar prueba"), ends it.
    void BevelButtonSendTest_Action();
    // While a sign-in is under way (the browser has the page), ends it.
    void BevelButtonSignIn_Action();
    void BevelButtonSignOut_Action();
    void BevelButtonAccountHelp_Action();
    void PopupSignInMethod_Change();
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
    // The result of the last test, while the line shows one, spoke of the
    // server, the user, the password or the access method as they were:
    // once one of them changes it is cleared.
    void settingTested();
    // What is wrong with the recipients as typed: one that is no whole
    // address (no domain). Empty when there is nothing wrong.
    OutcomeMessage recipientProblem() const;
    void showTestRunning(bool running);
    // text as the test line can show it; grows the window once when one
    // line is not enough.
    QString fittedOutcome(const QString& text);
    // The fields, the autostart tick, the sign-in choice, the client ids
    // and, last, the password, as shown.
    QStringList editableState() const;

    // The account signed in at the provider of method, empty when none.
    QString accountOf(SignIn method) const;
    // Shows the controls of the chosen method and what the account source
    // knows; moves everything below the password row to make room.
    void showSignIn();
    void placeAccountPanel(bool account, bool secret, bool hint);
    // The client id a sign-in to method would use now: typed, or the
    // build's; empty when there is none. The same for the secret.
    QString effectiveClientId(SignIn method) const;
    QString effectiveClientSecret(SignIn method) const;
    // Whether a sign-in to method has what its provider asks of the client.
    bool readyToSignIn(SignIn method) const;
    // The settings file's lines of the client ids and Google's secret that
    // differ from the file, for `which`; markClientLinesSaved() once written.
    QList<QPair<QString, QString>> clientLines(const QList<SignIn>& which) const;
    void markClientLinesSaved(const QList<QPair<QString, QString>>& lines);
    void saveClientLines(const QList<SignIn>& which);
    void signInFinished(bool signedIn, const QString& message);
    void startTest(const MailSettings& settings);
    void stopWaitingForToken();
    void tokenChanged();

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
    bool testResultShown_ = false;

    AccountSignIn* accounts_;
    // The client ids as typed, per provider, and the settings file's lines;
    // the same for Google's client secret.
    QMap<SignIn, QString> clientIds_;
    QMap<SignIn, QString> savedClientIds_;
    QString clientSecret_;
    QString savedClientSecret_;
    // The addresses signed in when the sign-in under way started: a
    // "Remitente" that was one of them becomes the new account.
    QStringList accountsBeforeSignIn_;
    // What the server and user fields held before an account filled them.
    std::optional<QString> serverBeforeAccount_;
    std::optional<QString> userBeforeAccount_;
    SignIn shownMethod_ = SignIn::Password;
    // Controls below the password row, and how far they were moved down.
    QList<QWidget*> lowerControls_;
    int panelShift_ = 0;
    bool built_ = false;
    // "Enviar prueba" with an account waits for the token being renewed.
    QTimer tokenWait_;
    QMetaObject::Connection tokenWaitConnection_;
    // The wait saw a renewal under way: its end, token or not, ends it.
    bool waitedForRenewal_ = false;
};
