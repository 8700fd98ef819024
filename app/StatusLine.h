#pragma once

#include <QLabel>
#include <QString>

// A line of plain text of any length in a room of fixed height: it wraps
// within a set number of lines, and a text longer than that is cut after a
// word, with "…". The whole text stays in the tooltip and the accessible
// description. What is shown is the label's text, and so what a screen
// reader reads as its name; a change of it is announced.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    StatusLine(int lines, QWidget* parent = nullptr);

    // Never read as markup.
    void setFullText(const QString& text);
    QString fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int textHeight(const QString& text, int width) const;
    void reserveRoom();
    void fit();

    int lines_;
    QString full_;
};
