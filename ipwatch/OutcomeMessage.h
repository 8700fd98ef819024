#pragma once

#include "ipwatch/MailSettings.h"
#include "smtp/Failure.h"
#include "smtp/Protection.h"

#include <QMetaType>
#include <QString>

// What happened to a notice or to a test message, in the words the user
// reads wherever it is shown: the main window's status line, the refusal
// box, the history, the Preferences window's test line and the desktop's
// notifications. Each place words its own frame ("El aviso no salió: …",
// "La prueba no salió: …"); what went wrong and what to do about it are
// said here only, so one problem never has two descriptions.
struct OutcomeMessage {
    // What has to change before the same notice is tried again: nothing
    // (the next check tries), the user name or the password, or any mail
    // setting (or the address); or the mail must be set up first; or the
    // user must sign in to the account again.
    enum class Wait { NextCheck, LoginChange, SettingsChange, MailSetUp, SignInAgain };

    // In Spanish, starting in lower case and without a full stop, so that
    // it can follow "El aviso no salió: ". Empty: nothing went wrong.
    QString sentence;
    // The server's own reply, or the words of the library that failed
    // (often English), as received; empty when there is nothing to add.
    QString detail;
    // Whether detail is the server's reply rather than a library's words.
    bool detailIsReply = false;
    // What the user can do, as whole Spanish sentences.
    QString nextStep;
    // The next step is a change in the Preferences window.
    bool offersPreferences = false;
    Wait wait = Wait::NextCheck;

    bool isEmpty() const { return sentence.isEmpty(); }
    // The sentence with a capital and a full stop, to stand on its own.
    QString standalone() const;
    // The detail as one labelled line ("Respuesta del servidor: …"), the
    // lines of a multi-line reply joined; empty without a detail.
    QString detailLine() const;
    // The whole message: "<lead>: <sentence>." then the detail line and the
    // next step, each on a line of its own.
    QString text(const QString& lead) const;
    // The sentence, then the detail in «» on the same line: what the
    // history keeps, where every entry is one line.
    QString oneLine() const;
};

Q_DECLARE_METATYPE(OutcomeMessage)

// An attempt that ended before the queue was worked through: the network,
// TLS, a temporary refusal, a setting that cannot be sent. Names what
// really stopped the message (no encryption where a password or the port
// needs it, a refused STARTTLS…) and, where the port may be wrong, which
// port goes with which encryption.
OutcomeMessage failureMessage(const smtp::Failure& failure);

// The server refused the message with `code` and `reply`: a refused log-in
// (RFC 4954 section 6: 535, 534, 530) suggests an app-specific password;
// another 5xx waits for the settings to change.
OutcomeMessage refusalMessage(int code, const QString& reply);

// The server refused one recipient; the others may still have the message.
OutcomeMessage recipientRefusalMessage(const QString& recipient, int code, const QString& reply);

// Why a message with these settings must not be attempted at all: the
// settings cannot be read, the mail is not set up (naming the fields that
// are missing), or a user name is given and its password is unknown.
// Empty when an attempt may be made.
OutcomeMessage reasonNotToSend(const MailSettings& settings);

// The fields a message still needs, named as their labels in Preferences
// say: "falta el servidor («Servidor SMTP»)", "faltan … y …". Empty when
// the server, the sender and the recipient are all given.
QString missingSettings(const MailSettings& settings);

// Whether `code` answers the log-in (RFC 4954 section 6): the user name or
// the password was refused, or a log-in is required.
bool isLoginRefusal(int code);

// How a message that went out crossed the network, where the user should
// know: in the clear although the server offered encryption, or encrypted
// with a certificate that could not be verified. Empty otherwise.
OutcomeMessage protectionMessage(const smtp::Protection& protection);
