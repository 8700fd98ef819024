#pragma once

#include "ipwatch/OutcomeMessage.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class ChangeNotifier;

// What the watch did last, in one Spanish line that answers "is my notice
// going out?": when the address was last checked and how that went, and
// when the last notice went out and to whom, or why it did not and that it
// will be tried again. What the user has to do, when anything, comes
// first (action()), so that a room too small for the whole line never
// cuts it.
class WatchStatus : public QObject {
    Q_OBJECT
public:
    explicit WatchStatus(ChangeNotifier* notifier, QObject* parent = nullptr);

    QString text() const;
    // The sentences text() starts with that ask the user to do something
    // (set the mail up, or what the last failed notice needs); empty when
    // nothing is asked.
    QString action() const;

    // A lookup is under way: the line says so until the check that follows.
    void setLookingUp(bool lookingUp);
    // The lookup ended and its check is about to report: the line waits
    // for that report rather than changing twice.
    void lookupEnded() { lookingUp_ = false; }
    // While the lookup runs, the address a first answer gave, which the
    // check has yet to confirm; empty when there is none.
    void setUnconfirmed(const QString& address);
    // The saved settings, as far as they say where notices go; while they
    // do not, the line says where to set the mail up and what is missing,
    // from the first start on.
    void setMailSetUp(const MailSettings& settings);

    // Where times come from; the local time unless a test says otherwise.
    void setClock(std::function<QDateTime()> clock);

signals:
    void changed(const QString& text);

private:
    void update();
    QString at(const QDateTime& when) const;

    std::function<QDateTime()> clock_;
    QDateTime checkedAt_;
    QString checkedAddress_;
    // The services that gave it.
    QString checkedWith_;
    QString checkProblem_;
    QDateTime sentAt_;
    QString sentTo_;
    // Why the notice due did not go out, and what it waits for before it
    // is tried again; empty when nothing is pending.
    OutcomeMessage noticeProblem_;
    // What the saved settings still lack, in words ("falta …").
    QString missing_;
    // Recipients the server refused: during the send under way, and in the
    // last notice it accepted.
    QStringList refusedDuringSend_;
    QStringList refusedTo_;
    bool notSetUp_ = false;
    bool lookingUp_ = false;
    QString unconfirmed_;
};
