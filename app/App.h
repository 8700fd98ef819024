#pragma once

#include <QApplication>
#include <QTranslator>

// The application object. Besides the toolkit's defaults it makes sure no
// exception leaves an event handler, and it releases the shared windows and
// the menu bar before the toolkit goes away. It also gives every window the
// program's icon and the toolkit's own texts in Spanish.
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    ~App() override;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator toolkitTexts_;
};
