#include "app/WindowIP.h"

#include "about/WindowAbout.h"
#include "ipwatch/IPLookup.h"
#include "platform/Dispatch.h"
#include "smtp/SMTPSocket.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

WindowIP::WindowIP() = default;

QPushButton* WindowIP::PushButtonRefrescar() const
{
    return control<QPushButton>(QStringLiteral("PushButtonRefrescar"));
}
QLineEdit* WindowIP::EditField1() const { return control<QLineEdit>(QStringLiteral("EditField1")); }
SMTPSocket* WindowIP::Socket1() const { return control<SMTPSocket>(QStringLiteral("Socket1")); }
QProgressBar* WindowIP::ProgressBar1() const { return control<QProgressBar>(QStringLiteral("ProgressBar1")); }
QTimer* WindowIP::Timer1() const { return control<QTimer>(QStringLiteral("Timer1")); }

void WindowIP::Layout()
{
    useSharedMenuBar();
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

    auto* socket = new SMTPSocket(this);
    registerControl(QStringLiteral("Socket1"), socket);
    socket->Address.clear();
    socket->Port = 0;
    connect(socket, &SMTPSocket::ServerError, this, [this](int code, const QString& reply, EmailMessagePtr message) {
        dispatch([&] { Socket1_ServerError(code, reply, message); });
    });
    connect(socket, &SMTPSocket::MailSent, this, [this] { dispatch([this] { Socket1_MailSent(); }); });
    connect(socket, &SMTPSocket::Error, this, [this] { dispatch([this] { Socket1_Error(); }); });

    // Hidden until a send is under way; no maximum: it shows activity, not progress.
    auto* progress = addControl<QProgressBar>(QStringLiteral("ProgressBar1"), 199, 38, 69, 12);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setVisible(false);

    auto* timer = new QTimer(this);
    registerControl(QStringLiteral("Timer1"), timer);
    timer->setSingleShot(false);
    timer->setInterval(300000);
    connect(timer, &QTimer::timeout, this, [this] { dispatch([this] { Timer1_Action(); }); });
    timer->start();

    // Tab order follows the tab indexes: the button (0) before the field (3).
    setTabOrder(refrescar, field);
}

void WindowIP::Event_Open()
{
    const QString result = IPLookup::run();
    EditField1()->setText(result);
    resultadoTransmitido = result;
}

void WindowIP::PushButtonRefrescar_Action() { EditField1()->setText(IPLookup::run()); }

void WindowIP::Event_Close()
{
    SharedInstance<WindowAbout>::get()->setVisible(true);
    QCoreApplication::exit(0);
}
