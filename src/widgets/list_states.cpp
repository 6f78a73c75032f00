#include "widgets/list_states.h"

#include "widgets/crm_theme.h"
#include "widgets/progress_spinner.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace dorlemix {

ListLoadingState::ListLoadingState(const QString &message, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("listLoadingState"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 32, 24, 32);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto *spinner = new ProgressSpinner(32, theme::seed, this);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *text = CrmTheme::label(message, 14, 400, theme::textSecondary, this);
    text->setObjectName(QStringLiteral("listLoadingMessage"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);
}

ListShimmerPlaceholder::ListShimmerPlaceholder(int itemCount, QWidget *parent)
    : QWidget(parent)
    , count(qMax(0, itemCount))
    , sweep(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("listShimmerPlaceholder"));
    // The sweep begins and ends outside the widget, so the jump back at each loop is not seen.
    // With a width of 320 the band spans -256 to -64 at the start and 384 to 576 at the end.
    sweep->setStartValue(-0.5);
    sweep->setEndValue(1.5);
    sweep->setDuration(1200);
    sweep->setLoopCount(-1);
    connect(sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        phase = v.toDouble();
        update();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize ListShimmerPlaceholder::sizeHint() const
{
    // Six blocks ask for 6 * 72 + 5 * 10 = 482 px. Without the test, a count of 0 would give -10.
    return {320, count > 0 ? count * BlockHeight + (count - 1) * BlockGap : 0};
}

void ListShimmerPlaceholder::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor base(0xE5, 0xE7, 0xEB);
    const QColor light(0xF3, 0xF4, 0xF6);
    QLinearGradient g(QPointF(width() * (phase - 0.3), 0), QPointF(width() * (phase + 0.3), 0));
    g.setColorAt(0, base);
    g.setColorAt(0.5, light);
    g.setColorAt(1, base);
    p.setBrush(g);
    for (int i = 0; i < count; ++i) {
        const QRectF r(0, i * (BlockHeight + BlockGap), width(), BlockHeight);
        if (r.top() > height())
            break;
        p.drawRoundedRect(r, 12, 12);
    }
}

void ListShimmerPlaceholder::showEvent(QShowEvent *)
{
    // The loop has no end, so it is tied to visibility: a hidden placeholder asks for no repaints.
    sweep->start();
}

void ListShimmerPlaceholder::hideEvent(QHideEvent *)
{
    sweep->stop();
}

} // namespace dorlemix
