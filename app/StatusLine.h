#pragma once

#include <QLabel>
#include <QString>

// A line of plain text of any length in a room of a set number of lines:
// it wraps there, and a text longer than that is cut after a word, with
// "…". The start that the user has to act on is never cut: the room grows
// to hold it (up to a bound that only outside text could reach), and
// comes back when it is no longer needed. The whole text stays in the
// tooltip and the accessible description. What is shown is the label's
// text, and so what a screen reader reads as its name; a change of it is
// announced.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    StatusLine(int lines, QWidget* parent = nullptr);

    // Never read as markup. The first `whole` characters are shown whole.
    void setFullText(const QString& text, qsizetype whole = 0);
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
    qsizetype whole_ = 0;
    // The height of the set number of lines, and the most it grows to.
    int roomHeight_ = 0;
    int mostHeight_ = 0;
};
