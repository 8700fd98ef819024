/*
 * Finds the program's message boxes among the application's top-level widgets and measures how
 * controls sit in a window. The message box helpers share one scan, repeated while events run when
 * a box is still to come. The layout check reads geometry and font metrics and returns its
 * findings as sentences, so a test can compare the list with an empty one and print what differs.
 */
#include "WindowTestSupport.h"

#include "app/WindowIP.h"
#include "smtp/SMTPSocket.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>

QList<QMessageBox*> shownMessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // The object name tells the program's own boxes from others, so a box without it is not
        // found.
        if (box && box->isVisible() && box->objectName() == QLatin1String("MsgBox"))
            boxes << box;
    }
    return boxes;
}

QMessageBox* waitForMessageBox(const QString& words, int timeoutMs)
{
    QMessageBox* found = nullptr;
    // The result is dropped because found carries it. If several boxes match, the last one scanned
    // wins.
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
    // Loops over a list made beforehand, so closing a box does not disturb the iteration.
    for (QMessageBox* box : shownMessageBoxes())
        box->close();
}

bool tickAndWait(WindowIP* window, int timeoutMs) { return checkAndWait(window->watch(), timeoutMs); }

QStringList layoutProblems(const QWidget* content)
{
    QStringList problems;
    QList<const QWidget*> shown;
    // Looks at direct children only. isVisibleTo() asks whether a child would show if content did,
    // so the window itself need not be on screen.
    for (const QObject* child : content->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (w && w->isVisibleTo(content))
            shown << w;
    }
    const auto fits = [](const QWidget* w, const QString& text, int margin) {
        // What shows: an access key's marker is drawn as an underline.
        QString shown = text;
        // "&Guardar" is measured as "Guardar", and "&&" as a single "&".
        shown.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
        return text.isEmpty() || w->fontMetrics().horizontalAdvance(shown) + margin <= w->width();
    };
    for (const QWidget* w : shown) {
        const QString name = w->objectName();
        // Both rectangles are in content's coordinates; touching the edge is allowed.
        if (!content->rect().contains(w->geometry()))
            problems << name + QStringLiteral(" reaches outside the window");
        // Comparing names reports each pair once, so controls need distinct object names to be
        // compared. Neighbours that merely touch do not intersect: one at x 0 with width 50 is
        // clear of one at x 50.
        for (const QWidget* other : shown)
            if (other != w && name < other->objectName() && w->geometry().intersects(other->geometry()))
                problems << name + QStringLiteral(" overlaps ") + other->objectName();
        // The margin applies on both sides, so a margin of 3 adds 6 pixels to the text's width.
        if (const auto* label = qobject_cast<const QLabel*>(w);
            label && !label->wordWrap() && !fits(label, label->text(), 2 * label->margin()))
            problems << name + QStringLiteral(" cuts off \"") + label->text() + QLatin1Char('"');
        // A wrapped label is judged by height: the lines its text needs at the present width must
        // fit.
        if (const auto* label = qobject_cast<const QLabel*>(w);
            label && label->wordWrap() && label->heightForWidth(label->width()) > label->height())
            problems << name + QStringLiteral(" cuts off lines of \"") + label->text() + QLatin1Char('"');
        // The size hint includes the style's frame and padding, which the text width alone would
        // miss.
        if (const auto* button = qobject_cast<const QAbstractButton*>(w);
            button && button->sizeHint().width() > button->width())
            problems << name + QStringLiteral(" cuts off \"") + button->text() + QLatin1Char('"');
        // A line edit's frame and inner margins take about 8 pixels.
        if (const auto* field = qobject_cast<const QLineEdit*>(w); field && !fits(field, field->placeholderText(), 8))
            problems << name + QStringLiteral(" cuts off \"") + field->placeholderText() + QLatin1Char('"');
    }
    return problems;
}
