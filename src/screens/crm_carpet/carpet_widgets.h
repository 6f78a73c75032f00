#pragma once

#include "widgets/in_window_dialog.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <chrono>

class QLineEdit;
class QPainter;
class QPushButton;
class QWidget;

namespace dorlemix::carpet {

// Runs the work of a press or click that nothing waits for, while the
// widget lives: whatever the work raises ends here.
template <typename Widget>
QCoro::Task<void> runOfPress(QPointer<Widget> widget, QCoro::Task<void> (Widget::*work)())
{
    try {
        if (!widget)
            co_return;
        auto running = (widget.data()->*work)();
        co_await running;
    } catch (...) {
    }
}

// A one-line field of the section's height, named `name`.
QLineEdit *textField(const QString &name, const QString &value, QWidget *parent);

// A button of a dialog that Enter never presses: plain, or of the theme's
// `variant` ("text", "filled", ...) when one is given.
QPushButton *dialogButton(const QString &text, const QString &name, const QString &variant, QWidget *parent);

// A drop-down of (value, text) entries that shows the value given to it: an
// empty value, or one that no entry has, shows nothing chosen. Choosing an
// entry reports its value (empty for an entry with an empty value).
class ValueChoice : public QComboBox {
    Q_OBJECT
public:
    using Entry = QPair<QString, QString>; // value, text
    explicit ValueChoice(QWidget *parent = nullptr);

    // Replaces the entries (only when they differ) and shows `value`.
    void setEntries(const QList<Entry> &entries, const QString &value);
    void setValue(const QString &value);
    // The value shown, or empty when nothing is chosen.
    QString value() const;

Q_SIGNALS:
    void valueChosen(const QString &value);

private:
    QList<Entry> shown;
};

// The entries of a staff choice: "— не выбран —" with an empty value, then
// one per offered staff member (its id, its option label).
QList<ValueChoice::Entry> staffEntries(const QList<QJsonObject> &offered, const QList<QJsonObject> &roles);

// The records of a card list, one row each, with `titleOf` as a row's text;
// a delegate paints the cards from the records.
class CardRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(QList<QJsonObject> rows);
    QJsonObject row(int index) const { return rows.value(index); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

protected:
    virtual QString titleOf(const QJsonObject &row) const = 0;

private:
    QList<QJsonObject> rows;
};

// Paints the white rounded card of a list row, `gap` inside the row's top
// and bottom, and answers the card's box.
QRectF paintCardFrame(QPainter *painter, const QRect &rowRect, int gap);

// A modal sheet that rises from the foot of the window: as wide as the
// window allows (at most 760), at most 85% of its height. Opened and awaited
// like every in-window dialog.
class BottomSheet : public InWindowDialog {
    Q_OBJECT
public:
    explicit BottomSheet(QWidget *anyWidgetInWindow);
    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;

private:
    void place();
    bool placing = false;
};

// Every notice of the carpet section sits fixed at the foot of the window.
void carpetNotice(QWidget *anyWidget, const QString &text, bool error = false,
                  std::chrono::milliseconds duration = std::chrono::milliseconds(4000));

} // namespace dorlemix::carpet
