#include "app/WindowHistorial.h"

#include "ipwatch/History.h"
#include "menus/MenuBar1.h"

#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>

WindowHistorial::WindowHistorial() = default;

QLabel* WindowHistorial::LabelHistory() const { return control<QLabel>(QStringLiteral("LabelHistory")); }
QPlainTextEdit* WindowHistorial::TextAreaHistory() const
{
    return control<QPlainTextEdit>(QStringLiteral("TextAreaHistory"));
}

void WindowHistorial::Layout()
{
    MenuBar1::instance()->attach(this);
    setWindowTitle(QStringLiteral("Historial"));
    setFixedFrame();
    setContentSize(620, 340);
}

void WindowHistorial::CreateControls()
{
    auto* label = addControl<QLabel>(QStringLiteral("LabelHistory"), 20, 12, 580, 20);
    label->setText(QStringLiteral("Lo más reciente, arriba:"));

    auto* text = addControl<QPlainTextEdit>(QStringLiteral("TextAreaHistory"), 20, 36, 580, 288);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Fixed width keeps the time, the kind and the text in columns.
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setTabStopDistance(text->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);
    text->setPlaceholderText(QStringLiteral("Todavía no ha pasado nada que anotar."));
    text->setAccessibleName(QStringLiteral("Historial de la IP y de los avisos"));
    label->setBuddy(text);
}

void WindowHistorial::reload()
{
    const QString lines = History().linesNewestFirst().join(u'\n');
    QPlainTextEdit* text = TextAreaHistory();
    if (text->toPlainText() != lines)
        text->setPlainText(lines);
}

bool WindowHistorial::Event_KeyDown(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    return false;
}

bool WindowHistorial::event(QEvent* event)
{
    // Shown again or brought to the front: the lines may have grown since.
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
        reload();
    return Window::event(event);
}
