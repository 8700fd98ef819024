#include "prefs/WindowPreferencias.h"

#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"
#include "platform/MessageBox.h"
#include "prefs/Autostart.h"
#include "prefs/EasyPrefs.h"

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

void warnAboutStore(const CredentialStoreError& error, const QString& consequence)
{
    MsgBox(error.message() + QStringLiteral("\n\n") + consequence)->setIcon(QMessageBox::Warning);
}

} // namespace

WindowPreferencias::WindowPreferencias()
    : passwordStore_(platformCredentialStore())
{
}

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
    // Shown in clear until Open masks it.
    auto* contrasenya = field(QStringLiteral("TextFieldContrasenya"), 284, 130, 205, 22, QStringLiteral("contraseña"));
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

    // The order of the tab indexes; labels, the hidden field and the buttons take no focus.
    setTabOrder(smtp, usuario);
    setTabOrder(usuario, mostrar);
    setTabOrder(mostrar, contrasenya);
    setTabOrder(contrasenya, remitente);
    setTabOrder(remitente, emailA);
    setTabOrder(emailA, copiaA);
    setTabOrder(copiaA, asunto);
    setTabOrder(asunto, startAtLogin);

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
        {u"Separator1", u"Separador entre el servidor y los destinatarios"},
        {u"Separator2", u"Separador superior"},
    };
    for (const auto& [name, spoken] : spokenNames)
        control<QWidget>(text(name))->setAccessibleName(text(spoken));
}

void WindowPreferencias::Event_Open()
{
    EasyPrefs::InitPrefFile(QString());
    TextFieldContrasenya()->setEchoMode(QLineEdit::Password);

    for (const Setting& setting : settings) {
        const QString key = text(setting.key);
        QLineEdit* field = (this->*setting.field)();
        if (key == passwordKey) {
            std::optional<QString> stored;
            try {
                stored = passwordStore_->lookup(key);
            } catch (const CredentialStoreError& error) {
                warnAboutStore(error,
                    QStringLiteral("La contraseña que se muestra no viene del almacén seguro: "
                                   "revísala antes de que se envíe correo."));
            }
            // A file from before the secure store may still hold the password.
            field->setText(stored ? *stored : EasyPrefs::GetPrefString(key, text(setting.defaultValue)));
        } else {
            field->setText(EasyPrefs::GetPrefString(key, text(setting.defaultValue)));
        }
    }
    CheckBoxStartAtLogin()->setChecked(EasyPrefs::GetPrefString(text(startAtLoginKey), QString()) == u'1');
}

MailSettings WindowPreferencias::mailSettings() const
{
    MailSettings settings;
    settings.server = TextFieldSMTP()->text();
    settings.username = TextFieldUsuario()->text();
    settings.password = TextFieldContrasenya()->text();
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
    for (const Setting& setting : settings) {
        const QString key = text(setting.key);
        const QString value = (this->*setting.field)()->text();
        if (key == passwordKey) {
            try {
                passwordStore_->store(key, QStringLiteral("Lunetra: contraseña del servidor SMTP"), value);
            } catch (const CredentialStoreError& error) {
                // Never fall back to the file: the password would sit there in clear text.
                warnAboutStore(error,
                    QStringLiteral("La contraseña no se ha guardado en ningún sitio. "
                                   "Se seguirá usando hasta que se cierre esta ventana."));
            }
            EasyPrefs::SetPrefString(key, QString());
        } else {
            EasyPrefs::SetPrefString(key, value);
        }
    }
    const bool startAtLogin = CheckBoxStartAtLogin()->isChecked();
    EasyPrefs::SetPrefString(text(startAtLoginKey), startAtLogin ? QStringLiteral("1") : QStringLiteral("0"));
    EasyPrefs::WritePrefFile();
    // The entry follows the saved setting, never an unsaved tick.
    if (startAtLogin)
        Autostart::enable();
    else
        Autostart::disable();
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
