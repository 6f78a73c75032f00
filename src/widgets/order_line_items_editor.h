#pragma once

#include "models/dry_cleaning_line_item.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace dorlemix {

class OrderLineSuggestions;

// The unit price a catalogue product gives an order line: its "sell_price"
// when the record has one (even 0), else its "price", else 0.
double orderLineProductPrice(const QJsonObject &product);

// The table "Товары и услуги" of a dry-cleaning order: one row per line
// (name with catalogue suggestions, quantity, discount percent, unit price),
// a running total, and a blank last row always ready for the next item.
//
// The editor keeps its own copies of the lines. After every change it tells
// its owner the filled lines and their total — from the event loop, after
// the change is done, never while the owner's own code runs and never after
// the editor is gone; the owner may hear the same values more than once. It
// writes nothing and builds no operation. On an order from a carpet pickup
// it shows ready marks on the pickup's lines and hands a press to the owner.
//
// Number fields take only digits, points and commas and are never rewritten
// while typed in: what is typed counts at once when it reads as a number at
// or above the field's floor, and the field is tidied (floor, discount limit,
// format) only when the user presses Enter or leaves it.
class OrderLineItemsEditor : public QWidget {
    Q_OBJECT
public:
    using ChangedCallback = std::function<void(const QList<DryCleaningLineItem> &filledLines, double total)>;
    // Completes when the owner has handled the press; a failure is the
    // owner's to report (the mark is not turned back).
    using ToggleReadyCallback = std::function<QCoro::Task<void>(QString lineId, bool ready)>;

    struct Config {
        QJsonArray products;                    // rows of "core" / "products"
        std::optional<QJsonObject> bonusSettings; // discount limits and the total
        QList<DryCleaningLineItem> initialLines;
        bool enabled = true;
        bool pickupOrder = false;
        ChangedCallback onChanged;
        ToggleReadyCallback onToggleReady;      // none: ready marks cannot be pressed
    };

    explicit OrderLineItemsEditor(Config config, QWidget *parent = nullptr);
    ~OrderLineItemsEditor() override;

    // What the owner gives again when it rebuilds. New initial lines that
    // differ from the previous ones (sameLines) replace the user's edits;
    // equal ones keep them. Another product list matches the lines again.
    void setInitialLines(QList<DryCleaningLineItem> lines);
    void setProducts(QJsonArray products);
    void setBonusSettings(std::optional<QJsonObject> settings);
    void setEditingEnabled(bool enabled);
    bool editingEnabled() const { return enabled; }
    void setPickupOrder(bool pickup);
    void setOnChanged(ChangedCallback callback) { onChanged = std::move(callback); }
    void setOnToggleReady(ToggleReadyCallback callback);

    // Each reads what is typed in every row first.
    QList<DryCleaningLineItem> filledLines();
    double orderTotal();
    QString itemsText();
    QJsonArray itemsPayload();
    // A quantity, discount or price field holds a text that is no number;
    // it is marked and the owner sends nothing until it is corrected.
    bool hasRefusedNumber() const;
    // Starts again from one blank line and tells the owner.
    void clear();

    // Every line, the trailing blank one included, as the editor holds them
    // now (without reading the fields first).
    QList<DryCleaningLineItem> lines() const { return items; }
    int rowCount() const { return int(rows.size()); }
    QLineEdit *nameField(int row) const;
    QLineEdit *quantityField(int row) const;
    QLineEdit *discountField(int row) const;
    QLineEdit *priceField(int row) const;
    QToolButton *removeButton(int row) const;
    QAction *readyMark(int row) const;
    QWidget *suggestionPanel() const;

    // Different lengths, or at some index a different id, name, quantity,
    // price or discount.
    static bool sameLines(const QList<DryCleaningLineItem> &a, const QList<DryCleaningLineItem> &b);
    // Field texts: quantity "1", "2.5", "0.001"; discount "0", "15", "12.3";
    // price "" for 0 or less, else whole roubles ("100" for 99.5).
    static QString quantityText(double quantity);
    static QString discountText(double percent);
    static QString priceText(double price);
    // A whole number as an integer, otherwise `decimals` decimals, halves up.
    static QString fmtNum(double value, int decimals = 0);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Enter in the table tidies a field and moves on; it never presses the
    // dialog's main button.
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Row;
    friend class OrderLineSuggestions;

    int indexOf(const Row *row) const;
    void start(QList<DryCleaningLineItem> lines);
    void makeRow(const DryCleaningLineItem &line);
    void disposeRow(std::unique_ptr<Row> row);
    void disposeAllRows();
    void syncRows();
    void ensureTrailingEmptyLine();
    void flushRow(int index);
    void flushAllRows();
    void notify();
    void tellOwner();
    void refresh();
    double computeTotal() const;

    void onNameChanged(Row *row, const QString &text);
    void onNumericFieldChanged(Row *row);
    void applyQty(int index, const QString &text);
    void applyDiscount(int index, const QString &text);
    void applyPrice(int index, const QString &text);
    void applyProduct(int index, const QJsonObject &product, bool notifyOwner = true);
    std::optional<QJsonObject> findProductForLine(const DryCleaningLineItem &line) const;
    void matchAllProducts(bool notifyOwner = true);
    void removeRow(Row *row);
    void toggleReady(Row *row);
    void setFieldText(QLineEdit *field, const QString &text);

    void showSuggestions(Row *row);
    void placeSuggestions();
    void followSuggestionAnchor(QWidget *field);
    void hideSuggestions();
    void chooseSuggestion(Row *row, const QJsonObject &product);

    QJsonArray products;
    QJsonObject settings; // empty: none
    QList<DryCleaningLineItem> initial;
    bool enabled;
    bool pickupOrder;
    ChangedCallback onChanged;
    ToggleReadyCallback onToggleReady;

    QList<DryCleaningLineItem> items;
    std::vector<std::unique_ptr<Row>> rows;
    bool settingText = false;

    QVBoxLayout *rowsLayout;
    QPushButton *addButton;
    QLabel *totalLabel;
    QLabel *refusedLabel = nullptr;
    QPointer<OrderLineSuggestions> suggestions;
    Row *suggestionsRow = nullptr;
    // The field the open panel hangs under and every widget up to the window:
    // when any of them moves or is resized, the panel is placed again.
    QObject *anchorWatch = nullptr;
    QList<QPointer<QWidget>> anchorChain;
};

} // namespace dorlemix
