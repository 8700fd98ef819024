#include "WindowTestSupport.h"

#include "app/WindowIP.h"
#include "smtp/SMTPSocket.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>

QList<QMessageBox*> shownMessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->objectName() == QLatin1String("MsgBox"))
            boxes << box;
    }
    return boxes;
}

QMessageBox* waitForMessageBox(const QString& words, int timeoutMs)
{
    QMessageBox* found = nullptr;
    QTest::qWaitFor(
        [&] {
            for (QMessageBox* box : shownMessageBoxes())
                if (box->text().contains(words))
                    found = box;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

void closeMessageBoxes()
{
    for (QMessageBox* box : shownMessageBoxes())
        box->close();
}

bool tickAndWait(WindowIP* window, int timeoutMs)
{
    SMTPSocket* socket = window->Socket1();
    QSignalSpy ended(socket, &SMTPSocket::MailSent);
    QSignalSpy failed(socket, &SMTPSocket::Error);
    window->Timer1_Action();
    if (socket->isConnected() && !QTest::qWaitFor([&] { return ended.size() + failed.size() > 0; }, timeoutMs))
        return false;
    return QTest::qWaitFor([&] { return !socket->isConnected(); }, timeoutMs);
}
