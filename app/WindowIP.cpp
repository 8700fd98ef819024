#include "app/WindowIP.h"

#include "about/WindowAbout.h"
#include "app/App.h"
#include "app/ClosePreference.h"
#include "app/StatusLine.h"
#include "app/WindowHistorial.h"
#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/Watch.h"
#include "ipwatch/WatchStatus.h"
#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"
#include "platform/MessageBox.h"
#include "prefs/WindowPreferencias.h"
#include "smtp/SMTPSocket.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>

namespace {
template <typename W> bool showShared()
{
    bringToFront(SharedInstance<W>::get());
    return true;
}
} // namespace

WindowIP::WindowIP(Watch* watch)
    : watch_(watch ? watch : App::instance()->watch())
{
}

WindowIP::~WindowIP() = default;

QString WindowIP::resultadoTransmitido() const { return watch_->notifier()->lastAddress(); }

QPushButton* WindowIP::PushButtonRefrescar() const
{
    return control<QPushButton>(QStringLiteral("PushButtonRefrescar"));
}
QLineEdit* WindowIP::EditField1() const { return control<QLineEdit>(QStringLiteral("EditField1")); }
SMTPSocket* WindowIP::Socket1() const { return watch_->socket(); }
QProgressBar* WindowIP::ProgressBar1() const { return control<QProgressBar>(QStringLiteral("ProgressBar1")); }
QTimer* WindowIP::Timer1() const { return watch_->timer(); }
ChangeNotifier* WindowIP::notifier() const { return watch_->notifier(); }
QMessageBox* WindowIP::closeQuestion() const { return closeQuestion_.data(); }
StatusLine* WindowIP::statusLine() const { return control<StatusLine>(QStringLiteral("statusLine")); }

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

    // It shows what the watch found; typing into it would show an address
    // nobody found. Still selectable and copyable, and read as read-only
    // text by screen readers.
    auto* field = addControl<QLineEdit>(QStringLiteral("EditField1"), 20, 14, 154, 25);
    field->setReadOnly(true);
    field->setAccessibleName(QStringLiteral("Tu IP pública"));
    refrescar->setAccessibleName(QStringLiteral("Refrescar"));

    // The watch belongs to the application; this window shows what it
    // reports for as long as the window lives. Its refusals come through
    // the application, which keeps one that came while no window was shown.
    ChangeNotifier* notifier = watch_->notifier();
    connect(watch_, &Watch::sendFinished, this, [this] { dispatch([this] { Socket1_MailSent(); }); });
    connect(notifier, &ChangeNotifier::kept, this, [this] { dispatch([this] { Socket1_Error(); }); });
    connect(watch_, &Watch::sendStarted, this, [this] { ProgressBar1()->setVisible(true); });
    connect(watch_, &Watch::addressShown, field, &QLineEdit::setText);

    // Hidden until a send is under way; no maximum: it shows activity, not progress.
    auto* progress = addControl<QProgressBar>(QStringLiteral("ProgressBar1"), 199, 38, 69, 12);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setVisible(watch_->socket()->isConnected());
    progress->setAccessibleName(QStringLiteral("Enviando el aviso por correo"));

    // Below the controls, so their places stay as they are. It changes
    // only when the watch reports, so it adds no wake-up of its own. Five
    // lines hold a check's outcome and a notice's; a longer text (a
    // server's reply) is cut there, whole in the tooltip, except what the
    // user has to do, which comes first and for which the room grows.
    // Server replies and lookup output end up here: it is plain text,
    // never markup.
    auto* line = new StatusLine(5, statusBar());
    registerControl(QStringLiteral("statusLine"), line);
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
    connect(watch_, &Watch::statusChanged, this, &WindowIP::showStatus);

    // Tab order follows the tab indexes: the button (0) before the field (3).
    setTabOrder(refrescar, field);
}

void WindowIP::showStatus(const QString& text)
{
    // The status reports synchronously: what it asks of the user is what
    // the text starts with now.
    const QString action = watch_->status()->action();
    statusLine()->setFullText(text, text.startsWith(action) ? action.size() : 0);
}

void WindowIP::AddMenuHandlers()
{
    AddMenuHandler(QStringLiteral("MenuItemPreferencias"), [this] { return _MenuItemPreferencias_Action(); });
    AddMenuHandler(QStringLiteral("Acercade"), [this] { return _Acercade_Action(); });
}

void WindowIP::Event_Open()
{
    // What the watch knows now; a lookup under way reports when it ends.
    EditField1()->setText(watch_->address());
    showStatus(watch_->statusText());
}

void WindowIP::PushButtonRefrescar_Action() { watch_->refresh(); }

void WindowIP::Timer1_Action() { watch_->refresh(); }

void WindowIP::Socket1_MailSent() { ProgressBar1()->setVisible(false); }

void WindowIP::Socket1_Error() { ProgressBar1()->setVisible(false); }

void WindowIP::Socket1_ServerError(int code, const QString& reply)
{
    showRefusal(refusalMessage(code, reply), code, reply);
}

void WindowIP::showRefusal(const OutcomeMessage& why, int /*code*/, const QString& reply)
{
    // The reply first, exactly as received, then what it means and what to do.
    QString text = QStringLiteral("Error: ") + reply;
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    text += QLatin1Char('\n') + why.standalone() + QLatin1Char('\n') + why.nextStep;
    QMessageBox* box = MsgBox(text);
    box->setIcon(QMessageBox::Warning);
    if (why.offersPreferences) {
        QPushButton* open = box->addButton(QStringLiteral("Abrir Preferencias"), QMessageBox::ActionRole);
        open->setObjectName(QStringLiteral("OpenPreferences"));
        // The box closes with any of its buttons; the window comes after.
        connect(open, &QPushButton::clicked, this, [] { dispatch([] { showShared<WindowPreferencias>(); }); });
        box->setDefaultButton(open);
    }
}

void WindowIP::showUnseenRefusal()
{
    // Once the window is on the screen, so that the box comes over it.
    QMetaObject::invokeMethod(
        this, [] { App::instance()->showUnseenRefusal(); }, Qt::QueuedConnection);
}

void WindowIP::showEvent(QShowEvent* event)
{
    Window::showEvent(event);
    showUnseenRefusal();
}

void WindowIP::changeEvent(QEvent* event)
{
    Window::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        showUnseenRefusal();
}

bool WindowIP::_MenuItemPreferencias_Action() { return showShared<WindowPreferencias>(); }

bool WindowIP::_Acercade_Action() { return showShared<WindowAbout>(); }

void WindowIP::closeEvent(QCloseEvent* event)
{
    if (!afterClose_) {
        if (qApp->isSavingSession()) {
            // The session is ending: the desktop asks every program to go.
            afterClose_ = AfterClose::Quit;
        } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
            afterClose_ = AfterClose::KeepWatching;
        } else {
            switch (ClosePreference::load()) {
            case ClosePreference::Choice::Quit:
                afterClose_ = AfterClose::Quit;
                break;
            case ClosePreference::Choice::KeepWatching:
                afterClose_ = AfterClose::KeepWatching;
                break;
            case ClosePreference::Choice::Ask:
                event->ignore();
                askBeforeClosing();
                return;
            }
        }
    }
    Window::closeEvent(event);
}

void WindowIP::askBeforeClosing()
{
    if (closeQuestion_) {
        bringToFront(closeQuestion_);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QApplication::applicationDisplayName(),
        QStringLiteral("¿Dejar de vigilar la IP?"), QMessageBox::NoButton, this);
    closeQuestion_ = box;
    box->setObjectName(QStringLiteral("CloseQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral(
        "Si sigues vigilando, Lunetra sigue buscando tu IP y avisando por correo sin ventana; para volver a "
        "verla, abre Lunetra otra vez."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* stop = box->addButton(QStringLiteral("&Dejar de vigilar"), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("CloseQuestionStop"));
    QPushButton* keep = box->addButton(QStringLiteral("&Seguir vigilando"), QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("CloseQuestionKeep"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("CloseQuestionCancel"));
    box->setDefaultButton(keep);
    box->setEscapeButton(cancel);
    auto* again = new QCheckBox(QStringLiteral("&No volver a preguntar"), box);
    again->setObjectName(QStringLiteral("CloseQuestionDontAsk"));
    box->setCheckBox(again);
    connect(box, &QMessageBox::buttonClicked, this, [this, stop, keep, again](QAbstractButton* clicked) {
        if (clicked != stop && clicked != keep)
            return;
        afterClose_ = clicked == stop ? AfterClose::Quit : AfterClose::KeepWatching;
        // After the box has gone, which belongs to this window.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        // A choice that cannot be kept is reported; the window still closes as asked.
        if (again->isChecked())
            dispatch([&] {
                ClosePreference::save(
                    clicked == stop ? ClosePreference::Choice::Quit : ClosePreference::Choice::KeepWatching);
            });
    });
    // Modal to this window only: the watch, and the other windows, go on.
    box->open();
}

void WindowIP::Event_Close()
{
    if (afterClose_ == AfterClose::Quit) {
        SharedInstance<WindowAbout>::get()->setVisible(true);
        QCoreApplication::exit(0);
        return;
    }
    App::instance()->watchWithoutWindow();
}
