#include "prefs/WindowPreferencias.h"

#include "ipwatch/TestMail.h"
#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"
#include "platform/MessageBox.h"
#include "prefs/Autostart.h"
#include "prefs/EasyPrefs.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr auto passwordKey = u"contrasenyapref";

// Example hosts and addresses use the reserved example domains. The
// password's default is a placeholder word, not a usable password.
constexpr auto exampleServer = u"smtp.example.com";
constexpr auto exampleSender = u"remitente@example.com";
constexpr auto exampleRecipient = u"destinatario@example.org";
constexpr auto exampleCopyRecipient = u"copia@example.org";
constexpr auto placeholderPassword = u"clave-smtp";

struct Setting {
    const char16_t* key;
    QLineEdit* (WindowPreferencias::*field)() const;
    const char16_t* defaultValue;
};

// Loaded and saved in this order; a new file gets its lines in this order.
constexpr Setting settings[] = {
    {u"smtppref", &WindowPreferencias::TextFieldSMTP, exampleServer},
    {u"frecuenciapref", &WindowPreferencias::TextFieldFrecuencia, u"15"},
    {u"usuariopref", &WindowPreferencias::TextFieldUsuario, u"nombre de usuario"},
    {passwordKey, &WindowPreferencias::TextFieldContrasenya, placeholderPassword},
    {u"remitentepref", &WindowPreferencias::TextFieldRemitente, exampleSender},
    {u"emailapref", &WindowPreferencias::TextFieldEmailA, exampleRecipient},
    {u"emailcopiaapref", &WindowPreferencias::TextFieldEmailCopiaA, exampleCopyRecipient},
    {u"asuntopref", &WindowPreferencias::TextFieldEmailAsunto, u"La IP de ... es:"},
};

// After the eight text settings, so a file from before it keeps its lines.
constexpr auto startAtLoginKey = u"autostartpref";

QString text(const char16_t* s) { return QString::fromUtf16(s); }

const QString storeLabel = QStringLiteral("Lunetra: contraseña del servidor SMTP");

// A password typed and saved while the store could not take it. It lives in
// memory for the rest of the run, so that a Preferences window opened later
// (and the mail) still have it; it is written nowhere.
std::optional<QString>& sessionPassword()
{
    static std::optional<QString> password;
    return password;
}

const QString keptForThisRun = QStringLiteral(
    "La contraseña escrita se usará mientras el programa siga abierto, pero no se ha guardado en ningún sitio "
    "(tampoco en el archivo de ajustes, donde quedaría a la vista).");

// The loaded file's password line, or nullopt when it has none. Values never
// hold a line end, so one marks "absent".
std::optional<QString> filePasswordLine()
{
    const QString absent = QStringLiteral("\n");
    const QString value = EasyPrefs::GetPrefString(text(passwordKey), absent);
    return value == absent ? std::nullopt : std::optional<QString>(value);
}

} // namespace

WindowPreferencias::WindowPreferencias()
    : passwordStore_(platformCredentialStore())
{
    connect(passwordStore_.get(), &CredentialStore::unlockRequested, this, [this] {
        if (storeState_ != StoreState::Asking)
            return;
        storeState_ = StoreState::WaitingForUnlock;
        emit passwordStateChanged();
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
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        return b;
    };
    const auto separator = [this](const QString& name, int left, int top, int width, int height) {
        auto* s = addControl<QFrame>(name, left, top, width, height);
        s->setFrameShape(QFrame::HLine);
        s->setFrameShadow(QFrame::Sunken);
        return s;
    };

    label(QStringLiteral("Label1"), 28, 217, 106, 20, QStringLiteral("Mandar email a:"));
    auto* emailA = field(QStringLiteral("TextFieldEmailA"), 146, 216, 343, 22, text(exampleRecipient));
    label(QStringLiteral("Label2"), 28, 64, 106, 20, QStringLiteral("Servidor SMTP:"));
    auto* smtp = field(QStringLiteral("TextFieldSMTP"), 146, 63, 343, 22, text(exampleServer));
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
    label(QStringLiteral("Label3"), 196, 98, 85, 20, QStringLiteral("Usuario"));
    label(QStringLiteral("Label4"), 196, 131, 85, 20, QStringLiteral("Contraseña:"));

    auto* guardar = button(QStringLiteral("BevelButtonGuardar"), 379, 321, 110, 22, QStringLiteral("Guardar"));
    connect(guardar, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonGuardar_Action(); }); });
    auto* cancelar = button(QStringLiteral("BevelButtonCancelar"), 251, 321, 110, 22, QStringLiteral("Cancelar"));
    connect(cancelar, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonCancelar_Action(); }); });

    label(QStringLiteral("Label5"), 28, 31, 230, 20, QStringLiteral("Ajustes de envío de correo (SMTP)"));
    separator(QStringLiteral("Separator1"), 20, 167, 474, 4);
    auto* remitente = field(QStringLiteral("TextFieldRemitente"), 146, 183, 343, 22, text(exampleSender));
    label(QStringLiteral("Label6"), 28, 184, 106, 20, QStringLiteral("Remitente:"));
    label(QStringLiteral("Label7"), 28, 253, 106, 20, QStringLiteral("Copia a:"));
    auto* copiaA = field(QStringLiteral("TextFieldEmailCopiaA"), 146, 252, 343, 22, text(exampleCopyRecipient));
    label(QStringLiteral("Label8"), 28, 288, 106, 20, QStringLiteral("Asunto:"));
    auto* asunto = field(QStringLiteral("TextFieldEmailAsunto"), 146, 287, 343, 22, QStringLiteral("IP de..."));

    // The frequency is kept in the file but the timer's period is fixed, so
    // the user neither sees nor edits it.
    label(QStringLiteral("Label9"), 337, 31, 109, 20, QStringLiteral(" Frecuencia mins.:"))->setVisible(false);
    auto* frecuencia = field(QStringLiteral("TextFieldFrecuencia"), 455, 30, 34, 22, QStringLiteral("15"));
    frecuencia->setMaxLength(3);
    frecuencia->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    frecuencia->setVisible(false);

    auto* mostrar = addControl<QCheckBox>(QStringLiteral("CheckBoxMostrarContrasenya"), 28, 130, 166, 22);
    mostrar->setText(QStringLiteral("Mostrar Contraseña"));
    mostrar->setChecked(false);
    connect(mostrar, &QCheckBox::toggled, this, [this] { dispatch([this] { CheckBoxMostrarContrasenya_Action(); }); });

    separator(QStringLiteral("Separator2"), 15, 14, 474, 4);

    // On the button row, left of "Cancelar".
    auto* startAtLogin = addControl<QCheckBox>(QStringLiteral("CheckBoxStartAtLogin"), 28, 321, 215, 22);
    startAtLogin->setText(QStringLiteral("Abrir Lunetra al iniciar la sesión"));

    // In the free space left of "Usuario", beside the settings it tries.
    auto* sendTest = button(QStringLiteral("BevelButtonSendTest"), 28, 97, 150, 22, QStringLiteral("Enviar prueba"));
    // Unlike the other buttons, reachable with Tab (and pressed with Space):
    // a test is most wanted right after typing the settings.
    sendTest->setFocusPolicy(Qt::TabFocus);
    connect(sendTest, &QPushButton::clicked, this, [this] { dispatch([this] { BevelButtonSendTest_Action(); }); });
    // Below the button row, across the window.
    auto* outcome = label(QStringLiteral("LabelTestOutcome"), 20, 344, 474, 18, QString());
    outcome->setTextFormat(Qt::PlainText);
    testMail_ = new TestMail(this);
    connect(testMail_, &TestMail::finished, this, &WindowPreferencias::showTestOutcome);
    connect(testMail_, &TestMail::closed, sendTest, [sendTest] { sendTest->setEnabled(true); });

    // The order of the tab indexes; labels, the hidden field and every
    // button but the test's take no focus.
    setTabOrder(smtp, usuario);
    setTabOrder(usuario, mostrar);
    setTabOrder(mostrar, contrasenya);
    setTabOrder(contrasenya, remitente);
    setTabOrder(remitente, emailA);
    setTabOrder(emailA, copiaA);
    setTabOrder(copiaA, asunto);
    setTabOrder(asunto, startAtLogin);
    setTabOrder(startAtLogin, sendTest);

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
        {u"Separator1", u"Separador entre el servidor y los destinatarios"},
        {u"Separator2", u"Separador superior"},
    };
    for (const auto& [name, spoken] : spokenNames)
        control<QWidget>(text(name))->setAccessibleName(text(spoken));
}

void WindowPreferencias::Event_Open()
{
    try {
        EasyPrefs::InitPrefFile(QString());
    } catch (...) {
        // The password does not depend on the file: it is still asked for.
        lookUpPassword();
        throw;
    }
    for (const Setting& setting : settings) {
        const QString key = text(setting.key);
        if (key == passwordKey)
            // A file from before the secure store may still hold the password.
            filePassword_ = filePasswordLine();
        else
            (this->*setting.field)()->setText(EasyPrefs::GetPrefString(key, text(setting.defaultValue)));
    }
    CheckBoxStartAtLogin()->setChecked(EasyPrefs::GetPrefString(text(startAtLoginKey), QString()) == u'1');
    lookUpPassword();
}

std::optional<QString> WindowPreferencias::currentPassword() const
{
    if (source_ == Source::None && !edited_)
        return std::nullopt;
    return TextFieldContrasenya()->text();
}

WindowPreferencias::PasswordState WindowPreferencias::passwordState() const
{
    if (currentPassword())
        return PasswordState::Known;
    switch (storeState_) {
    case StoreState::Asking:
    case StoreState::WaitingForUnlock:
    case StoreState::Open: // not for long: an open store's answer fills the field
        return PasswordState::Waiting;
    case StoreState::Locked:
        return PasswordState::Locked;
    case StoreState::Unreachable:
        break;
    }
    return PasswordState::Unreachable;
}

QString WindowPreferencias::passwordUnknownReason() const
{
    if (currentPassword())
        return QString();
    switch (storeState_) {
    case StoreState::Asking:
    case StoreState::Open:
        return QStringLiteral("Todavía se está leyendo la contraseña del almacén seguro de contraseñas.");
    case StoreState::WaitingForUnlock:
        return QStringLiteral("El almacén seguro de contraseñas está bloqueado y espera a que lo desbloquees "
                              "para dar la contraseña.");
    case StoreState::Locked:
    case StoreState::Unreachable:
        break;
    }
    return unknownReason_;
}

void WindowPreferencias::lookUpPassword()
{
    // A password typed earlier in this run is newer than anything stored.
    if (sessionPassword() && !edited_ && source_ == Source::None)
        fillPassword(*sessionPassword(), Source::Session);
    storeState_ = StoreState::Asking;
    emit passwordStateChanged();
    passwordStore_->lookup(
        text(passwordKey), [this](const CredentialAnswer& answer) { dispatch([&] { passwordLookedUp(answer); }); });
}

void WindowPreferencias::passwordLookedUp(const CredentialAnswer& answer)
{
    // What the user typed, or kept from earlier in this run, is never replaced.
    const bool mayFill = !edited_ && source_ != Source::Session;
    using Outcome = CredentialAnswer::Outcome;
    switch (answer.outcome) {
    case Outcome::Found:
        storeState_ = StoreState::Open;
        if (mayFill)
            fillPassword(answer.secret, Source::Store);
        break;
    case Outcome::NotStored:
    case Outcome::Stored:
        storeState_ = StoreState::Open;
        // The placeholder too when the file could not be read: the store has
        // none, and that is what a first start shows.
        if (mayFill)
            fillPassword(filePassword_.value_or(text(placeholderPassword)), Source::SettingsFile);
        break;
    case Outcome::Locked:
        storeState_ = StoreState::Locked;
        unknownReason_ = answer.detail.isEmpty()
            ? QStringLiteral("El almacén seguro de contraseñas sigue bloqueado: se canceló su petición de desbloqueo.")
            : QStringLiteral("El almacén seguro de contraseñas sigue bloqueado: no se pudo desbloquear.");
        if (!currentPassword())
            warnAboutStore(unknownReason_
                    + QStringLiteral("\nNo se enviará correo hasta que lo desbloquees y vuelvas a abrir "
                                     "Preferencias, o escribas aquí la contraseña."),
                answer.detail);
        break;
    case Outcome::Unreachable:
    case Outcome::NotAnswering:
        storeState_ = StoreState::Unreachable;
        unknownReason_ = answer.outcome == Outcome::NotAnswering
            ? QStringLiteral("El almacén seguro de contraseñas del escritorio no responde.")
            : QStringLiteral("No hay ningún almacén seguro de contraseñas disponible en esta sesión.");
        // Without a store the settings file is the only place an older
        // password can be; an empty line there is no password.
        if (mayFill && filePassword_ && !filePassword_->isEmpty())
            fillPassword(*filePassword_, Source::SettingsFile);
        warnAboutStore(unknownReason_ + QLatin1Char('\n') + consequenceOfNoStore(), answer.detail);
        break;
    }
    emit passwordStateChanged();
}

QString WindowPreferencias::consequenceOfNoStore() const
{
    if (edited_ || source_ == Source::Session)
        return QStringLiteral("Se usa la contraseña escrita en Preferencias, solo mientras el programa siga abierto.");
    if (source_ == Source::SettingsFile)
        return QStringLiteral("Se usa la contraseña del archivo de ajustes: revísala antes de que se envíe correo.");
    return QStringLiteral("No se enviará correo hasta que escribas aquí la contraseña.");
}

void WindowPreferencias::fillPassword(const QString& password, Source source)
{
    filling_ = true;
    TextFieldContrasenya()->setText(password);
    filling_ = false;
    edited_ = false;
    source_ = source;
}

void WindowPreferencias::warnAboutStore(const QString& what, const QString& detail)
{
    MsgBoxOver(this, what, detail)->setIcon(QMessageBox::Warning);
}

MailSettings WindowPreferencias::mailSettings() const
{
    MailSettings settings;
    settings.server = TextFieldSMTP()->text();
    settings.username = TextFieldUsuario()->text();
    settings.password = currentPassword();
    settings.passwordProblem = passwordUnknownReason();
    settings.sender = TextFieldRemitente()->text();
    settings.subject = TextFieldEmailAsunto()->text();
    settings.recipient = TextFieldEmailA()->text();
    settings.copyRecipient = TextFieldEmailCopiaA()->text();
    // The examples are there to show the form, not to be mailed to.
    const auto chosen = [](const QString& value, const char16_t* example) {
        return !value.trimmed().isEmpty() && value.trimmed() != text(example);
    };
    settings.setUp = chosen(settings.server, exampleServer) && chosen(settings.recipient, exampleRecipient);
    return settings;
}

void WindowPreferencias::BevelButtonGuardar_Action()
{
    // Reloading first keeps the file's other lines, in their places.
    EasyPrefs::InitPrefFile(QString());
    const QString key = text(passwordKey);
    const QString password = TextFieldContrasenya()->text();
    const bool typed = edited_;
    // Only a value the user typed, or one the store does not hold yet, may
    // take the store's place; an unknown password is never written anywhere.
    const bool storeOpen = storeState_ == StoreState::Open;
    const bool writeStore = storeOpen && (typed || (source_ != Source::Store && source_ != Source::None));
    for (const Setting& setting : settings) {
        if (text(setting.key) != key)
            EasyPrefs::SetPrefString(text(setting.key), (this->*setting.field)()->text());
        else if (storeOpen && (source_ == Source::Store || !filePasswordLine()))
            // The file's password line is emptied only while the store holds
            // the password: before that the line may be its only copy.
            EasyPrefs::SetPrefString(key, QString());
    }
    const bool startAtLogin = CheckBoxStartAtLogin()->isChecked();
    EasyPrefs::SetPrefString(text(startAtLoginKey), startAtLogin ? QStringLiteral("1") : QStringLiteral("0"));
    if (typed)
        sessionPassword() = password;
    EasyPrefs::WritePrefFile();
    // The entry follows the saved setting, never an unsaved tick.
    if (startAtLogin)
        Autostart::enable();
    else
        Autostart::disable();

    if (writeStore) {
        passwordStore_->store(key, storeLabel, password,
            [this, password](const CredentialAnswer& answer) { dispatch([&] { passwordSaved(answer, password); }); });
        return;
    }
    if (!typed)
        return;
    switch (storeState_) {
    case StoreState::Asking:
    case StoreState::WaitingForUnlock:
        warnAboutStore(QStringLiteral("El almacén seguro de contraseñas todavía no ha respondido (puede estar "
                                      "esperando a que lo desbloquees).\n")
                + keptForThisRun + QStringLiteral("\nPulsa «Guardar» otra vez cuando esté desbloqueado."),
            QString());
        break;
    case StoreState::Locked:
        warnAboutStore(QStringLiteral("El almacén seguro de contraseñas está bloqueado.\n") + keptForThisRun
                + QStringLiteral("\nDesbloquéalo y pulsa «Guardar» otra vez."),
            QString());
        // Ask again: the user who saves wants the store open.
        lookUpPassword();
        break;
    case StoreState::Unreachable:
        warnAboutStore(unknownReason_ + QLatin1Char('\n') + keptForThisRun, QString());
        break;
    case StoreState::Open:
        break;
    }
}

void WindowPreferencias::passwordSaved(const CredentialAnswer& answer, const QString& password)
{
    using Outcome = CredentialAnswer::Outcome;
    const bool stored = answer.outcome == Outcome::Stored;
    if (stored) {
        // Typing that went on while the store worked is still the user's.
        if (TextFieldContrasenya()->text() == password) {
            source_ = Source::Store;
            edited_ = false;
        }
        sessionPassword().reset();
        // Now that the store holds it, an older clear-text copy goes.
        EasyPrefs::InitPrefFile(QString());
        if (!filePasswordLine().value_or(QString()).isEmpty()) {
            EasyPrefs::SetPrefString(text(passwordKey), QString());
            EasyPrefs::WritePrefFile();
        }
    } else {
        if (answer.outcome == Outcome::Locked) {
            storeState_ = StoreState::Locked;
            unknownReason_ = QStringLiteral("El almacén seguro de contraseñas está bloqueado.");
        } else {
            storeState_ = StoreState::Unreachable;
            unknownReason_ = answer.outcome == Outcome::NotAnswering
                ? QStringLiteral("El almacén seguro de contraseñas del escritorio no responde.")
                : QStringLiteral("El almacén seguro de contraseñas no ha aceptado la contraseña.");
        }
        sessionPassword() = password;
        warnAboutStore(unknownReason_ + QLatin1Char('\n') + keptForThisRun, answer.detail);
    }
    emit passwordSaveFinished(stored);
}

void WindowPreferencias::BevelButtonSendTest_Action()
{
    if (testMail_->busy())
        return;
    const MailSettings settings = mailSettings();
    BevelButtonSendTest()->setEnabled(false);
    showTestOutcome(QStringLiteral("Enviando la prueba a %1…").arg(settings.recipientsText()));
    testMail_->start(settings);
}

void WindowPreferencias::showTestOutcome(const QString& text)
{
    QLabel* label = LabelTestOutcome();
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
    label->setToolTip(text);
    // A screen reader hears the whole text, and hears that it changed.
    label->setAccessibleDescription(text);
    QAccessibleEvent event(label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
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
    return false;
}
