#pragma once

#include <QString>

#include <stdexcept>

// Failures travel as exceptions; a handler never returns an error code.
// The text of an exception is what the user sees when nothing catches it.
class RuntimeException : public std::runtime_error {
public:
    explicit RuntimeException(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Access through a missing object: a control, window or file that isn't there.
class NilObjectException : public RuntimeException {
public:
    explicit NilObjectException(const QString& what);
};

// A file operation failed; errorCode() is the system's errno value.
class IOException : public RuntimeException {
public:
    IOException(int errorCode, const QString& action, const QString& path);
    int errorCode() const { return errorCode_; }

private:
    int errorCode_;
};
