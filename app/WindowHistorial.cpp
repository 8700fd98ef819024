#include "app/WindowHistorial.h"

#include "ipwatch/History.h"
#include "menus/MenuBar1.h"

#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A line of the file in the words the window shows it with.
struct Entry {
    QString when; // local date and time; empty when the line is not in the file's form
    QString kind;
    QString text; // the whole line when it is not in the file's form
};

Entry entryFor(const QString& line)
{
    const QStringList fields = line.split(u'\t');
    if (fields.size() >= 3) {
        const QDateTime when = QDateTime::fromString(fields[0], Qt::ISODate);
        if (when.isValid())
            return {when.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")), fields[1],
                fields.mid(2).join(u' ')};
    }
    // Whatever else the file holds (written by hand, or cut short) is shown
    // as it is rather than dropped.
    return {QString(), QString(), line};
}

} // namespace

WindowHistorial::WindowHistorial() = default;

QLabel* WindowHistorial::LabelHistory() const { return control<QLabel>(QStringLiteral("LabelHistory")); }
QTextEdit* WindowHistorial::TextAreaHistory() const { return control<QTextEdit>(QStringLiteral("TextAreaHistory")); }

void WindowHistorial::Layout()
{
    MenuBar1::instance()->attach(this);
    setWindowTitle(QStringLiteral("Historial"));
    resize(660, 380);
}

void WindowHistorial::CreateControls()
{
    auto* layout = new QVBoxLayout(content());
    layout->setContentsMargins(20, 12, 20, 16);

    auto* label = new QLabel(QStringLiteral("Lo más reciente, arriba:"), content());
    registerControl(QStringLiteral("LabelHistory"), label);
    layout->addWidget(label);

    auto* text = new QTextEdit(content());
    registerControl(QStringLiteral("TextAreaHistory"), text);
    text->setReadOnly(true);
    text->setAcceptRichText(false);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    // Fixed width keeps the date, the kind and the text in columns.
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlaceholderText(QStringLiteral("Todavía no ha pasado nada que anotar."));
    text->setAccessibleName(QStringLiteral("Historial de la IP y de los avisos"));
    layout->addWidget(text, 1);
    label->setBuddy(text);
}

void WindowHistorial::reload()
{
    const QStringList lines = History().linesNewestFirst();
    QTextEdit* text = TextAreaHistory();
    if (lines == shown_ && !text->document()->isEmpty())
        return;
    shown_ = lines;

    QList<Entry> entries;
    entries.reserve(lines.size());
    qsizetype kindWidth = 0;
    for (const QString& line : lines) {
        entries.append(entryFor(line));
        kindWidth = std::max(kindWidth, entries.last().kind.size());
    }

    text->clear();
    QTextCursor cursor(text->document());
    const QFontMetricsF metrics(text->font());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const QString columns
            = entry.when.isEmpty() ? QString() : entry.when + QStringLiteral("  ") + entry.kind.leftJustified(kindWidth) + QStringLiteral("  ");
        // A hanging indent: a wrapped text goes on under its own column.
        QTextBlockFormat format;
        const qreal indent = metrics.horizontalAdvance(columns);
        format.setLeftMargin(indent);
        format.setTextIndent(-indent);
        if (i == 0)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        cursor.insertText(columns + entry.text);
    }
    text->moveCursor(QTextCursor::Start);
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
