#pragma once

#include "ipwatch/MailSettings.h"

#include <QString>

// Why a message did not go out, in the words the user reads wherever the
// outcome is shown (the main window's status line, the Preferences test),
// so that one problem never has two descriptions.

// Nobody chose where messages go: the server or the recipient is empty or
// still the built-in example.
QString mailNotSetUpReason();

// Why a message with these settings must not be attempted at all: the mail
// is not set up, or a user name is given and its password is unknown.
// Empty when an attempt may be made.
QString reasonNotToSend(const MailSettings& settings);

// The server refused the message with a 5xx reply: a refused log-in (535,
// 534, 530) in plain words, anything else as the reply's first line.
QString refusalReason(int code, const QString& reply);

// A server's reply as a user reads it: its first line, without the rest of
// a multi-line answer.
QString replyFirstLine(const QString& reply);
