#pragma once

#include <QObject>
#include <QString>

class ChangeNotifier;

// Which outcomes of a notice are worth a word outside the program's
// windows, which the user may not be looking at: a notice a server
// accepted, a refusal, and a notice that goes nowhere until the user acts
// (the session must be signed in again, or the mail is not set up). Each
// is said once: the same outcome at a later retry is no news, and that the
// mail is not set up is said once a run. It decides and words them;
// whoever shows them is connected to alert().
class NoticeAlerts : public QObject {
    Q_OBJECT
public:
    explicit NoticeAlerts(ChangeNotifier* notifier, QObject* parent = nullptr);

signals:
    // summary is one line; body is plain text that may hold a server's
    // reply. critical: it needs the user and will not mend itself (a
    // refused log-in or message, a session to sign in again); never a
    // routine event. refusal: a server refused the notice, which the main
    // window shows in a box of its own when it is on screen.
    void alert(const QString& summary, const QString& body, bool critical, bool refusal);

private:
    void once(const QString& identity, const QString& summary, const QString& body, bool critical, bool refusal);

    // The outcome said last; cleared once a notice goes out.
    QString said_;
    // Whether the notice under way is the first of any address: the first
    // address ever seen is no change.
    bool firstNotice_ = false;
    bool saidNotSetUp_ = false;
};
