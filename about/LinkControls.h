#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

// Controls that report a press of the mouse button at once, not the click:
// a link opens as the button goes down, as users of the credits window expect.

// A label that reports a left-button press.
class PressableLabel : public QLabel {
    Q_OBJECT
public:
    explicit PressableLabel(QWidget* parent = nullptr);

signals:
    void pressed(QPoint position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A filled rectangle with rounded corners and a border, drawn inside its
// bounds so the border is never clipped.
class RoundRectangle : public QWidget {
    Q_OBJECT
public:
    explicit RoundRectangle(QWidget* parent = nullptr);

    void setFillColor(const QColor& color);
    void setBorder(int width, const QColor& color);
    // Size of the ellipse that rounds each corner.
    void setCornerOval(int width, int height);

signals:
    void pressed(QPoint position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor fill_ = Qt::white;
    QColor border_ = Qt::black;
    int borderWidth_ = 1;
    int ovalWidth_ = 0;
    int ovalHeight_ = 0;
};
