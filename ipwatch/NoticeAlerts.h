#pragma once

#include <QObject>
#include <QString>

class ChangeNotifier;

// Which outcomes of a notice are worth a word outside the program's
// windows, which the user may not be looking at: a notice a server
// accepted, and a notice that goes nowhere until the user acts (the server
// refused the log-in, or the mail is not set up while a change is due).
// Each is said once: the same outcome at a later retry is no news. It
// decides and words them; whoever shows them is connected to alert().
class NoticeAlerts : public QObject {
    Q_OBJECT
public:
    explicit NoticeAlerts(ChangeNotifier* notifier, QObject* parent = nullptr);

signals:
    // summary is one line; body is plain text that may hold a server's
    // reply. waitsForUser: nothing more goes out until the user acts.
    void alert(const QString& summary, const QString& body, bool waitsForUser);

private:
    void waiting(const QString& identity, const QString& summary, const QString& body);

    // The waiting outcome said last; cleared once a notice goes out.
    QString saidWaiting_;
};
