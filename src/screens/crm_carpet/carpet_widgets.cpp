/*
 * Shared building blocks of the section's tabs and dialogs: input helpers, a drop-down that tracks
 * values instead of positions, a list model over JSON rows, a card frame and a sheet held at the
 * foot of its window. ValueChoice keeps its entry list in the same order as the combo box's items,
 * so one index serves both.
 */
#include "screens/crm_carpet/carpet_widgets.h"

#include "screens/crm_carpet/staff_rules.h"
#include "widgets/crm_theme.h"
#include "widgets/notice_host.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace dorlemix::carpet {

QLineEdit *textField(const QString &name, const QString &value, QWidget *parent)
{
    auto *field = new QLineEdit(value, parent);
    field->setObjectName(name);
    field->setMinimumHeight(38);
    return field;
}

QPushButton *dialogButton(const QString &text, const QString &name, const QString &variant, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    if (!variant.isEmpty())
        b->setProperty("variant", variant);
    b->setAutoDefault(false);
    b->setMinimumHeight(36);
    return b;
}

ValueChoice::ValueChoice(QWidget *parent)
    : QComboBox(parent)
{
    setMinimumHeight(38);
    // `activated` comes only from the user's own choice, so setValue and setEntries never report a
    // value back to the host.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < shown.size())
            Q_EMIT valueChosen(shown.at(index).first);
    });
}

void ValueChoice::setEntries(const QList<Entry> &entries, const QString &value)
{
    if (entries != shown) {
        const QSignalBlocker block(this);
        clear();
        for (const Entry &e : entries)
            addItem(e.second, e.first);
        shown = entries;
    }
    // Needed after a rebuild too: Qt selects the first item added to an empty combo box, and this
    // corrects it to the wanted entry or to none.
    setValue(value);
}

// With the values "", "a", "b": "b" selects index 2, while "" and an unknown "x" both give -1,
// even though entry 0 has an empty value. Of duplicate values the first wins.
void ValueChoice::setValue(const QString &value)
{
    int index = -1;
    if (!value.isEmpty())
        for (int i = 0; i < shown.size(); ++i)
            if (shown.at(i).first == value) {
                index = i;
                break;
            }
    if (currentIndex() != index) {
        const QSignalBlocker block(this);
        setCurrentIndex(index);
    }
}

QString ValueChoice::value() const
{
    const int i = currentIndex();
    return (i >= 0 && i < shown.size()) ? shown.at(i).first : QString();
}

QList<ValueChoice::Entry> staffEntries(const QList<QJsonObject> &offered, const QList<QJsonObject> &roles)
{
    QList<ValueChoice::Entry> entries{{QString(), QStringLiteral("— не выбран —")}};
    for (const QJsonObject &member : offered)
        entries.append({textValue(member.value(QStringLiteral("id"))), staffOptionLabel(member, roles)});
    return entries;
}

void CardRowsModel::setRows(QList<QJsonObject> list)
{
    beginResetModel();
    rows = std::move(list);
    endResetModel();
}

int CardRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant CardRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    if (role == Qt::DisplayRole)
        return titleOf(rows.at(index.row()));
    return {};
}

// Leaves the painter's pen, brush and antialiasing changed, so the caller saves and restores
// around it. With `gap` 5 a row 112 high gives a box 102 high.
QRectF paintCardFrame(QPainter *p, const QRect &rowRect, int gap)
{
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rowRect).adjusted(1, gap, -1, -gap);
    p->setPen(QPen(theme::border, 1));
    p->setBrush(theme::surface);
    p->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    return box;
}

BottomSheet::BottomSheet(QWidget *anyWidgetInWindow)
    : InWindowDialog(anyWidgetInWindow)
{
}

void BottomSheet::setVisible(bool visible)
{
    // The base goes first, so that the sheet's own placement is the last one applied.
    InWindowDialog::setVisible(visible);
    if (visible)
        place();
}

bool BottomSheet::event(QEvent *event)
{
    const bool handled = InWindowDialog::event(event);
    const auto type = event->type();
    // The dialog centres itself on every layout change and window resize;
    // a sheet goes back to the foot each time.
    if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::LayoutRequest) && isVisible() && !placing)
        place();
    return handled;
}

void BottomSheet::place()
{
    if (!parentWidget())
        return;
    // setGeometry sends move and resize events to a visible sheet at once; the flag keeps event()
    // from calling back into this method.
    placing = true;
    const QRect area = parentWidget()->rect();
    // In a window of 1000 by 800 the width is 760 and the cap 680; a height of 500 then puts the
    // top at 799 - 500 + 1 = 300, so the sheet ends exactly at the window's foot.
    const int width = std::min(area.width() - 32, 760);
    const int cap = int(area.height() * 0.85);
    // Qt does not size a widget below its minimum, so a minimum above the cap would defeat the
    // limit.
    if (minimumHeight() > cap)
        setMinimumHeight(cap);
    const int height = std::min(std::max(sizeHint().height(), minimumHeight()), cap);
    setGeometry(area.center().x() - width / 2, area.bottom() - height + 1, width, height);
    placing = false;
}

void carpetNotice(QWidget *anyWidget, const QString &text, bool error, std::chrono::milliseconds duration)
{
    NoticeHost::post(anyWidget, text, error ? NoticeTone::Red : NoticeTone::Default, duration, false);
}

} // namespace dorlemix::carpet
