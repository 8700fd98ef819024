#pragma once

#include "ipwatch/History.h"

#include <QObject>

class ChangeNotifier;

// Keeps in the history every address seen and every outcome of a notice
// that the notifier reports.
class NoticeLog : public QObject {
    Q_OBJECT
public:
    NoticeLog(ChangeNotifier* notifier, History history, QObject* parent = nullptr);

    const History& history() const { return history_; }

private:
    History history_;
};
