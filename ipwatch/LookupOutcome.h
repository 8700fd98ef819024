#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What one service printed during a check, and the public address in it.
struct ServiceAnswer {
    QString host;
    QString output;
    std::optional<QString> address;
};

// What a check of the address made of the services' answers: the address
// it settled on and who gave it, or why it found none it could believe.
struct LookupOutcome {
    std::optional<QString> address;
    // The hosts whose answers gave the address, in the order they were asked.
    QStringList sources;
    // Why there is no address, in the words of the status line; empty when
    // there is one.
    QString problem;
    // What the service printed, for the record, when it was the only one
    // asked and found nothing.
    QString output;
    // Every answer of the check, in the order given.
    QList<ServiceAnswer> answers;

    // "a", "a y b", "a, b y c".
    QString sourceText() const;
    // For the history: the services that failed or whose address was not
    // believed, and who gave the address instead. Empty when the only
    // service asked said it all, or every service asked gave the address.
    QString serviceNote() const;
};

// A check with one answer only, judged on its own: the address when it
// holds a public one, otherwise why not.
LookupOutcome singleAnswerOutcome(const QString& host, const QString& output);
