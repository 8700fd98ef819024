#pragma once

#include <QString>

#include <exception>
#include <utility>

// The application's handling of errors that no handler caught: the user sees
// the error's text and the program goes on.
void reportUnhandledError(const QString& text);
void reportUnhandledException(std::exception_ptr error);

// Runs one event handler. An exception must not unwind through Qt's signal
// machinery, so it stops here and goes to the unhandled-error handling.
template <typename Handler> void dispatch(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        reportUnhandledException(std::current_exception());
    }
}
