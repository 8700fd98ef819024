/*
 * Builds the notification the SMTP tests send and turns what a socket reports into lines of text
 * that can be compared. testNotification() fills the sender, recipients and subject and gives the
 * message an id made from that subject, so a test can tell from the subject alone what will be on
 * the wire. SignalLog hooks onto a socket before SendMail() is called, and its handlers append to
 * one list in the order the signals arrive. Success and failure both raise the same counter, which
 * a test waits on before it compares the list.
 */
#pragma once

#include "ipwatch/NotificationMessage.h"
#include "smtp/SMTPSocket.h"

#include <QMetaEnum>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The message the tests send: the shape of a real notification.
inline EmailMessagePtr testNotification(const QString& subject)
{
    MailSettings settings;
    settings.sender = QStringLiteral("Lunetra <from@example.org>");
    settings.subject = subject;
    settings.recipient = QStringLiteral("to@example.org");
    settings.copyRecipient = QStringLiteral("cc@example.org");
    EmailMessagePtr message = notificationMessage(QStringLiteral("203.0.113.8"), settings);
    // Fixed, so that whole conversations can be compared.
    message->MessageId = QStringLiteral("<%1@example.org>").arg(subject);
    return message;
}

// Every signal of a socket, in order, as text; the tests compare whole logs.
class SignalLog {
public:
    // The handlers hold a pointer to this log, so it must stay in place and alive while the socket
    // can still emit. The socket is the context object, so the connections end with it.
    explicit SignalLog(SMTPSocket& socket)
    {
        QObject::connect(&socket, &SMTPSocket::ConnectionEstablished, &socket,
            [this](const QString& greeting) { add(QStringLiteral("established ") + greeting); });
        QObject::connect(&socket, &SMTPSocket::MessageSent, &socket, [this, &socket](EmailMessagePtr m) {
            // How it went, where it is not what the port promises.
            const smtp::Protection::Kind how = socket.protection().kind;
            // Clear and Verified add nothing to the entry, so a plain "sent m1" stands for either
            // of them; only the other two get a suffix such as "sent m1 (unverified)".
            const bool unusual
                = how == smtp::Protection::Kind::Unverified || how == smtp::Protection::Kind::ClearAfterTlsFailure;
            add(QStringLiteral("sent ") + subject(m)
                + (unusual ? QStringLiteral(" (%1)").arg(protectionName(how)) : QString()));
        });
        QObject::connect(&socket, &SMTPSocket::MailSent, &socket, [this] {
            add(QStringLiteral("mailsent"));
            ++ends;
        });
        QObject::connect(&socket, &SMTPSocket::Error, &socket, [this](const smtp::Failure& failure) {
            QString entry = QStringLiteral("error ") + kindName(failure.kind);
            // What the encryption was missing for, where it matters.
            if (failure.cause != smtp::Failure::Cause::None)
                entry += QLatin1Char(' ')
                    + QString::fromLatin1(QMetaEnum::fromType<smtp::Failure::Cause>().valueToKey(int(failure.cause)));
            // Code 0 leaves both parts out. Otherwise the number appears twice, because the reply
            // text still begins with its own code: "error TemporaryRefusal 451 451 4.3.0 ...".
            if (failure.code != 0)
                entry += QStringLiteral(" %1 %2").arg(failure.code).arg(failure.reply);
            add(entry);
            lastFailure = failure;
            ++ends;
        });
        QObject::connect(&socket, &SMTPSocket::RecipientRefused, &socket,
            [this](const QString& address, int code, const QString& reply, EmailMessagePtr m) {
                // Subject and reply go in through one arg() call, so a percent sign in the subject
                // can't be taken for the place of the reply.
                add(QStringLiteral("refused %1 %2 %3 %4").arg(address).arg(code).arg(subject(m), reply));
            });
        QObject::connect(
            &socket, &SMTPSocket::ServerError, &socket, [this](int code, const QString& reply, EmailMessagePtr m) {
                add(QStringLiteral("servererror %1 %2 %3").arg(code).arg(subject(m), reply));
            });
    }

    static QString kindName(smtp::Failure::Kind kind)
    {
        return QString::fromLatin1(QMetaEnum::fromType<smtp::Failure::Kind>().valueToKey(int(kind)));
    }
    static QString protectionName(smtp::Protection::Kind kind)
    {
        switch (kind) {
        case smtp::Protection::Kind::Clear:
            return QStringLiteral("clear");
        case smtp::Protection::Kind::Verified:
            return QStringLiteral("verified");
        case smtp::Protection::Kind::Unverified:
            return QStringLiteral("unverified");
        case smtp::Protection::Kind::ClearAfterTlsFailure:
            return QStringLiteral("clear after TLS failed");
        }
        return QString();
    }
    // A null message is logged as "-".
    static QString subject(const EmailMessagePtr& m) { return m ? m->Subject : QStringLiteral("-"); }
    static QStringList subjects(const QList<EmailMessagePtr>& queue)
    {
        QStringList out;
        for (const EmailMessagePtr& m : queue)
            out << subject(m);
        return out;
    }

    QStringList entries;
    int ends = 0; // MailSent and Error seen
    smtp::Failure lastFailure;

private:
    void add(const QString& entry) { entries << entry; }
};
