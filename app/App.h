#pragma once

#include <QApplication>

// The application object. Besides the toolkit's defaults it makes sure no
// exception leaves an event handler, and it releases the shared windows and
// the menu bar before the toolkit goes away.
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    ~App() override;

    bool notify(QObject* receiver, QEvent* event) override;
};
