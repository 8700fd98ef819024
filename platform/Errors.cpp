/*
 * Composes the exceptions' texts, kept in std::runtime_error as UTF-8, which message() decodes
 * again.
 */
#include "platform/Errors.h"

#include <cstring>

RuntimeException::RuntimeException(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

NilObjectException::NilObjectException(const QString& what)
    : RuntimeException(QStringLiteral("Objeto inexistente: %1").arg(what))
{
}

// The caller passes the errno value it saved, since later calls may change errno before the text
// is built.
IOException::IOException(int errorCode, const QString& action, const QString& path)
    : RuntimeException(QStringLiteral("Error de entrada/salida al %1 «%2»: %3 (código %4)")
                           .arg(action, path, QString::fromLocal8Bit(std::strerror(errorCode)))
                           .arg(errorCode))
    , errorCode_(errorCode)
{
}
