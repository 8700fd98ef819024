#pragma once

#include "ipwatch/MailSettings.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class SMTPSocket;
class SmtpChannel;

// One test message, sent now with the settings given, through a connection
// of its own: the same client and the same rules as a notice (port, TLS,
// when the password may go out), but nothing of the watch's queue or of the
// address it last notified is touched.
class TestMail : public QObject {
    Q_OBJECT
public:
    // How long a test waits for a connection or for each reply: someone is
    // looking at the window meanwhile, where a notice can wait for the
    // client's own bound. A server that needs longer than this to answer
    // one command is not one to send notices through either.
    static constexpr int noReplyTimeoutMs = 15000;

    explicit TestMail(QObject* parent = nullptr);
    ~TestMail() override;

    // What the test message says.
    static QString body();

    // Starts sending the test message and returns at once. Returns false,
    // and does nothing, while an earlier test is under way (its connection
    // still open). Settings that allow no attempt (the mail not set up, the
    // password unknown) end the test at once: finished and closed are
    // emitted before this returns.
    bool start(const MailSettings& settings);
    // True from start() until closed.
    bool busy() const;
    // Ends the test under way at once: its connection is dropped, finished
    // says it was cancelled (unless it had already ended), and closed
    // follows before this returns. Does nothing when no test is under way.
    void cancel();

    // Where the time of the outcome comes from; local time unless a test says otherwise.
    void setClock(std::function<QDateTime()> clock);

signals:
    // The test has ended; outcome says how, with the time: sent and to
    // whom, or why not, with the server's reply and what to do next, on
    // lines of their own, in the words the main window uses for a notice.
    void finished(const QString& outcome);
    // The test's connection is gone: another test may start.
    void closed();

private:
    void connectChannel();
    void end(const QString& outcome);

    SMTPSocket* socket_ = nullptr;
    SmtpChannel* channel_ = nullptr;
    std::function<QDateTime()> clock_;
    bool running_ = false;
    // The outcome was reported; what remains is closing the connection.
    bool reported_ = false;
    QStringList recipients_;
    QString outcome_;
    // Recipients the server refused, and each with its reply for the user.
    QStringList refusedAddresses_;
    QStringList refused_;
    QString refusedStep_;
};
