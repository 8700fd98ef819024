#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

QMessageBox* MsgBox(const QString& text, const QString& title)
{
    auto* box = new QMessageBox(
        QMessageBox::NoIcon, title.isEmpty() ? QApplication::applicationDisplayName() : title, text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setObjectName(QStringLiteral("MsgBox"));
    box->show();
    return box;
}
