// The minimal window plus what the main window shows (a menu bar, a button
// and a text field with an address), still without the core library: it
// tells how much of the program's start-up is the toolkit drawing text and
// controls at all, and how much is the program's own.
#include "ShownMarker.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("controls"));
    window.menuBar()->addMenu(QStringLiteral("Archivo"))->addAction(QStringLiteral("Salir"));
    auto* content = new QWidget;
    window.setCentralWidget(content);
    (new QPushButton(QStringLiteral("Refrescar"), content))->setGeometry(186, 14, 94, 20);
    (new QLineEdit(QStringLiteral("203.0.113.9"), content))->setGeometry(20, 14, 154, 25);
    window.resize(300, 70);
    window.show();
    new ShownMarker(&window);
    return QApplication::exec();
}
