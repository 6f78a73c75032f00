#pragma once

#include <QColor>
#include <QWidget>

namespace dorlemix {

// A small round indicator in one colour (the connection state). It tells
// something rather than taking input, so it keeps its colour while disabled,
// as everything under an open dialog is.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(int diameter = 10, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return fill; }
    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int diameter;
    QColor fill = Qt::transparent;
};

} // namespace dorlemix
