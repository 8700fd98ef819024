#include "prefs/WindowPreferencias.h"

#include "ipwatch/TestMail.h"
#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"
#include "platform/MessageBox.h"
#include "prefs/AccountSignIn.h"
#include "prefs/Autostart.h"
#include "prefs/PasswordKeeper.h"
#include "prefs/EasyPrefs.h"
#include "prefs/SavedMailSettings.h"
#include "platform/Browser.h"
#include "platform/Errors.h"
#include "platform/Folders.h"
#include "smtp/MessageData.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

struct Field {
    const char16_t* key;
    QLineEdit* (WindowPreferencias::*field)() const;
};

// The text fields of the saved settings; the password has a place of its own.
constexpr Field fields[] = {
    {u"smtppref", &WindowPreferencias::TextFieldSMTP},
    {u"frecuenciapref", &WindowPreferencias::TextFieldFrecuencia},
    {u"usuariopref", &WindowPreferencias::TextFieldUsuario},
    {u"remitentepref", &WindowPreferencias::TextFieldRemitente},
    {u"emailapref", &WindowPreferencias::TextFieldEmailA},
    {u"emailcopiaapref", &WindowPreferencias::TextFieldEmailCopiaA},
    {u"asuntopref", &WindowPreferencias::TextFieldEmailAsunto},
};

QString text(const char16_t* s) { return QString::fromUtf16(s); }

// The test line has room for one line until a longer text comes; then the
// window grows once, to this many lines, and stays so.
constexpr int outcomeLines = 6;
// Enough for any message of ours with a reply of a few lines; a reply
// longer than that is whole in the line's tooltip.
constexpr qsizetype outcomeMaxChars = 1200;

constexpr SignIn accountMethods[] = {SignIn::MicrosoftAccount, SignIn::GoogleAccount};

constexpr int fieldsCount() { return int(std::size(fields)); }

// The settings file's line with the user's own client id at a provider.
QString clientIdKey(SignIn method)
{
    return method == SignIn::GoogleAccount ? QStringLiteral("idclientegooglepref")
                                           : QStringLiteral("idclientemicrosoftpref");
}

// Google's client secret, the one provider that asks for one.
const QString clientSecretKey = QStringLiteral("secretoclientegooglepref");

// The page that explains how to register a client, in the program's
// resource folders.
const QString accountHelpPage = QStringLiteral("ayuda-cuentas.html");

// Where the password row ends, and where the account's rows go instead;
// Google's secret adds a row.
constexpr int passwordRowBottom = 152;
constexpr int accountRowsBottom = 215;
constexpr int secretRowTop = 223;
constexpr int secretRowBottom = 245;
constexpr int hintGap = 8;
constexpr int contentWidth = 514;
// Controls that start this far down lie below the password row.
constexpr int lowerControlsTop = 160;

} // namespace

WindowPreferencias::WindowPreferencias(SavedMailSettings* saved, PasswordKeeper* keeper, AccountSignIn* accounts)
    : saved_(saved)
    , keeper_(keeper)
    , accounts_(accounts)
{
    connect(accounts_, &AccountSignIn::changed, this, [this] {
        if (built_)
            showSignIn();
    });
    connect(accounts_, &AccountSignIn::signInFinished, this, &WindowPreferencias::signInFinished);
    connect(accounts_, &AccountSignIn::warning, this, &WindowPreferencias::warnAboutStore);
    tokenWait_.setSingleShot(true);
    // As long as a test waits for a server's reply: someone is looking.
    tokenWait_.setInterval(TestMail::noReplyTimeoutMs);
    connect(&tokenWait_, &QTimer::timeout, this, [this] {
        // A renewal under way ends within its own bound, and says so.
        if (accounts_->pending()) {
            tokenWait_.start();
            return;
        }
        stopWaitingForToken();
        startTest(mailSettings());
    });
    connect(keeper_, &PasswordKeeper::changed, this, [this] {
        if (!edited_)
            fillPassword(keeper_->known().value_or(QString()));
        emit passwordStateChanged();
    });
    connect(keeper_, &PasswordKeeper::unlockRequested, this, &WindowPreferencias::passwordStateChanged);
    connect(keeper_, &PasswordKeeper::warning, this, &WindowPreferencias::warnAboutStore);
    connect(keeper_, &PasswordKeeper::saveFinished, this, [this](bool stored) {
        // Typing that went on while the store worked is still the user's.
        if (stored && keeper_->known() == TextFieldContrasenya()->text())
            edited_ = false;
        emit passwordSaveFinished(stored);
    });
}

WindowPreferencias::~WindowPreferencias() = default;

QLabel* WindowPreferencias::Label1() const { return control<QLabel>(QStringLiteral("Label1")); }
QLineEdit* WindowPreferencias::TextFieldEmailA() const { return control<QLineEdit>(QStringLiteral("TextFieldEmailA")); }
QLabel* WindowPreferencias::Label2() const { return control<QLabel>(QStringLiteral("Label2")); }
QLineEdit* WindowPreferencias::TextFieldSMTP() const { return control<QLineEdit>(QStringLiteral("TextFieldSMTP")); }
QLineEdit* WindowPreferencias::TextFieldContrasenya() const
{
    return control<QLineEdit>(QStringLiteral("TextFieldContrasenya"));
}
QLineEdit* WindowPreferencias::TextFieldUsuario() const
{
    return control<QLineEdit>(QStringLiteral("TextFieldUsuario"));
}
QLabel* WindowPreferencias::Label3() const { return control<QLabel>(QStringLiteral("Label3")); }
QLabel* WindowPreferencias::Label4() const { return control<QLabel>(QStringLiteral("Label4")); }
QPushButton* WindowPreferencias::BevelButtonGuardar() const
{
    return control<QPushButton>(QStringLiteral("BevelButtonGuardar"));
}
QPushButton* WindowPreferencias::BevelButtonCancelar() const
{
    return control<QPushButton>(QStringLiteral("BevelButtonCancelar"));
}
QLabel* WindowPreferencias::Label5() const { return control<QLabel>(QStringLiteral("Label5")); }
QFrame* WindowPreferencias::Separator1() const { return control<QFrame>(QStringLiteral("Separator1")); }
QLineEdit* WindowPreferencias::TextFieldRemitente() const
{
    return control<QLineEdit>(QStringLiteral("TextFieldRemitente"));
}
QLabel* WindowPreferencias::Label6() const { return control<QLabel>(QStringLiteral("Label6")); }
QLabel* WindowPreferencias::Label7() const { return control<QLabel>(QStringLiteral("Label7")); }
QLineEdit* WindowPreferencias::TextFieldEmailCopiaA() const
{
    return control<QLineEdit>(QStringLiteral("TextFieldEmailCopiaA"));
}
QLabel* WindowPreferencias::Label8() const { return control<QLabel>(QStringLiteral("Label8")); }
QLineEdit* WindowPreferencias::TextFieldEmailAsunto() const
{
    return control<QLineEdit>(QStringLiteral("TextFieldEmailAsunto"));
}
QLabel* WindowPreferencias::Label9() const { return control<QLabel>(QStringLiteral("Label9")); }
QLineEdit* WindowPreferencias::TextFieldFrecuencia() const
{
    return control<QLineEdit>(QStringLiteral("TextFieldFrecuencia"));
}
QCheckBox* WindowPreferencias::CheckBoxMostrarContrasenya() const
{
    return control<QCheckBox>(QStringLiteral("CheckBoxMostrarContrasenya"));
}
QFrame* WindowPreferencias::Separator2() const { return control<QFrame>(QStringLiteral("Separator2")); }
QCheckBox* WindowPreferencias::CheckBoxStartAtLogin() const
{
    return control<QCheckBox>(QStringLiteral("CheckBoxStartAtLogin"));
}
QPushButton* WindowPreferencias::BevelButtonSendTest() const
{
    return control<QPushButton>(QStringLiteral("BevelButtonSendTest"));
}
QLabel* WindowPreferencias::LabelTestOutcome() const { return control<QLabel>(QStringLiteral("LabelTestOutcome")); }
QLabel* WindowPreferencias::LabelSignInMethod() const { return control<QLabel>(QStringLiteral("LabelSignInMethod")); }
QComboBox* WindowPreferencias::PopupSignInMethod() const
{
    return control<QComboBox>(QStringLiteral("PopupSignInMethod"));
}
QLabel* WindowPreferencias::LabelAccount() const { return control<QLabel>(QStringLiteral("LabelAccount")); }
QPushButton* WindowPreferencias::BevelButtonSignIn() const
{
    return control<QPushButton>(QStringLiteral("BevelButtonSignIn"));
}
QPushButton* WindowPreferencias::BevelButtonSignOut() const
{
    return control<QPushButton>(QStringLiteral("BevelButtonSignOut"));
}
QLabel* WindowPreferencias::LabelClientId() const { return control<QLabel>(QStringLiteral("LabelClientId")); }
QLineEdit* WindowPreferencias::TextFieldClientId() const
{
    return control<QLineEdit>(QStringLiteral("TextFieldClientId"));
}
QLabel* WindowPreferencias::LabelClientSecret() const { return control<QLabel>(QStringLiteral("LabelClientSecret")); }
QLineEdit* WindowPreferencias::TextFieldClientSecret() const
{
    return control<QLineEdit>(QStringLiteral("TextFieldClientSecret"));
}
QLabel* WindowPreferencias::LabelRegistrationHint() const
{
    return control<QLabel>(QStringLiteral("LabelRegistrationHint"));
}
QPushButton* WindowPreferencias::BevelButtonAccountHelp() const
{
    return control<QPushButton>(QStringLiteral("BevelButtonAccountHelp"));
}

SignIn WindowPreferencias::signInMethod() const { return SignIn(PopupSignInMethod()->currentData().toInt()); }

void WindowPreferencias::Layout()
{
    MenuBar1::instance()->attach(this);
    setWindowTitle(QStringLiteral("Preferencias"));
    setFixedFrame();
    setContentSize(514, 363);
}

void WindowPreferencias::CreateControls()
{
    const auto label = [this](const QString& name, int left, int top, int width, int height, const QString& caption) {
        auto* l = addControl<QLabel>(name, left, top, width, height);
        l->setText(caption);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setAutoFillBackground(true);
        return l;
    };
    const auto field = [this](const QString& name, int left, int top, int width, int height, const QString& cue) {
        auto* f = addControl<QLineEdit>(name, left, top, width, height);
        f->setPlaceholderText(cue);
        return f;
    };
    const auto button = [this](const QString& name, int left, int top, int width, int height, const QString& caption) {
        auto* b = addControl<QPushButton>(name, left, top, width, height);
        b->setText(caption);
        // Reached with Tab and pressed with Space or Return; a click leaves
        // the focus where the typing was.
        b->setFocusPolicy(Qt::TabFocus);
        b->setAutoDefault(true);
        return b;
    };
    const auto separator = [this](const QString& name, int left, int top, int width, int height) {
        auto* s = addControl<QFrame>(name, left, top, width, height);
        s->setFrameShape(QFrame::HLine);
        s->setFrameShadow(QFrame::Sunken);
        return s;
    };

    // Access keys (Alt and the underlined letter) leave A and E to the menus
    // ("Archivo", "Edición") and differ from one another.
    auto* emailALabel = label(QStringLiteral("Label1"), 28, 217, 106, 20, QStringLiteral("Man&dar email a:"));
    auto* emailA = field(QStringLiteral("TextFieldEmailA"), 146, 216, 343, 22, QStringLiteral("destinatario@example.org"));
    auto* smtpLabel = label(QStringLiteral("Label2"), 28, 64, 106, 20, QStringLiteral("&Servidor SMTP:"));
    auto* smtp = field(QStringLiteral("TextFieldSMTP"), 146, 63, 343, 22, QStringLiteral("smtp.example.com"));
    // Masked from the start: Open may fail before it gets to the password.
    auto* contrasenya = field(QStringLiteral("TextFieldContrasenya"), 284, 130, 205, 22, QStringLiteral("contraseña"));
    contrasenya->setEchoMode(QLineEdit::Password);
    connect(contrasenya, &QLineEdit::textChanged, this, [this] {
        if (filling_ || edited_)
            return;
        const bool wasKnown = currentPassword().has_value();
        edited_ = true;
        if (!wasKnown)
            emit passwordStateChanged();
    });
    auto* usuario = field(QStringLiteral("TextFieldUsuario"), 284, 97, 205, 22, QStringLiteral("usuario"));
    label(QStringLiteral("Label3"), 196, 98, 85, 20, QStringLiteral("&Usuario"))->setBuddy(usuario);
    label(QStringLiteral("Label4"), 196, 131, 85, 20, QStringLiteral("&Contraseña:"))->setBuddy(contrasenya);
    emailALabel->setBuddy(emailA);
    smtpLabel->setBuddy(smtp);

    auto* guardar = button(QStringLiteral("BevelButtonGuardar"), 379, 321, 110, 22, QStringLiteral("&Guardar"));
    // Return in a field saves, as in any settings window (see Event_KeyDown).
    guardar->setDefault(true);
    connect(guardar, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonGuardar_Action(); }); });
    auto* cancelar = button(QStringLiteral("BevelButtonCancelar"), 251, 321, 110, 22, QStringLiteral("Ca&ncelar"));
    connect(cancelar, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonCancelar_Action(); }); });

    // As wide as its words, leaving the rest of the row to the choice below.
    label(QStringLiteral("Label5"), 28, 31, 208, 20, QStringLiteral("Ajustes de envío de correo (SMTP)"));
    separator(QStringLiteral("Separator1"), 20, 167, 474, 4);
    auto* remitente
        = field(QStringLiteral("TextFieldRemitente"), 146, 183, 343, 22, QStringLiteral("remitente@example.com"));
    label(QStringLiteral("Label6"), 28, 184, 106, 20, QStringLiteral("&Remitente:"))->setBuddy(remitente);
    auto* copiaALabel = label(QStringLiteral("Label7"), 28, 253, 106, 20, QStringLiteral("C&opia a:"));
    auto* copiaA = field(QStringLiteral("TextFieldEmailCopiaA"), 146, 252, 343, 22, QStringLiteral("copia@example.org"));
    copiaALabel->setBuddy(copiaA);
    auto* asuntoLabel = label(QStringLiteral("Label8"), 28, 288, 106, 20, QStringLiteral("Asun&to:"));
    auto* asunto = field(QStringLiteral("TextFieldEmailAsunto"), 146, 287, 343, 22, QStringLiteral("IP de..."));
    asuntoLabel->setBuddy(asunto);

    // The frequency is kept in the file but the timer's period is fixed, so
    // the user neither sees nor edits it.
    label(QStringLiteral("Label9"), 337, 31, 109, 20, QStringLiteral(" Frecuencia mins.:"))->setVisible(false);
    auto* frecuencia = field(QStringLiteral("TextFieldFrecuencia"), 455, 30, 34, 22, QStringLiteral("15"));
    frecuencia->setMaxLength(3);
    frecuencia->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    frecuencia->setVisible(false);

    auto* mostrar = addControl<QCheckBox>(QStringLiteral("CheckBoxMostrarContrasenya"), 28, 130, 166, 22);
    mostrar->setText(QStringLiteral("&Mostrar Contraseña"));
    mostrar->setChecked(false);
    connect(mostrar, &QCheckBox::toggled, this, [this] { dispatch([this] { CheckBoxMostrarContrasenya_Action(); }); });

    separator(QStringLiteral("Separator2"), 15, 14, 474, 4);

    // On the button row, left of "Cancelar".
    auto* startAtLogin = addControl<QCheckBox>(QStringLiteral("CheckBoxStartAtLogin"), 28, 321, 215, 22);
    startAtLogin->setText(QStringLiteral("Abrir &Lunetra al iniciar la sesión"));

    // In the free space left of "Usuario", beside the settings it tries.
    auto* sendTest = button(QStringLiteral("BevelButtonSendTest"), 28, 97, 150, 22, QStringLiteral("Enviar &prueba"));
    connect(sendTest, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonSendTest_Action(); }); });
    // Below the button row, across the window.
    auto* outcome = label(QStringLiteral("LabelTestOutcome"), 20, 344, 474, 18, QString());
    outcome->setTextFormat(Qt::PlainText);
    outcome->setWordWrap(true);
    outcome->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    testMail_ = new TestMail(this);
    connect(testMail_, &TestMail::finished, this, [this](const QString& outcome) {
        showTestOutcome(outcome);
        testResultShown_ = true;
    });
    for (QLineEdit* tested : {smtp, usuario, contrasenya})
        connect(tested, &QLineEdit::textEdited, this, &WindowPreferencias::settingTested);
    connect(testMail_, &TestMail::closed, this, [this] { showTestRunning(false); });

    // Everything created so far that lies below the password row moves
    // down when an account's rows take its place.
    for (QObject* child : content()->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->y() >= lowerControlsTop)
            lowerControls_ << w;

    // Beside the heading, above the server it chooses. Its access key and
    // those of the account's rows are letters nothing else here takes; the
    // account's rows use the password row's letters, hidden with it.
    auto* methodLabel
        = label(QStringLiteral("LabelSignInMethod"), 240, 31, 108, 20, QStringLiteral("&Forma de acceso:"));
    auto* method = addControl<QComboBox>(QStringLiteral("PopupSignInMethod"), 350, 30, 139, 22);
    method->addItem(QStringLiteral("Contraseña"), int(SignIn::Password));
    method->addItem(QStringLiteral("Cuenta Microsoft"), int(SignIn::MicrosoftAccount));
    method->addItem(QStringLiteral("Cuenta Google"), int(SignIn::GoogleAccount));
    methodLabel->setBuddy(method);
    // A screen reader meets the open list as a control of its own.
    method->view()->setAccessibleName(QStringLiteral("Formas de acceso"));
    connect(method, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_)
            dispatch([this] { PopupSignInMethod_Change(); });
    });

    // In the password row's place, for an account only.
    auto* account = label(QStringLiteral("LabelAccount"), 28, 130, 461, 20, QStringLiteral("Ninguna sesión iniciada"));
    // An address comes from the provider: it is shown, never interpreted.
    account->setTextFormat(Qt::PlainText);
    auto* signIn = button(QStringLiteral("BevelButtonSignIn"), 28, 160, 215, 22, QStringLiteral("&Iniciar sesión…"));
    connect(signIn, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonSignIn_Action(); }); });
    auto* signOut = button(QStringLiteral("BevelButtonSignOut"), 251, 160, 110, 22, QStringLiteral("&Cerrar sesión"));
    connect(signOut, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonSignOut_Action(); }); });
    auto* clientIdLabel
        = label(QStringLiteral("LabelClientId"), 28, 193, 150, 20, QStringLiteral("Id. de cliente propio:"));
    auto* clientId = field(QStringLiteral("TextFieldClientId"), 184, 193, 305, 22, QStringLiteral("opcional"));
    clientIdLabel->setBuddy(clientId);
    connect(clientId, &QLineEdit::textEdited, this, [this](const QString& typed) {
        clientIds_[signInMethod()] = typed;
        showSignIn();
    });
    auto* secretLabel
        = label(QStringLiteral("LabelClientSecret"), 28, secretRowTop, 150, 20, QStringLiteral("Secreto de cliente:"));
    auto* secret = field(QStringLiteral("TextFieldClientSecret"), 184, secretRowTop, 305, 22, QString());
    // Google says a desktop client's secret is no secret; it is shown while
    // typed, so that a pasted one can be checked, and masked otherwise.
    secret->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    secretLabel->setBuddy(secret);
    connect(secret, &QLineEdit::textEdited, this, [this](const QString& typed) {
        clientSecret_ = typed;
        showSignIn();
    });
    auto* hint = label(QStringLiteral("LabelRegistrationHint"), 28, secretRowTop, 461, 20,
        accountProvider(SignIn::MicrosoftAccount).registrationHint);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* help = button(QStringLiteral("BevelButtonAccountHelp"), 369, 160, 120, 22, QStringLiteral("A&yuda…"));
    connect(help, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonAccountHelp_Action(); }); });
    for (QWidget* w : std::initializer_list<QWidget*>{
             account, signIn, signOut, help, clientIdLabel, clientId, secretLabel, secret, hint})
        w->setVisible(false);

    // The order of the tab indexes, then the buttons of the bottom row;
    // labels and the hidden field take no focus. The choice comes first,
    // as it sits at the top, and the account's controls where the password
    // was; hidden ones are passed over.
    setTabOrder(guardar, method);
    setTabOrder(method, smtp);
    setTabOrder(smtp, usuario);
    setTabOrder(usuario, mostrar);
    setTabOrder(mostrar, contrasenya);
    setTabOrder(contrasenya, signIn);
    setTabOrder(signIn, signOut);
    setTabOrder(signOut, help);
    setTabOrder(help, clientId);
    setTabOrder(clientId, secret);
    setTabOrder(secret, remitente);
    setTabOrder(remitente, emailA);
    setTabOrder(emailA, copiaA);
    setTabOrder(copiaA, asunto);
    setTabOrder(asunto, startAtLogin);
    setTabOrder(startAtLogin, sendTest);
    setTabOrder(sendTest, cancelar);
    setTabOrder(cancelar, guardar);

    // What a screen reader says for each control that has no caption of its
    // own: the words of its label, so what is heard matches what is seen.
    // Captioned controls are named after their caption too, so that a later
    // caption change cannot leave one unnamed.
    const std::pair<const char16_t*, const char16_t*> spokenNames[] = {
        {u"TextFieldSMTP", u"Servidor SMTP"},
        {u"TextFieldUsuario", u"Usuario"},
        {u"TextFieldContrasenya", u"Contraseña"},
        {u"TextFieldRemitente", u"Remitente"},
        {u"TextFieldEmailA", u"Mandar email a"},
        {u"TextFieldEmailCopiaA", u"Copia a"},
        {u"TextFieldEmailAsunto", u"Asunto"},
        {u"TextFieldFrecuencia", u"Frecuencia en minutos"},
        {u"CheckBoxMostrarContrasenya", u"Mostrar Contraseña"},
        {u"CheckBoxStartAtLogin", u"Abrir Lunetra al iniciar la sesión"},
        {u"BevelButtonGuardar", u"Guardar"},
        {u"BevelButtonCancelar", u"Cancelar"},
        {u"BevelButtonSendTest", u"Enviar un correo de prueba"},
        {u"LabelTestOutcome", u"Resultado de la prueba"},
        {u"PopupSignInMethod", u"Forma de acceso"},
        {u"BevelButtonSignIn", u"Iniciar sesión"},
        {u"BevelButtonSignOut", u"Cerrar sesión"},
        {u"TextFieldClientId", u"Id. de cliente propio"},
        {u"TextFieldClientSecret", u"Secreto de cliente"},
        {u"BevelButtonAccountHelp", u"Ayuda para registrar un cliente propio"},
        {u"Separator1", u"Separador entre el servidor y los destinatarios"},
        {u"Separator2", u"Separador superior"},
    };
    for (const auto& [name, spoken] : spokenNames)
        control<QWidget>(text(name))->setAccessibleName(text(spoken));
    built_ = true;
}

void WindowPreferencias::Event_Open()
{
    // Typing starts at the top, in the server field.
    TextFieldSMTP()->setFocus();
    // Whatever the load below leaves, an error included, is where edits start.
    struct Snapshot {
        WindowPreferencias* w;
        ~Snapshot() { w->unchanged_ = w->editableState(); }
    } snapshot{this};
    // What the keeper knows already shows at once; the store is asked again.
    fillPassword(keeper_->known().value_or(QString()));
    SavedMailSettings::Loaded loaded;
    try {
        loaded = SavedMailSettings::load();
    } catch (...) {
        // The password does not depend on the file: it is still asked for.
        keeper_->lookUp();
        throw;
    }
    for (const Field& f : fields)
        (this->*f.field)()->setText(loaded.values.value(text(f.key)));
    CheckBoxStartAtLogin()->setChecked(loaded.startAtLogin);
    // The file was just read: its client id lines are at hand.
    for (const SignIn m : accountMethods) {
        savedClientIds_[m] = EasyPrefs::GetPrefString(clientIdKey(m), QString());
        clientIds_[m] = savedClientIds_[m];
    }
    savedClientSecret_ = EasyPrefs::GetPrefString(clientSecretKey, QString());
    clientSecret_ = savedClientSecret_;
    QComboBox* method = PopupSignInMethod();
    filling_ = true;
    method->setCurrentIndex(std::max(0, method->findData(int(accounts_->method()))));
    filling_ = false;
    shownMethod_ = signInMethod();
    showSignIn();
    // A file that paired the account with another provider's server was
    // mended as it was read: the user sees the server change, and why.
    if (const QString note = SavedMailSettings::takeMendNote(); !note.isEmpty())
        showTestOutcome(note);
    keeper_->lookUp();
}

QString WindowPreferencias::accountOf(SignIn method) const
{
    if (method == SignIn::Password)
        return {};
    return accounts_->accountOf(method);
}

QString WindowPreferencias::effectiveClientId(SignIn method) const
{
    const QString typed = clientIds_.value(method).trimmed();
    if (!typed.isEmpty())
        return typed;
    // With no line of the user's, the provider's id is the build's. With
    // one that is being emptied the build's id cannot be told from it, and
    // the user has to save to see whether there is one.
    if (savedClientIds_.value(method).trimmed().isEmpty())
        return accountProvider(method).client.clientId.trimmed();
    return {};
}

QString WindowPreferencias::effectiveClientSecret(SignIn method) const
{
    if (method != SignIn::GoogleAccount)
        return {};
    if (!clientSecret_.trimmed().isEmpty())
        return clientSecret_.trimmed();
    // As for the id: the build's, unless a line of the user's is being emptied.
    if (savedClientSecret_.trimmed().isEmpty())
        return accountProvider(method).client.clientSecret.trimmed();
    return {};
}

bool WindowPreferencias::readyToSignIn(SignIn method) const
{
    if (effectiveClientId(method).isEmpty())
        return false;
    return !accountProvider(method).needsClientSecret || !effectiveClientSecret(method).isEmpty();
}

void WindowPreferencias::PopupSignInMethod_Change()
{
    settingTested();
    const SignIn before = shownMethod_;
    const SignIn now = signInMethod();
    shownMethod_ = now;
    QLineEdit* server = TextFieldSMTP();
    QLineEdit* user = TextFieldUsuario();
    if (before == SignIn::Password && now != SignIn::Password) {
        serverBeforeAccount_ = server->text();
        userBeforeAccount_ = user->text();
    }
    if (now != SignIn::Password) {
        server->setText(accountProvider(now).smtpServer);
        // Someone signed in there: notices go as that account. Otherwise
        // what was typed is offered to the provider as the address to sign
        // in with.
        if (const QString account = accountOf(now); !account.isEmpty())
            user->setText(account);
    } else {
        // Back to the password: what the account filled in goes, what the
        // user typed over it stays.
        if (serverBeforeAccount_ && server->text() == accountProvider(before).smtpServer)
            server->setText(*serverBeforeAccount_);
        if (userBeforeAccount_ && user->text() == accountOf(before) && !user->text().isEmpty())
            user->setText(*userBeforeAccount_);
        serverBeforeAccount_.reset();
        userBeforeAccount_.reset();
    }
    showSignIn();
}

void WindowPreferencias::showSignIn()
{
    const SignIn method = signInMethod();
    const bool account = method != SignIn::Password;
    QLabel* status = LabelAccount();
    QPushButton* signIn = BevelButtonSignIn();
    QLineEdit* clientId = TextFieldClientId();
    bool hint = false;
    bool secret = false;
    if (account) {
        const AccountProvider provider = accountProvider(method);
        const bool signingIn = accounts_->signingIn();
        const QString signedInAs = accountOf(method);
        const bool ready = readyToSignIn(method);
        hint = !ready;
        secret = provider.needsClientSecret;
        QString said;
        if (signingIn)
            said = QStringLiteral("Esperando a que inicies sesión en el navegador…");
        else if (!signedInAs.isEmpty() && method == accounts_->method() && accounts_->needsSignIn())
            said = QStringLiteral("Hay que volver a iniciar sesión como %1").arg(signedInAs);
        else if (!signedInAs.isEmpty())
            said = QStringLiteral("Sesión iniciada como %1").arg(signedInAs);
        else
            said = QStringLiteral("Ninguna sesión iniciada");
        if (status->text() != said) {
            status->setText(said);
            // The label's text is its name: a screen reader hears the news.
            QAccessibleEvent event(status, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        // The same access key either way: Alt+I starts the sign-in, and
        // ends the one that waits for the browser.
        signIn->setText(
            signingIn ? QStringLiteral("Cancelar el &inicio de sesión") : QStringLiteral("&Iniciar sesión…"));
        signIn->setAccessibleName(signingIn ? QStringLiteral("Cancelar el inicio de sesión que espera al navegador")
                                            : QStringLiteral("Iniciar sesión"));
        signIn->setEnabled(signingIn || ready);
        BevelButtonSignOut()->setEnabled(!signingIn && !signedInAs.isEmpty());
        if (clientId->text() != clientIds_.value(method))
            clientId->setText(clientIds_.value(method));
        if (secret && TextFieldClientSecret()->text() != clientSecret_)
            TextFieldClientSecret()->setText(clientSecret_);
        LabelRegistrationHint()->setText(provider.registrationHint);
    }
    placeAccountPanel(account, secret, hint);
}

void WindowPreferencias::placeAccountPanel(bool account, bool secret, bool hint)
{
    for (QWidget* w : {static_cast<QWidget*>(Label4()), static_cast<QWidget*>(TextFieldContrasenya()),
             static_cast<QWidget*>(CheckBoxMostrarContrasenya())})
        w->setVisible(!account);
    for (QWidget* w : {static_cast<QWidget*>(LabelAccount()), static_cast<QWidget*>(BevelButtonSignIn()),
             static_cast<QWidget*>(BevelButtonSignOut()), static_cast<QWidget*>(BevelButtonAccountHelp()),
             static_cast<QWidget*>(LabelClientId()), static_cast<QWidget*>(TextFieldClientId())})
        w->setVisible(account);
    for (QWidget* w : {static_cast<QWidget*>(LabelClientSecret()), static_cast<QWidget*>(TextFieldClientSecret())})
        w->setVisible(account && secret);
    QLabel* hintLabel = LabelRegistrationHint();
    hintLabel->setVisible(account && hint);
    int bottom = passwordRowBottom;
    if (account) {
        bottom = secret ? secretRowBottom : accountRowsBottom;
        if (hint) {
            const int width = contentWidth - 2 * hintLabel->x();
            hintLabel->setGeometry(hintLabel->x(), bottom + hintGap, width, hintLabel->heightForWidth(width));
            bottom = hintLabel->geometry().bottom() + 1;
        }
    }
    const int shift = bottom - passwordRowBottom;
    const int move = shift - panelShift_;
    if (move == 0)
        return;
    panelShift_ = shift;
    for (QWidget* w : std::as_const(lowerControls_))
        w->move(w->x(), w->y() + move);
    setContentSize(content()->width(), content()->height() + move);
}

std::optional<QString> WindowPreferencias::currentPassword() const
{
    if (edited_)
        return TextFieldContrasenya()->text();
    return keeper_->known();
}

WindowPreferencias::PasswordState WindowPreferencias::passwordState() const
{
    if (edited_)
        return PasswordState::Known;
    switch (keeper_->state()) {
    case PasswordKeeper::State::Known:
        return PasswordState::Known;
    case PasswordKeeper::State::Waiting:
        return PasswordState::Waiting;
    case PasswordKeeper::State::Locked:
        return PasswordState::Locked;
    case PasswordKeeper::State::Missing:
        return PasswordState::Missing;
    case PasswordKeeper::State::Unreachable:
        break;
    }
    return PasswordState::Unreachable;
}

QString WindowPreferencias::passwordUnknownReason() const { return edited_ ? QString() : keeper_->unknownReason(); }

void WindowPreferencias::fillPassword(const QString& password)
{
    if (TextFieldContrasenya()->text() == password)
        return;
    filling_ = true;
    TextFieldContrasenya()->setText(password);
    filling_ = false;
    // What the keeper fills in is no edit of the user's.
    if (!unchanged_.isEmpty())
        unchanged_.last() = password;
}

void WindowPreferencias::warnAboutStore(const QString& what, const QString& detail)
{
    MsgBoxOver(this, what, detail)->setIcon(QMessageBox::Warning);
}

MailSettings WindowPreferencias::mailSettings() const
{
    MailSettings settings;
    settings.server = SavedMailSettings::withoutExample(QStringLiteral("smtppref"), TextFieldSMTP()->text());
    settings.username = SavedMailSettings::withoutExample(QStringLiteral("usuariopref"), TextFieldUsuario()->text());
    settings.password = currentPassword();
    settings.passwordProblem = passwordUnknownReason();
    settings.sender = SavedMailSettings::withoutExample(QStringLiteral("remitentepref"), TextFieldRemitente()->text());
    settings.subject = TextFieldEmailAsunto()->text();
    settings.recipient = SavedMailSettings::withoutExample(QStringLiteral("emailapref"), TextFieldEmailA()->text());
    settings.copyRecipient
        = SavedMailSettings::withoutExample(QStringLiteral("emailcopiaapref"), TextFieldEmailCopiaA()->text());
    settings.signIn = signInMethod();
    if (settings.signIn != SignIn::Password) {
        // As a notice would: the account signs in, and only with its token,
        // which goes only to its provider's servers.
        const QString account = accountOf(settings.signIn);
        if (!account.isEmpty())
            settings.username = account;
        accountProvider(settings.signIn).describeTo(&settings);
        settings.password.reset();
        settings.passwordProblem.clear();
        if (!settings.tokenMayGoTo(settings.server)) {
            // reasonNotToSend says why; no token is asked for.
        } else if (account.isEmpty() || settings.signIn != accounts_->method()) {
            settings.passwordProblem = QStringLiteral("no hay ninguna sesión iniciada con una cuenta de %1")
                                           .arg(accountProvider(settings.signIn).name);
            settings.signInNeeded = true;
        } else {
            settings.password = accounts_->accessToken();
            settings.passwordProblem = accounts_->unknownReason();
            settings.credentialPending = !settings.password && accounts_->pending();
            settings.signInNeeded = !settings.password && accounts_->needsSignIn();
        }
    }
    // Exactly what a notice would make of the same fields once saved.
    settings.setUp = !settings.server.trimmed().isEmpty() && !settings.sender.trimmed().isEmpty()
        && !settings.recipient.trimmed().isEmpty();
    return settings;
}

void WindowPreferencias::BevelButtonGuardar_Action()
{
    // A recipient with no domain would never get a notice: it is not saved
    // as if it were an address.
    if (const OutcomeMessage why = recipientProblem(); !why.isEmpty()) {
        showTestOutcome(why.text(QStringLiteral("No se ha guardado")));
        return;
    }
    const SignIn method = signInMethod();
    // An account and its server are saved together, or not at all.
    if (method != SignIn::Password) {
        const AccountProvider provider = accountProvider(method);
        if (!provider.ownsServer(TextFieldSMTP()->text())) {
            showTestOutcome(QStringLiteral("No se ha guardado nada: %1 no es un servidor de %2, y con la cuenta de "
                                           "%2 los avisos solo van a los suyos. Escribe %3 en «Servidor SMTP», o "
                                           "elige «Contraseña».")
                                .arg(TextFieldSMTP()->text().trimmed().isEmpty() ? QStringLiteral("un campo vacío")
                                                                                 : TextFieldSMTP()->text().trimmed(),
                                    provider.name, provider.smtpServer));
            return;
        }
    }
    QHash<QString, QString> values;
    for (const Field& f : fields)
        values.insert(text(f.key), (this->*f.field)()->text());
    const bool fileHasPasswordLine = SavedMailSettings::load().passwordLine.has_value();
    const bool startAtLogin = CheckBoxStartAtLogin()->isChecked();
    QList<QPair<QString, QString>> more;
    // A file of an earlier version gets no line for the password it already
    // signs in with.
    if (method != accounts_->method())
        more.append({SignInKeys::method(), SignInKeys::methodValue(method)});
    const QList<QPair<QString, QString>> client = clientLines({SignIn::MicrosoftAccount, SignIn::GoogleAccount});
    more += client;
    saved_->save(values, startAtLogin, keeper_->mayClearPasswordLine(fileHasPasswordLine), more);
    markClientLinesSaved(client);
    accounts_->settingsSaved();
    keeper_->save(TextFieldContrasenya()->text(), edited_);
    unchanged_ = editableState();
    // The entry follows the saved setting, never an unsaved tick. Last: a
    // folder it cannot write to is reported, and the settings and the
    // password are saved all the same.
    if (startAtLogin)
        Autostart::enable();
    else
        Autostart::disable();
    // Saved, said where the eyes are; an older test result spoke of
    // settings that may be gone.
    showTestOutcome(QStringLiteral("Ajustes guardados a las %1.")
                        .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"))));
}

void WindowPreferencias::BevelButtonSendTest_Action()
{
    if (tokenWait_.isActive()) {
        stopWaitingForToken();
        showTestRunning(false);
        showTestOutcome(QStringLiteral("%1 · Prueba cancelada.")
                            .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"))));
        return;
    }
    if (testMail_->busy()) {
        testMail_->cancel();
        return;
    }
    if (const OutcomeMessage why = recipientProblem(); !why.isEmpty()) {
        showTestOutcome(QStringLiteral("%1 · %2").arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm")),
            why.text(QStringLiteral("La prueba no salió"))));
        testResultShown_ = true;
        return;
    }
    // Asked by the user: a renewal that failed a moment ago is tried again
    // now rather than at the next check.
    if (signInMethod() != SignIn::Password && signInMethod() == accounts_->method())
        accounts_->retryNow();
    const MailSettings settings = mailSettings();
    showTestRunning(true);
    if (settings.signIn != SignIn::Password && !settings.password && !settings.signInNeeded
        && settings.tokenMayGoTo(settings.server)) {
        // The token is on its way (a renewal, or the store still reading
        // the session): the test goes when it comes, or says why not.
        showTestOutcome(QStringLiteral("Esperando el acceso de la cuenta de %1 para enviar la prueba…")
                            .arg(accountProvider(settings.signIn).name));
        waitedForRenewal_ = accounts_->pending();
        tokenWaitConnection_ = connect(
            accounts_, &AccountSignIn::changed, this, &WindowPreferencias::tokenChanged, Qt::QueuedConnection);
        tokenWait_.start();
        return;
    }
    startTest(settings);
}

void WindowPreferencias::tokenChanged()
{
    if (accounts_->pending()) {
        waitedForRenewal_ = true;
        return;
    }
    const MailSettings settings = mailSettings();
    // A renewal that was awaited has ended, with or without a token: the
    // test goes now, or says why not. Anything else short of a token may
    // still pass (the store answering) until the wait runs out, except a
    // session only a new sign-in can bring back.
    if (!settings.password && !settings.signInNeeded && !waitedForRenewal_)
        return;
    stopWaitingForToken();
    startTest(settings);
}

void WindowPreferencias::stopWaitingForToken()
{
    tokenWait_.stop();
    disconnect(tokenWaitConnection_);
}

void WindowPreferencias::startTest(const MailSettings& settings)
{
    showTestRunning(true);
    showTestOutcome(QStringLiteral("Enviando la prueba a %1…").arg(settings.recipientsText()));
    testMail_->start(settings);
}

void WindowPreferencias::BevelButtonSignIn_Action()
{
    if (accounts_->signingIn()) {
        accounts_->cancel();
        return;
    }
    const SignIn method = signInMethod();
    if (method == SignIn::Password)
        return;
    // The session will be the client's it was started with: that client is saved now.
    saveClientLines({method});
    accountsBeforeSignIn_.clear();
    for (const SignIn m : accountMethods)
        if (const QString account = accountOf(m); !account.isEmpty())
            accountsBeforeSignIn_ << account;
    if (accounts_->start(method, TextFieldUsuario()->text(), TextFieldSMTP()->text()))
        showTestOutcome(QStringLiteral("Se ha abierto el navegador para iniciar sesión con la cuenta de %1.")
                            .arg(accountProvider(method).name));
    showSignIn();
}

void WindowPreferencias::BevelButtonSignOut_Action()
{
    accounts_->signOut();
    showTestOutcome(QStringLiteral("Sesión cerrada."));
    showSignIn();
}

void WindowPreferencias::BevelButtonAccountHelp_Action()
{
    for (const QString& folder : resourceFolders()) {
        const QString page = QDir(folder).filePath(accountHelpPage);
        if (QFileInfo(page).isFile()) {
            if (!openInBrowser(QUrl::fromLocalFile(page)))
                showTestOutcome(QStringLiteral("No se pudo abrir la ayuda (%1) con el visor del escritorio.")
                                    .arg(QDir::toNativeSeparators(page)));
            return;
        }
    }
    showTestOutcome(QStringLiteral("No se encuentra la ayuda instalada (%1); los mismos pasos están en el README.")
                        .arg(accountHelpPage));
}

void WindowPreferencias::signInFinished(bool signedIn, const QString& message)
{
    showTestOutcome(message);
    if (signedIn) {
        const SignIn method = accounts_->method();
        const QString account = accountOf(method);
        // A sign-in saves the choice, the server and maybe the sender
        // itself: as saved, they are no unsaved edits.
        QHash<QString, QString> saved;
        try {
            saved = SavedMailSettings::load().values;
        } catch (const RuntimeException&) {
            saved.insert(QStringLiteral("smtppref"), TextFieldSMTP()->text());
        }
        if (!unchanged_.isEmpty()) {
            unchanged_[fieldsCount() + 1] = QString::number(int(method));
            for (int i = 0; i < fieldsCount(); ++i) {
                const QString key = text(fields[i].key);
                if (key == QLatin1String("smtppref") || key == QLatin1String("remitentepref"))
                    unchanged_[i] = saved.value(key, unchanged_[i]);
            }
        }
        if (signInMethod() == method) {
            TextFieldSMTP()->setText(saved.value(QStringLiteral("smtppref")));
            TextFieldUsuario()->setText(account);
            // By the same rule as the saved sender: one nobody chose, or the
            // account signed in before, becomes this one.
            QLineEdit* sender = TextFieldRemitente();
            const QString typed = SavedMailSettings::withoutExample(QStringLiteral("remitentepref"), sender->text());
            const QString was = smtp::envelopeAddress(typed).mid(1).chopped(1);
            if (was.isEmpty() || accountsBeforeSignIn_.contains(was, Qt::CaseInsensitive))
                sender->setText(senderWithAddress(typed, account));
        }
    }
    showSignIn();
}

QList<QPair<QString, QString>> WindowPreferencias::clientLines(const QList<SignIn>& which) const
{
    QList<QPair<QString, QString>> lines;
    for (const SignIn m : which) {
        if (clientIds_.value(m) != savedClientIds_.value(m))
            lines.append({clientIdKey(m), clientIds_.value(m).trimmed()});
        if (m == SignIn::GoogleAccount && clientSecret_ != savedClientSecret_)
            lines.append({clientSecretKey, clientSecret_.trimmed()});
    }
    return lines;
}

void WindowPreferencias::markClientLinesSaved(const QList<QPair<QString, QString>>& lines)
{
    for (const auto& [key, value] : lines) {
        if (key == clientSecretKey) {
            savedClientSecret_ = clientSecret_ = value;
            if (!unchanged_.isEmpty())
                unchanged_[fieldsCount() + 4] = value;
            continue;
        }
        const SignIn m = key == clientIdKey(SignIn::GoogleAccount) ? SignIn::GoogleAccount : SignIn::MicrosoftAccount;
        savedClientIds_[m] = clientIds_[m] = value;
        if (!unchanged_.isEmpty())
            unchanged_[fieldsCount() + 2 + (m == SignIn::GoogleAccount ? 1 : 0)] = value;
    }
}

void WindowPreferencias::saveClientLines(const QList<SignIn>& which)
{
    const QList<QPair<QString, QString>> lines = clientLines(which);
    if (lines.isEmpty())
        return;
    // Reloading first keeps the file's other lines, in their places.
    EasyPrefs::InitPrefFile(QString());
    for (const auto& [key, value] : lines)
        EasyPrefs::SetPrefString(key, value);
    EasyPrefs::WritePrefFile();
    markClientLinesSaved(lines);
}

void WindowPreferencias::showTestRunning(bool running)
{
    QPushButton* button = BevelButtonSendTest();
    button->setText(running ? QStringLiteral("Cancelar &prueba") : QStringLiteral("Enviar &prueba"));
    button->setAccessibleName(running ? QStringLiteral("Cancelar la prueba") : QStringLiteral("Enviar un correo de prueba"));
}

OutcomeMessage WindowPreferencias::recipientProblem() const
{
    for (QLineEdit* field : {TextFieldEmailA(), TextFieldEmailCopiaA()}) {
        const QString typed = field->text().trimmed();
        if (typed.isEmpty())
            continue;
        // RFC 5321 section 4.1.2: a recipient is a local part, "@" and a
        // domain; "luis" alone is refused, or delivered to a local user of
        // the server, never to the person meant.
        const QString address = smtp::envelopeAddress(typed).mid(1).chopped(1);
        const qsizetype at = address.lastIndexOf(u'@');
        if (at > 0 && at < address.size() - 1)
            continue;
        const QString label
            = field == TextFieldEmailA() ? QStringLiteral("«Mandar email a»") : QStringLiteral("«Copia a»");
        const QString name = at > 0 ? address.left(at) : address;
        OutcomeMessage why;
        why.sentence = QStringLiteral("«%1» en %2 no es una dirección de correo completa").arg(typed, label);
        why.nextStep = QStringLiteral("Escríbela entera, con la @ y el dominio, como en «%1@example.org».")
                           .arg(name.isEmpty() ? QStringLiteral("nombre") : name);
        field->setFocus();
        field->selectAll();
        return why;
    }
    return {};
}

void WindowPreferencias::settingTested()
{
    if (!testResultShown_)
        return;
    showTestOutcome(QString());
}

void WindowPreferencias::showTestOutcome(const QString& text)
{
    testResultShown_ = false;
    QLabel* label = LabelTestOutcome();
    label->setText(fittedOutcome(text));
    label->setToolTip(plainToolTip(text));
    // A screen reader hears the whole text, and hears that it changed.
    label->setAccessibleDescription(text);
    QAccessibleEvent event(label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

QString WindowPreferencias::fittedOutcome(const QString& text)
{
    QLabel* label = LabelTestOutcome();
    const auto measure = [label](const QString& t) {
        label->setText(t);
        return label->heightForWidth(label->width()) <= label->height();
    };
    QString shown = text.size() > outcomeMaxChars ? text.left(outcomeMaxChars) + u'…' : text;
    if (measure(shown))
        return shown;
    if (!grown_) {
        grown_ = true;
        const int extra = outcomeLines * label->fontMetrics().lineSpacing() + 2 - label->height();
        if (extra > 0) {
            setContentSize(content()->width(), content()->height() + extra);
            label->resize(label->width(), label->height() + extra);
        }
        if (measure(shown))
            return shown;
    }
    // Still too long: the longest start that fits, the rest in the tooltip.
    qsizetype low = 0;
    qsizetype high = shown.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (measure(shown.left(mid) + u'…'))
            low = mid;
        else
            high = mid - 1;
    }
    return shown.left(low) + u'…';
}

bool WindowPreferencias::hasUnsavedEdits() const { return !unchanged_.isEmpty() && editableState() != unchanged_; }

QStringList WindowPreferencias::editableState() const
{
    QStringList state;
    for (const Field& f : fields)
        state << (this->*f.field)()->text();
    state << (CheckBoxStartAtLogin()->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // At fieldsCount() + 1, + 2, + 3 and + 4: a sign-in and its client
    // are saved apart from "Guardar".
    state << QString::number(int(signInMethod()));
    for (const SignIn m : accountMethods)
        state << clientIds_.value(m);
    state << clientSecret_;
    // Last: fillPassword keeps it up to date.
    state << TextFieldContrasenya()->text();
    return state;
}

void WindowPreferencias::closeEvent(QCloseEvent* event)
{
    if (discardConfirmed_ || !hasUnsavedEdits()) {
        Window::closeEvent(event);
        return;
    }
    event->ignore();
    // A box answered a moment ago is hidden but not yet deleted.
    if (discardQuestion_ && discardQuestion_->isVisible()) {
        discardQuestion_->raise();
        discardQuestion_->activateWindow();
        return;
    }
    discardQuestion_ = AskOver(this, QStringLiteral("¿Descartar los cambios?"),
        QStringLiteral("Lo que has cambiado en esta ventana no se ha guardado."),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel, [this](QMessageBox::StandardButton answer) {
            if (answer != QMessageBox::Discard)
                return;
            discardConfirmed_ = true;
            // After the box has gone: it belongs to this window.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        });
}

void WindowPreferencias::BevelButtonCancelar_Action() { close(); }

void WindowPreferencias::CheckBoxMostrarContrasenya_Action()
{
    TextFieldContrasenya()->setEchoMode(
        CheckBoxMostrarContrasenya()->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

bool WindowPreferencias::Event_KeyDown(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    // What reaches the window was not taken by the focused control: a
    // button takes Return itself, a field and a check box pass it on.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)         && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
        BevelButtonGuardar()->click();
    return false;
}
