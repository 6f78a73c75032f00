#pragma once

#include "screens/cart_line_tile.h"
#include "screens/section_screen.h"
#include "widgets/record_card_list.h"
#include "widgets/sales_payment_dialog.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace dorlemix {

class PlaceholderOrContent;
class ProductCatalogFilterBar;
class ProductListView;

// The sales desk of the section "sales": products of the last
// synchronisation into a receipt, paid through the payment dialog, each
// sale one "sales" / "create_sale" operation handed to the shell's push
// routine (pushed at once when the server can be reached, queued
// otherwise); a second tab lists the sales of the snapshot, those waiting
// in the outbox included. A sale needs an open cash shift; the desk shows
// the shift and can open one. The cart lives as long as the window: the
// router keeps the desk aside while another section is shown.
class SalesScreen : public SectionView {
    Q_OBJECT
public:
    explicit SalesScreen(QWidget *parent = nullptr);

    void refresh(const SectionContext &context) override;

    const QList<CartLine> &cart() const { return lines; }
    double cartTotal() const;
    QTabWidget *tabs() const { return tabWidget; }
    CartLineTile *tileFor(const CartLine &line) const { return tiles.value(line.get()); }
    // The tiles in receipt order.
    QList<CartLineTile *> receiptTiles() const;
    ProductListView *catalog() const { return products; }
    RecordListView *history() const { return historyList; }

    // A paid sale is being handed to the outbox.
    bool isPaying() const { return !paying.isEmpty(); }

    void addToCart(const QJsonObject &product);
    QCoro::Task<void> checkout();
    QCoro::Task<void> showOpenShiftDialog();

    // --- the desk's rules
    // A new cart line for a product.
    static QJsonObject cartLineFor(const QJsonObject &product);
    // A product's "sell_price": a number unchanged; text read leniently
    // (blanks dropped, "," read as "."); 0 otherwise.
    static double sellPrice(const QJsonValue &value);
    // The "create_sale" payload of the paid lines.
    static QJsonObject salePayload(const QList<QJsonObject> &paidLines, const SalesPaymentResult &payment,
                                   const QString &saleId, const std::optional<QJsonObject> &shift);
    // "Безналичный", "Смешанная" or "Наличный".
    static QString paymentLabel(const QJsonValue &method);
    // The history card of a sales row.
    static RecordCard historyCard(const QJsonObject &row);
    // The point an opening from the desk starts with: the shift entry's
    // point, else the profile's selected point, each only when it is one of
    // the accessible points; else the only accessible point; else none.
    static std::optional<QString> defaultPointId(const std::optional<QJsonObject> &shift,
                                                 const std::optional<QString> &selected,
                                                 const QList<QJsonObject> &accessible);

private:
    void render();
    void renderShiftLine();
    void renderReceipt();
    void renderHistory();
    void renderTabs();
    void applyCatalogFilter();
    void removeLine(const CartLine &line);
    void notice(const QString &text);
    std::optional<QJsonObject> shiftEntry() const;
    bool locked() const;

    SectionContext ctx;
    QList<CartLine> lines;
    QHash<const QJsonObject *, CartLineTile *> tiles;
    // The lines of the sale being pushed: only they leave the cart after it.
    QSet<const QJsonObject *> paying;
    QString categoryId;
    bool opening = false;
    // A click on a thumbnail opens the picture, not the cart.
    bool pictureOpened = false;

    PlaceholderOrContent *stack;
    QLabel *shiftLine;
    QPushButton *openShiftButton;
    QTabWidget *tabWidget;
    ProductCatalogFilterBar *bar;
    QStackedWidget *catalogResults;
    ProductListView *products;
    QLabel *nothingFound;
    QStackedWidget *receiptPages;
    QLabel *emptyReceipt;
    QScrollArea *receiptScroll;
    QVBoxLayout *receiptRows;
    QLabel *totalLabel;
    QPushButton *payButton;
    QLineEdit *historySearch;
    QStackedWidget *historyPages;
    RecordListView *historyList;
    QLabel *noSales;
    RecordSearch search;
};

} // namespace dorlemix
