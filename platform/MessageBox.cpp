#include "platform/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

namespace {

QMessageBox* showBox(QWidget* parent, const QString& text, const QString& title)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, title.isEmpty() ? QApplication::applicationDisplayName() : title,
        text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setObjectName(QStringLiteral("MsgBox"));
    box->show();
    return box;
}

} // namespace

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Escaped and marked as rich text, so that it is never guessed to be
    // markup: what shows is the text itself, line ends included.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QMessageBox* MsgBox(const QString& text, const QString& title) { return showBox(nullptr, text, title); }

QMessageBox* MsgBoxOver(QWidget* anchor, const QString& text, const QString& detail, const QString& title)
{
    // A window still being built (not shown yet, nor hidden on purpose) is
    // about to appear, and the box belongs in front of it.
    const bool anchorShown
        = anchor && (anchor->window()->isVisible() || !anchor->window()->testAttribute(Qt::WA_WState_ExplicitShowHide));
    QWidget* over = anchorShown ? anchor->window() : QApplication::activeWindow();
    const QString shown = detail.isEmpty() ? text : text + QStringLiteral("\n\nDetalle técnico: ") + detail;
    QMessageBox* box = showBox(over, shown, title);
    box->raise();
    box->activateWindow();
    return box;
}

QMessageBox* AskOver(QWidget* window, const QString& question, const QString& explanation,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escapeButton,
    std::function<void(QMessageBox::StandardButton)> answered)
{
    auto* box = new QMessageBox(QMessageBox::Question, QApplication::applicationDisplayName(), question, buttons,
        window ? window->window() : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(explanation);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("MsgBox"));
    // The safe answer is the one a stray Return or Escape gives.
    box->setDefaultButton(escapeButton);
    box->setEscapeButton(escapeButton);
    QObject::connect(box, &QMessageBox::finished, box,
        [box, answered = std::move(answered)] { answered(box->standardButton(box->clickedButton())); });
    // open(): modal to its window only, and no event loop of its own.
    box->open();
    return box;
}
