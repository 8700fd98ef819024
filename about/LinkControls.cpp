/*
 * Two widgets turn a left-button press into a pressed signal that carries the position in the
 * widget's own coordinates; other buttons go to the base class. The rectangle's setters store
 * values and request a repaint, and paintEvent reads them at the next draw.
 */
#include "about/LinkControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

PressableLabel::PressableLabel(QWidget* parent)
    : QLabel(parent)
{
}

void PressableLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit pressed(event->position().toPoint());
        return;
    }
    QLabel::mousePressEvent(event);
}

RoundRectangle::RoundRectangle(QWidget* parent)
    : QWidget(parent)
{
}

void RoundRectangle::setFillColor(const QColor& color)
{
    fill_ = color;
    update();
}

void RoundRectangle::setBorder(int width, const QColor& color)
{
    borderWidth_ = width;
    border_ = color;
    update();
}

void RoundRectangle::setCornerOval(int width, int height)
{
    ovalWidth_ = width;
    ovalHeight_ = height;
    update();
}

void RoundRectangle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on the outline: inset by half its width to keep it whole.
    const qreal inset = borderWidth_ / 2.0;
    // A border of 2 gives an inset of 1: a 272 by 25 widget gets a 270 by 23 outline.
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A pen of width 0 would still draw a one-pixel line, hence NoPen.
    if (borderWidth_ > 0)
        painter.setPen(QPen(border_, borderWidth_));
    else
        painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(box, ovalWidth_ / 2.0, ovalHeight_ / 2.0);
}

void RoundRectangle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit pressed(event->position().toPoint());
        return;
    }
    QWidget::mousePressEvent(event);
}
