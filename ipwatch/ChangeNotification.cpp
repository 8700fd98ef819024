// The timed watch of the main window: each tick looks the address up again
// and, when it has changed, mails it with the settings the Preferences
// window holds at that moment (saved or not).
#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "platform/MessageBox.h"
#include "prefs/WindowPreferencias.h"
#include "smtp/SMTPSocket.h"

#include <QLineEdit>
#include <QProgressBar>

namespace {
int& smtpPortOverride()
{
    static int port = 0;
    return port;
}

WindowPreferencias* preferences() { return SharedInstance<WindowPreferencias>::get(); }
} // namespace

void WindowIP::setSmtpPortForTesting(int port) { smtpPortOverride() = port; }

void WindowIP::Timer1_Action()
{
    const QString output = IPLookup::run();
    EditField1()->setText(output);
    const QString current = output.trimmed();

    if (current == resultadoTransmitido) {
        // A message kept after a network failure would otherwise wait for the
        // next change of address, which may be weeks away: try it again now.
        SMTPSocket* socket = Socket1();
        if (!socket->Messages.isEmpty() && !socket->isConnected()) {
            ProgressBar1()->setVisible(true);
            socket->SendMail();
        }
        return;
    }

    SMTPSocket* socket = Socket1();
    socket->Address = preferences()->TextFieldSMTP()->text();
    socket->Port = smtpPortOverride() ? smtpPortOverride() : 25;
    socket->Username = preferences()->TextFieldUsuario()->text();
    socket->Password = preferences()->TextFieldContrasenya()->text();

    auto message = std::make_shared<EmailMessage>();
    message->FromAddress = preferences()->TextFieldRemitente()->text();
    message->Subject = preferences()->TextFieldEmailAsunto()->text();
    message->BodyPlainText = current;
    message->Headers.AppendHeader(QStringLiteral("X-Mailer"), QStringLiteral("Orvik SMTP"));
    message->AddRecipient(preferences()->TextFieldEmailA()->text().trimmed());
    message->AddCCRecipient(preferences()->TextFieldEmailCopiaA()->text().trimmed());

    socket->Messages.append(message);
    ProgressBar1()->setVisible(true);
    socket->SendMail();
    preferences()->setVisible(false);
    resultadoTransmitido = current;
}

void WindowIP::Socket1_MailSent() { ProgressBar1()->setVisible(false); }

void WindowIP::Socket1_Error() { ProgressBar1()->setVisible(false); }

void WindowIP::Socket1_ServerError(int /*code*/, const QString& reply, EmailMessagePtr /*message*/)
{
    MsgBox(QStringLiteral("Error: ") + reply);
}
