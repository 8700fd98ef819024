#pragma once

#include "ipwatch/IPLookup.h"
#include "ipwatch/LookupOutcome.h"
#include "ipwatch/ServiceRests.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>

class Shell;
class QTimer;

// The address check of the watch, run without blocking the event loop: the
// services of the list asked in turn, each with IPLookup's command line and
// its share of the round's bound, until their answers settle the address.
//
// An answer equal to the address the watch already has settles it alone.
// Any other address must be given by two answers: a second service in the
// same round, or, when only one service answers at all, the same service
// again at a quick re-check a few seconds later. An address nobody
// confirms is not believed: the check finds none, or the watch's own
// address when another answer gave that. Services that fail while another
// answers rest for a while (ServiceRests).
//
// One check at a time: asking while one runs joins it, and every asker
// hears the one outcome.
class AddressLookup : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds recheckDelay{5000};

    explicit AddressLookup(QObject* parent = nullptr);
    ~AddressLookup() override;

    // Starts a check unless one is under way; `known` is the address the
    // watch has now (empty when none). True when this call started one.
    bool start(const QString& known = QString());
    bool running() const { return running_; }

    ServiceRests& rests() { return rests_; }

    // Tests wait less before the re-check; a negative delay restores the default.
    static void setRecheckDelayForTesting(std::chrono::milliseconds delay);

signals:
    void started();
    // One service ended: what it printed (empty when it failed to answer).
    void answered(const QString& host, const QString& output);
    void finished(const LookupOutcome& outcome);

private:
    struct Asked {
        LookupService service;
        ServiceAnswer answer;
    };

    void askNext();
    void fetchEnded();
    void decide();
    void recheck();
    void finishWith(const QString& address);
    void finishWithout(const QString& problem);
    void finish(LookupOutcome outcome);

    Shell* shell_;
    QTimer* recheckTimer_;
    ServiceRests rests_;
    bool running_ = false;
    QString known_;
    QList<LookupService> order_;
    qsizetype next_ = 0;
    QElapsedTimer round_;
    QList<Asked> asked_;
    // The one service that answered, asked again; unset before the re-check.
    std::optional<LookupService> recheck_;
};
