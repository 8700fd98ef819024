#include "app/StatusLine.h"

#include "platform/MessageBox.h"

#include <QEvent>

namespace {
// What a word-wrapped plain-text label lays out with; measuring with the
// same flags gives the lines it will show.
constexpr int wrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
constexpr int unbounded = 1 << 20;
} // namespace

StatusLine::StatusLine(int lines, QWidget* parent)
    : QLabel(parent)
    , lines_(lines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its width comes from where it sits, never from its text.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    reserveRoom();
}

void StatusLine::setFullText(const QString& text)
{
    if (text == full_)
        return;
    full_ = text;
    // Outside text (a server's reply) in a tooltip would be read as markup.
    setToolTip(plainToolTip(text));
    setAccessibleDescription(text);
    fit();
}

int StatusLine::textHeight(const QString& text, int width) const
{
    return fontMetrics().boundingRect(0, 0, width, unbounded, wrapFlags, text).height();
}

void StatusLine::reserveRoom()
{
    const QString lines = QStringLiteral("X\n").repeated(lines_ - 1) + u'X';
    const QMargins margins = contentsMargins();
    setFixedHeight(textHeight(lines, unbounded) + margins.top() + margins.bottom() + 2 * margin());
}

void StatusLine::fit()
{
    const int width = contentsRect().width() - 2 * margin();
    const int room = contentsRect().height() - 2 * margin();
    QString shown = full_;
    if (width > 0 && textHeight(shown, width) > room) {
        // The longest run of whole words that fits with the mark after it.
        QList<qsizetype> cuts;
        for (qsizetype i = 1; i < full_.size(); ++i)
            if (full_[i].isSpace() && !full_[i - 1].isSpace())
                cuts.append(i);
        const auto cutAt = [&](qsizetype i) { return full_.left(i) + QStringLiteral("…"); };
        qsizetype low = 0, high = cuts.size() - 1, best = -1;
        while (low <= high) {
            const qsizetype middle = (low + high) / 2;
            if (textHeight(cutAt(cuts[middle]), width) <= room) {
                best = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        shown = best >= 0 ? cutAt(cuts[best]) : fontMetrics().elidedText(full_, Qt::ElideRight, width);
    }
    // With no name of its own, the text is the label's accessible name,
    // and setting it tells assistive technology the name changed: that is
    // what a screen reader speaks. An event of our own would be spoken twice.
    if (shown != text())
        setText(shown);
}

void StatusLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void StatusLine::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        reserveRoom();
        fit();
    }
}
