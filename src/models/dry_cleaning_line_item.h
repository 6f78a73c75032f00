#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace dorlemix {

// An order map whose "items" is not a list, or holds an entry that is not a
// map: the order's lines cannot be read.
class OrderItemsFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One line of a dry-cleaning order. Orders carry their lines twice: as maps
// under "items" and as plain text under "items_text"; the text is the source
// when an order has no usable line maps.
struct DryCleaningLineItem {
    std::optional<QString> id;        // none until the server stored the line
    std::optional<QString> productId;
    QString categoryId;
    QString itemName;
    double quantity = 1;
    double lineDiscountPercent = 0;
    double price = 0;                 // roubles per unit
    double bonusPointsUsed = 0;       // points, not roubles
    bool isReady = false;
    QString notes;
    bool fromPickup = false;          // read only, never written back

    // Blank name and nothing positive in quantity, price, discount or points.
    // A new blank line (quantity 1) is therefore not empty.
    bool isEmpty() const;

    // Numbers are read leniently (a number or its text); a missing or
    // unreadable one takes the value of a new blank line.
    static DryCleaningLineItem fromMap(const QJsonObject &map);

    // Lines that are not empty, plus pickup lines even when empty. Throws
    // OrderItemsFormatError for an entry that is not a map.
    static QList<DryCleaningLineItem> fromOrderMaps(const QJsonArray &maps);

    // The order's "items", else the lines parsed from its "items_text".
    // Throws OrderItemsFormatError when "items" is neither a list nor absent.
    static QList<DryCleaningLineItem> initialForOrder(const QJsonObject &order);

    // Entries separated by runs of ";" and line breaks; "Name x2",
    // "Name × 1,5" or "Name х3" give a quantity, anything else quantity 1.
    static QList<DryCleaningLineItem> fromItemsText(const QString &text);

    // The line as an entry of an order's "items".
    QJsonObject toPayload() const;

    // "Пальто x2; Шуба; Брюки x1.5": what fromItemsText reads back.
    static QString buildItemsText(const QList<DryCleaningLineItem> &lines);

    // Sum of the named lines' totals, to two decimals. Bonus points count
    // only when includeBonus is set.
    static double orderTotal(const QList<DryCleaningLineItem> &lines, bool includeBonus, const QJsonObject &bonusSettings);
};

// The order came from a carpet pickup.
bool isCarpetPickupOrder(const QJsonObject &order);

// A pickup order that staff have already itemised (priced, linked to a
// product, or listing more than one item). Throws OrderItemsFormatError when
// "items" is neither a list nor absent.
bool orderPickupStaffFilled(const QJsonObject &order);

} // namespace dorlemix
