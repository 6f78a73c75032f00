#pragma once

#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QWidget>

class QVariantAnimation;

namespace dorlemix {

// An indeterminate circular progress indicator. It turns only while shown.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int diameter = 24, QColor color = QColor(0x4F, 0x46, 0xE5), QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QSize sizeHint() const override { return {diameter, diameter}; }

    // Draws one frame of the indicator at the given angle (degrees).
    static void paintSpinner(QPainter &painter, const QRectF &rect, const QColor &color, qreal angle, qreal stroke);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int diameter;
    QColor color;
    qreal angle = 0;
    QVariantAnimation *turn;
};

// A push button that can stand in a busy state: disabled, with a small
// turning indicator in place of its icon and, optionally, another label
// (an empty busy label shows the indicator alone).
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString &text = QString(), QWidget *parent = nullptr);

    void setIdle(const QString &text, const QIcon &icon = QIcon());
    void setBusy(bool busy, const QString &busyText = QString());
    bool isBusy() const { return busy; }
    void setSpinnerColor(const QColor &color) { spinnerColor = color; }
    // The button's own enabled state while idle (busy always disables).
    void setIdleEnabled(bool enabled);

private:
    void applyState();
    void nextFrame();

    bool busy = false;
    bool idleEnabled = true;
    QString idleText;
    QIcon idleIcon;
    QString busyText;
    QColor spinnerColor = Qt::white;
    QVariantAnimation *turn;
    qreal angle = 0;
};

} // namespace dorlemix
