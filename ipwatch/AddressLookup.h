#pragma once

#include <QObject>
#include <QString>

class Shell;

// The address lookup of the watch, run without blocking the event loop: the
// same command line as IPLookup::run, with the same bound, in the
// background. One lookup at a time: asking while one runs joins it, and
// every asker hears the one answer.
class AddressLookup : public QObject {
    Q_OBJECT
public:
    explicit AddressLookup(QObject* parent = nullptr);
    ~AddressLookup() override;

    // Starts a lookup unless one is under way. True when this call started one.
    bool start();
    bool running() const;

signals:
    void started();
    // What the command line printed, unchanged; the empty text when the
    // service cannot be reached, answers with an error or not in time.
    void finished(const QString& output);

private:
    Shell* shell_;
};
