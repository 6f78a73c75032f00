#pragma once

#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace dorlemix {

// A list that is still loading: a 32 px progress circle over a grey
// message, centred.
class ListLoadingState : public QWidget {
    Q_OBJECT
public:
    explicit ListLoadingState(const QString &message, QWidget *parent = nullptr);
};

// Light-grey blocks (72 px high, radius 12, 10 px apart) standing in for the
// rows of a list that is being prepared. It cannot be scrolled.
class ListShimmerPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit ListShimmerPlaceholder(int itemCount = 6, QWidget *parent = nullptr);
    int itemCount() const { return count; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    static constexpr int BlockHeight = 72;
    static constexpr int BlockGap = 10;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int count;
    qreal phase = 0;
    QVariantAnimation *sweep;
};

} // namespace dorlemix
