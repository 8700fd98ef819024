#include "app/StatusLine.h"

#include "platform/MessageBox.h"

#include <QEvent>

#include <algorithm>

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

void StatusLine::setFullText(const QString& text, qsizetype whole)
{
    whole = std::clamp<qsizetype>(whole, 0, text.size());
    if (text == full_ && whole == whole_)
        return;
    full_ = text;
    whole_ = whole;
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
    const auto height = [this](int lines) {
        const QMargins margins = contentsMargins();
        return textHeight(QStringLiteral("X\n").repeated(lines - 1) + u'X', unbounded) + margins.top()
            + margins.bottom() + 2 * margin();
    };
    roomHeight_ = height(lines_);
    mostHeight_ = height(3 * lines_);
    setFixedHeight(roomHeight_);
}

void StatusLine::fit()
{
    const int width = contentsRect().width() - 2 * margin();
    const QMargins margins = contentsMargins();
    const int frame = margins.top() + margins.bottom() + 2 * margin();
    int height = this->height();
    if (width > 0) {
        // Room for what must be shown whole, with the mark after it when
        // more follows; never less than the set lines.
        const QString whole = full_.left(whole_) + (whole_ < full_.size() ? QStringLiteral(" …") : QString());
        const int needed = whole_ > 0 ? textHeight(whole, width) + frame : 0;
        height = std::clamp(needed, roomHeight_, mostHeight_);
        if (height != this->height())
            setFixedHeight(height);
    }
    const int room = height - frame;
    QString shown = full_;
    if (width > 0 && textHeight(shown, width) > room) {
        // The longest run of whole words that fits with the mark after it:
        // after what must be shown whole, unless even that is too long.
        const auto cutAt = [&](qsizetype i) { return full_.left(i) + QStringLiteral("…"); };
        qsizetype best = -1;
        for (const qsizetype from : {std::max<qsizetype>(whole_, 1), qsizetype(1)}) {
            QList<qsizetype> cuts;
            for (qsizetype i = from; i < full_.size(); ++i)
                if (full_[i].isSpace() && !full_[i - 1].isSpace())
                    cuts.append(i);
            qsizetype low = 0, high = cuts.size() - 1, found = -1;
            while (low <= high) {
                const qsizetype middle = (low + high) / 2;
                if (textHeight(cutAt(cuts[middle]), width) <= room) {
                    found = middle;
                    low = middle + 1;
                } else {
                    high = middle - 1;
                }
            }
            if (found >= 0) {
                best = cuts[found];
                break;
            }
        }
        shown = best >= 0 ? cutAt(best) : fontMetrics().elidedText(full_, Qt::ElideRight, width);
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
