/*
 * Turns an error nobody caught into a critical message box.
 */
#include "platform/Dispatch.h"

#include "platform/MessageBox.h"

#include <QMessageBox>

void reportUnhandledError(const QString& text)
{
    QMessageBox* box = MsgBox(text, QStringLiteral("Error"));
    box->setIcon(QMessageBox::Critical);
}

void reportUnhandledException(std::exception_ptr error)
{
    // Rethrowing is the way to learn the type behind an exception_ptr; error must not be null, as
    // rethrowing that is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        reportUnhandledError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportUnhandledError(QStringLiteral("Se ha producido un error desconocido."));
    }
}
