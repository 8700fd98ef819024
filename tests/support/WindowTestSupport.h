#pragma once

// Helpers for tests that build the program's windows.

#include "TestSupport.h"

#include "app/App.h"

class QMessageBox;
class QWidget;
class WindowIP;

// Runs one tick of the watch behind the main window, then waits until its
// check and the send it started (if any) have ended and the connection is
// gone. False when they did not end within timeoutMs.
bool tickAndWait(WindowIP* window, int timeoutMs = 20000);

// Every visible message box the program showed.
QList<QMessageBox*> shownMessageBoxes();
// The visible message box whose text holds words, waiting up to timeoutMs
// for it; nullptr when none appeared.
QMessageBox* waitForMessageBox(const QString& words, int timeoutMs = 5000);
void closeMessageBoxes();

// What is wrong with the way a window's controls sit on its content area:
// a visible control reaching outside it, two visible controls overlapping,
// or a text, caption or cue text that does not fit its control. Empty when
// the layout is sound.
QStringList layoutProblems(const QWidget* content);

// Like QTEST_MAIN, but with the program's own application object, so that
// shared windows and the menu bar are released the way the program does,
// and with a state folder of the test's own: the watch that the application
// builds keeps its history and the address it notified there, where no
// other test running at the same time meets them.
#define LUNETRA_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        PrivateStateFolder state;                                                                                      \
        App app(argc, argv);                                                                                           \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
