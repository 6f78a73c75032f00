#pragma once

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

namespace dorlemix::carpet {

// What a click on an order card asks for.
enum class CardAction { None, Toggle, Crew, Cancel, Details, Tap };

// The flags of the list that change how every card looks and reacts.
struct CardFlags {
    bool pickupMode = false;
    bool selectable = false;
    bool editable = false;
    bool showDetails = false;
    bool busy = false;
    QSet<QString> selected;
};

// What one card shows, worked out from its row (all values read as text).
struct CardContent {
    QString id;
    QString status;
    QString number; // "display_no", else "#" + "seq"
    QString title;  // name ("—" when missing) · number
    std::optional<QString> chipStatus;
    std::optional<QString> chipLabel;
    QStringList lines; // phone, address, delivery type (always), then the crew lines
    QString reason;    // "Причина: …" of a cancelled order, or empty
    QStringList hints;
    QList<CardAction> buttons;

    static CardContent of(const QJsonObject &row, const CardFlags &flags);
    static bool isFinished(const QString &status); // "pickup_done", "measured", "cancelled"
    static QString buttonText(CardAction action);
};

// The shown cards of the filtered orders: the first `visibleCount` rows,
// then one spinner row while more rows wait below.
class OrderCardsModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int RowRole = Qt::UserRole + 1;
    static constexpr int SpinnerRole = Qt::UserRole + 2;

    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<QJsonObject> shown, bool spinner);
    // The flags changed: every card is painted again.
    void touchAll();
    int cardCount() const { return int(rows.size()); }
    bool hasSpinnerRow() const { return spinner; }
    QJsonObject row(int index) const { return rows.value(index); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QJsonObject> rows;
    bool spinner = false;
};

// Paints one card per row (no widget per row) and turns clicks into
// actions; disabled buttons (while the section saves) do nothing.
class OrderCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    OrderCardDelegate(const CardFlags *flags, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Where the action's control lies in a card drawn in `itemRect`; an
    // empty rectangle when the card has no such control.
    QRect actionRect(const QRect &itemRect, const QJsonObject &row, CardAction action) const;
    CardAction actionAt(const QRect &itemRect, const QJsonObject &row, const QPoint &pos) const;
    bool isEnabled(CardAction action) const;

    void setSpinnerAngle(qreal angle) { spinnerAngle = angle; }

    static constexpr int SpinnerRowHeight = 52;

Q_SIGNALS:
    void actionTriggered(int row, dorlemix::carpet::CardAction action);

private:
    struct Geometry;
    Geometry layout(const QRect &itemRect, const CardContent &content) const;

    const CardFlags *flags;
    qreal spinnerAngle = 0;
};

} // namespace dorlemix::carpet
