#include "app/WindowIP.h"

#include "about/WindowAbout.h"
#include "app/WindowHistorial.h"
#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/NoticeLog.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/WatchStatus.h"
#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"
#include "platform/MessageBox.h"
#include "prefs/WindowPreferencias.h"
#include "smtp/SMTPSocket.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {
template <typename W> bool showShared()
{
    bringToFront(SharedInstance<W>::get());
    return true;
}
} // namespace

WindowIP::WindowIP() = default;

WindowIP::~WindowIP() = default;

QString WindowIP::resultadoTransmitido() const { return notifier_->lastAddress(); }

QPushButton* WindowIP::PushButtonRefrescar() const
{
    return control<QPushButton>(QStringLiteral("PushButtonRefrescar"));
}
QLineEdit* WindowIP::EditField1() const { return control<QLineEdit>(QStringLiteral("EditField1")); }
SMTPSocket* WindowIP::Socket1() const { return control<SMTPSocket>(QStringLiteral("Socket1")); }
QProgressBar* WindowIP::ProgressBar1() const { return control<QProgressBar>(QStringLiteral("ProgressBar1")); }
QTimer* WindowIP::Timer1() const { return control<QTimer>(QStringLiteral("Timer1")); }
QLabel* WindowIP::statusLine() const { return control<QLabel>(QStringLiteral("statusLine")); }

void WindowIP::Layout()
{
    MenuBar1::instance()->attach(this);
    setWindowTitle(QStringLiteral("Tu IP pública es:"));
    setFixedFrame();
    setContentSize(300, 70);
}

void WindowIP::CreateControls()
{
    auto* refrescar = addControl<QPushButton>(QStringLiteral("PushButtonRefrescar"), 186, 14, 94, 20);
    refrescar->setText(QStringLiteral("Refrescar"));
    refrescar->setToolTip(QStringLiteral("Volver a buscar tu IP"));
    refrescar->setAutoDefault(false);
    refrescar->setDefault(false);
    connect(refrescar, &QPushButton::clicked, this, [this] { dispatch([this] { PushButtonRefrescar_Action(); }); });

    auto* field = addControl<QLineEdit>(QStringLiteral("EditField1"), 20, 14, 154, 25);
    field->setReadOnly(false);
    field->setAccessibleName(QStringLiteral("Tu IP pública"));
    refrescar->setAccessibleName(QStringLiteral("Refrescar"));

    auto* socket = new SMTPSocket(this);
    registerControl(QStringLiteral("Socket1"), socket);
    // The watch sends through this window's socket and reports here.
    notifier_ = new ChangeNotifier(std::make_unique<SmtpChannel>(socket), this);
    connect(notifier_, &ChangeNotifier::refused, this, [this](const QString&, int code, const QString& reply) {
        dispatch([&] { Socket1_ServerError(code, reply); });
    });
    connect(notifier_, &ChangeNotifier::recipientRefused, this, [this](const QString&, int code, const QString& reply) {
        dispatch([&] { Socket1_ServerError(code, reply); });
    });
    connect(notifier_, &ChangeNotifier::sendFinished, this, [this] { dispatch([this] { Socket1_MailSent(); }); });
    connect(notifier_, &ChangeNotifier::kept, this, [this] { dispatch([this] { Socket1_Error(); }); });
    connect(notifier_, &ChangeNotifier::sendStarted, this, [this] { ProgressBar1()->setVisible(true); });
    // A refusal shown once is not shown again until something else happens.
    connect(notifier_, &ChangeNotifier::sent, this, [this] { shownRefusal_.clear(); });

    // Hidden until a send is under way; no maximum: it shows activity, not progress.
    auto* progress = addControl<QProgressBar>(QStringLiteral("ProgressBar1"), 199, 38, 69, 12);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setVisible(false);
    progress->setAccessibleName(QStringLiteral("Enviando el aviso por correo"));

    auto* timer = new QTimer(this);
    registerControl(QStringLiteral("Timer1"), timer);
    timer->setSingleShot(false);
    timer->setInterval(300000);
    connect(timer, &QTimer::timeout, this, [this] { dispatch([this] { Timer1_Action(); }); });
    timer->start();

    // Below the controls, so their places stay as they are. It changes
    // only when the watch reports, so it adds no wake-up of its own.
    auto* line = new QLabel(statusBar());
    registerControl(QStringLiteral("statusLine"), line);
    line->setAccessibleName(QStringLiteral("Estado del aviso"));
    // The window is narrow and the line says a lot: it wraps rather than
    // cutting off the part that matters.
    line->setWordWrap(true);
    line->setMinimumWidth(1);
    statusBar()->addWidget(line, 1);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->setAccessibleName(QStringLiteral("Barra de estado"));
    auto* historial = new QPushButton(QStringLiteral("Historial"), statusBar());
    registerControl(QStringLiteral("PushButtonHistorial"), historial);
    historial->setFlat(true);
    historial->setAutoDefault(false);
    historial->setToolTip(QStringLiteral("Ver las direcciones y los avisos anteriores"));
    connect(historial, &QPushButton::clicked, this, [] { dispatch([] { showShared<WindowHistorial>(); }); });
    statusBar()->addPermanentWidget(historial);
    new NoticeLog(notifier_, History(), this);
    status_ = new WatchStatus(notifier_, this);
    connect(status_, &WatchStatus::changed, this, [line](const QString& text) {
        line->setText(text);
        line->setToolTip(text);
        // Screen readers announce a change they are told about.
        QAccessibleEvent event(line, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    });

    // Tab order follows the tab indexes: the button (0) before the field (3).
    setTabOrder(refrescar, field);
}

void WindowIP::AddMenuHandlers()
{
    AddMenuHandler(QStringLiteral("MenuItemPreferencias"), [this] { return _MenuItemPreferencias_Action(); });
    AddMenuHandler(QStringLiteral("Acercade"), [this] { return _Acercade_Action(); });
}

void WindowIP::Event_Open()
{
    const QString result = IPLookup::run();
    EditField1()->setText(result);
    notifier_->start(result);
}

void WindowIP::PushButtonRefrescar_Action() { EditField1()->setText(IPLookup::run()); }

void WindowIP::Timer1_Action()
{
    const QString output = IPLookup::run();
    EditField1()->setText(output);
    WindowPreferencias* open = SharedInstance<WindowPreferencias>::existing();
    const bool wasShown = open && open->isVisible();
    bool settingsRead = false;
    const bool sending = notifier_->check(output, [&settingsRead] {
        settingsRead = true;
        return SharedInstance<WindowPreferencias>::get()->mailSettings();
    });
    // Reading the settings may have opened the Preferences window. A tick
    // that sends leaves it hidden, its edits kept; one that sent nothing
    // leaves it as the user had it, so that a user setting mail up is not
    // interrupted.
    if (settingsRead && (sending || !wasShown))
        SharedInstance<WindowPreferencias>::get()->setVisible(false);
}

void WindowIP::Socket1_MailSent() { ProgressBar1()->setVisible(false); }

void WindowIP::Socket1_Error() { ProgressBar1()->setVisible(false); }

void WindowIP::Socket1_ServerError(int /*code*/, const QString& reply)
{
    // Every check retries a refused notice; the same refusal again is no
    // news, and a box per check would bury the desktop.
    if (reply == shownRefusal_)
        return;
    shownRefusal_ = reply;
    MsgBox(QStringLiteral("Error: ") + reply);
}

bool WindowIP::_MenuItemPreferencias_Action() { return showShared<WindowPreferencias>(); }

bool WindowIP::_Acercade_Action() { return showShared<WindowAbout>(); }

void WindowIP::Event_Close()
{
    SharedInstance<WindowAbout>::get()->setVisible(true);
    QCoreApplication::exit(0);
}
