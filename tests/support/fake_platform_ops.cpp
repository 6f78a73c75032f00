// The operations the platform applies by its own rules: a sale at the desk,
// the dry-cleaning orders with their payment, the carpet orders, the carpet
// staff and the salary journal. Each leaves the rows as the platform shows
// them at the next pull: server ids, numbers, names, totals, times.
#include "support/fake_platform.h"

#include "core/json_values.h"
#include "support/fake_platform_values.h"

#include <algorithm>

namespace dorlemix::test {

using namespace platform_values;

namespace {

// These names are the module keys under which the rows are stored, and knowsOperation() spells
// them out again in its own list, so a change here has to be made there too.
const QString Sales = QStringLiteral("sales");
const QString Dry = QStringLiteral("crm_dry_cleaning");
const QString Carpet = QStringLiteral("crm_carpet");

// A missing key and an explicit null count alike. An empty string is not absent, so in the update
// operations it overwrites the stored value where a null leaves it alone.
bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

// A ready mark as the client may send it.
bool isTrue(const QJsonValue &value)
{
    // A JSON boolean is taken as it is; anything else goes by its text, compared exactly. So
    // "true" and "1" mark a line ready, while "TRUE" or "yes" do not.
    if (value.isBool())
        return value.toBool();
    const QString text = textForm(value);
    return text == QLatin1String("1") || text == QLatin1String("true");
}

// A whole number from a number or its decimal text; 0 otherwise.
int wholeOf(const QJsonValue &value)
{
    // A number loses its fraction here, so 2.9 becomes 2. The text "2.9" fails to parse as an
    // integer and gives 0.
    if (value.isDouble())
        return int(value.toDouble());
    return textForm(value).trimmed().toInt();
}

// Ids are compared as text, because rows hold them as JSON numbers while operations may carry them
// as strings. The first match wins, and -1 means there is none.
int rowIndex(const QJsonArray &rows, const QString &id)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (textForm(rows.at(i).toObject().value("id")) == id)
            return int(i);
    return -1;
}

// Works as a yes or no test: the code comes back when it is on the list, otherwise an empty
// string. An empty code is unknown too, so a caller that allows it to be left out must fill in a
// default first.
QString dryStatusKnown(const QString &code)
{
    static const QStringList codes{"new", "in_progress", "ready", "delivered", "cancelled"};
    return codes.contains(code) ? code : QString();
}

QString carpetStatusLabel(const QString &code)
{
    // A status without a label here is shown as its bare code.
    static const QHash<QString, QString> labels{
        {"new", QStringLiteral("Новая")},           {"assigned", QStringLiteral("Назначена")},
        {"in_progress", QStringLiteral("В работе")}, {"measured", QStringLiteral("Замерено")},
        {"delivered", QStringLiteral("Доставлена")}, {"cancelled", QStringLiteral("Отменена")},
        {"pickup_done", QStringLiteral("Забрано")},
    };
    return labels.value(code, code);
}

// How a payment of `amount` splits into cash and card by its method, or why
// the platform refuses it.
struct PaymentSplit {
    // The method is kept in upper case, since that is the form stored in the rows.
    QString method;
    double cash = 0;
    double card = 0;
    // Empty when the payment is accepted. Callers must test it before using the parts: after a
    // mismatch, cash and card still hold the amounts the client sent.
    QString error;
};

// Only computes and changes nothing, so callers can refuse a payment before they touch a row. The
// mismatch text is passed in because a sale and an order payment word it differently.
PaymentSplit splitPayment(const QJsonObject &payload, double amount, const QString &partsMismatch)
{
    PaymentSplit split;
    split.method = readString(payload.value("payment_method")).toUpper();
    // A payment without a method is taken as cash.
    if (split.method.isEmpty())
        split.method = QStringLiteral("CASH");
    // With a single method the whole amount goes to one side, and any "payment_cash" or
    // "payment_card" in the payload is ignored.
    if (split.method == QLatin1String("CASH")) {
        split.cash = amount;
    } else if (split.method == QLatin1String("CARD")) {
        split.card = amount;
    } else if (split.method == QLatin1String("MIXED")) {
        split.cash = money(amountOf(payload.value("payment_cash")));
        split.card = money(amountOf(payload.value("payment_card")));
        // The parts must add up to the amount, with a tolerance below one hundredth for
        // floating-point error. For 270, parts of 100 and 170 pass, while 100 and 169.98 are
        // refused. A negative part is refused even if the sum fits, such as 300 and -30.
        if (split.cash < 0 || split.card < 0 || std::abs(split.cash + split.card - amount) > 0.009)
            split.error = partsMismatch;
    } else {
        split.error = QStringLiteral("Неизвестный способ оплаты %1").arg(split.method);
    }
    return split;
}

} // namespace

// The gate for applyKnown(). A type added here also needs its own branch in the method that
// applies it: the last branch there is a plain else, so an unhandled dry-cleaning type would run
// as toggle_item_ready and a carpet order type as pickup_order.
bool FakePlatform::knowsOperation(const QString &module, const QString &type)
{
    static const QSet<QString> known{
        "sales/create_sale",
        "crm_dry_cleaning/create_order",
        "crm_dry_cleaning/update_order",
        "crm_dry_cleaning/update_order_status",
        "crm_dry_cleaning/toggle_item_ready",
        "crm_dry_cleaning/pay_order",
        "crm_carpet/create_order",
        "crm_carpet/assign_crew",
        "crm_carpet/db_edit_order",
        "crm_carpet/cancel_order",
        "crm_carpet/pickup_order",
        "crm_carpet/staff_save",
        "crm_carpet/salary_save_entry",
        "crm_carpet/salary_update_status",
        "crm_carpet/salary_delete_entry",
    };
    return known.contains(module + QLatin1Char('/') + type);
}

FakePlatform::Outcome FakePlatform::applyKnown(const QString &opId, const QString &module, const QString &type,
                                               const QJsonObject &payload, const QString &email)
{
    // The sales module is not split by type, which holds as long as create_sale is its only entry
    // in knowsOperation().
    if (module == Sales)
        return createSale(opId, payload, email);
    if (module == Dry)
        return applyDryCleaning(opId, type, payload, email);
    // Staff and salary operations share the carpet module with the orders but work on other
    // collections, so they are picked out by type before the rest goes to applyCarpet().
    if (type == QLatin1String("staff_save") || type.startsWith(QLatin1String("salary_")))
        return applyCarpetPeople(opId, type, payload);
    return applyCarpet(opId, type, payload);
}

QJsonValue FakePlatform::targetOf(const QJsonObject &payload, const char *key) const
{
    // Going through resolveEntity() lets an operation refer to a row by the local id the client
    // gave it before the server had created it.
    return resolveEntity(payload.value(QLatin1String(key)));
}

QJsonValue FakePlatform::orderTarget(const QJsonObject &payload) const
{
    // Older clients name the order "id".
    return targetOf(payload, absent(payload.value("order_id")) ? "id" : "order_id");
}

QString FakePlatform::refText(const QJsonObject &payload, const char *key) const
{
    // The absence test is made after resolving, so callers can use isEmpty() alone to tell whether
    // a row was named.
    const QJsonValue value = targetOf(payload, key);
    return absent(value) ? QString() : textForm(value);
}

// Both conditions are needed: the type must have been registered with
// answerUnknownLocalAsLocalOnly(), and the target must still read "local:" although targetOf() has
// already tried to resolve it. For other types an unresolved local id ends in the ordinary "not
// found" error.
bool FakePlatform::isLocalOnly(const QString &module, const QString &type, const QJsonValue &target) const
{
    return localOnlyTypes.contains(module + QLatin1Char('/') + type)
        && textForm(target).startsWith(QLatin1String("local:"));
}

QJsonObject FakePlatform::bonusSettings() const
{
    // Without settings this gives an empty object, which callers read as bonuses switched off,
    // with a rate of 1 point to the ruble.
    return moduleValues.value(QStringLiteral("core")).value("bonus_settings").toObject();
}

// Called even when no points move, because the returned name goes into the sale. An empty or
// unknown client gives an empty name and changes nothing. The balance is written at once, so
// callers must finish every check that could refuse the operation first.
QString FakePlatform::moveClientBonus(const QString &clientId, double spent, double accrued)
{
    if (clientId.isEmpty())
        return QString();
    // A reference into the stored data, so the replace() below is enough to save the change. The
    // client object itself is a copy and has to be put back.
    QJsonArray &clients = modules[QStringLiteral("core")][QStringLiteral("clients")];
    const int index = rowIndex(clients, clientId);
    if (index < 0)
        return QString();
    QJsonObject client = clients.at(index).toObject();
    if (spent > 0 || accrued > 0) {
        // The balance may be stored under either key. "bonus_balance" takes precedence, and both
        // are written below so that they stay equal from then on.
        QJsonValue stored = client.value("bonus_balance");
        if (absent(stored))
            stored = client.value("bonus_points");
        // Spending stops at zero and the accrual is added afterwards. A balance of 100 with 30
        // spent and 5 accrued becomes 75; a balance of 20 with the same movement becomes 5, not
        // -5.
        const double balance = money(std::max(0.0, amountOf(stored) - std::max(0.0, spent)) + std::max(0.0, accrued));
        client.insert("bonus_balance", balance);
        client.insert("bonus_points", balance);
        client.insert("updated_at", localTime());
        clients.replace(index, client);
    }
    return readString(client.value("name"));
}

void FakePlatform::stampShift(QJsonObject &sale, const QString &email, const QJsonValue &pointId) const
{
    // The shift is the one the account has open at this moment, not one named by the payload. A
    // sale made without an open shift is still booked, with a null "shift_id".
    const int open = openShiftIndex(email);
    QString point = absent(pointId) ? QString() : textForm(pointId);
    // A point of sale given by the caller wins over the shift's own; the shift only fills in a
    // missing one.
    if (open >= 0) {
        sale.insert("shift_id", shiftList[open].id);
        if (point.isEmpty())
            point = shiftList[open].pointId;
    } else {
        sale.insert("shift_id", QJsonValue::Null);
    }
    sale.insert("point_id", point.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(point));
    sale.insert("point_name", point.isEmpty() ? QJsonValue(QJsonValue::Null) : pointNameOf(point));
    // An account that is not registered yields a default one, so the row gets user id 0 and an
    // empty name instead of an error.
    const Account account = accounts.value(email);
    sale.insert("user_id", account.userId);
    sale.insert("user_name", account.name);
}

// --- the sales desk

FakePlatform::Outcome FakePlatform::createSale(const QString &opId, const QJsonObject &payload, const QString &email)
{
    Outcome out;
    QJsonArray &sales = modules[Sales][QStringLiteral("orders")];

    // The same sale sent again under another operation is booked once.
    const QString syncId = readString(payload.value("offline_sync_id"));
    // A match answers with the id of the sale already booked and ties the new operation id to it,
    // so later references through either operation lead to the same row. Returning here also keeps
    // the client's points from moving twice. Sales without an "offline_sync_id" are never matched.
    if (!syncId.isEmpty()) {
        for (const QJsonValue &value : std::as_const(sales)) {
            const QJsonObject existing = value.toObject();
            if (readString(existing.value("offline_sync_id")) == syncId) {
                out.ok = true;
                out.entityId = existing.value("id");
                createdIds.insert(opId, textForm(existing.value("id")));
                return out;
            }
        }
    }

    QJsonArray items;
    double subtotal = 0;
    for (const QJsonValue &entry : readArray(payload.value("items"))) {
        // One bad line refuses the whole sale; nothing has been stored at this point.
        if (!entry.isObject()) {
            out.error = QStringLiteral("Неверная позиция чека");
            return out;
        }
        QJsonObject line = entry.toObject();
        const double quantity = amountOf(line.value("quantity"));
        const double price = amountOf(line.value("price"));
        const double discount = amountOf(line.value("line_discount_percent"));
        if (quantity <= 0 || price < 0) {
            out.error = QStringLiteral("Неверное количество или цена в чеке");
            return out;
        }
        // The discount is held between 0 and 100 percent, so a line can be neither negative nor
        // dearer than its full price. Quantity 2 at 150 with 10 percent off gives 2 * 150 * 90 /
        // 100 = 270. The client's own "total" for the line is overwritten.
        const double lineTotal = money(quantity * price * (100 - std::clamp(discount, 0.0, 100.0)) / 100);
        line.insert("total", lineTotal);
        subtotal += lineTotal;
        items.append(line);
    }
    subtotal = money(subtotal);
    // The discount cannot exceed the receipt: 500 asked on a subtotal of 270 becomes 270 and the
    // total is 0. std::clamp needs its upper bound to be no less than the lower one, which holds
    // because the line checks above keep the subtotal from going negative.
    const double bonusDiscount = money(std::clamp(amountOf(payload.value("bonus_discount_rub")), 0.0, subtotal));
    const double total = money(subtotal - bonusDiscount);

    // The split is checked against the total after the bonus discount, so the parts of a mixed
    // payment must not include the rubles covered by points.
    const PaymentSplit split = splitPayment(payload, total, QStringLiteral("Сумма частей оплаты не равна сумме чека"));
    if (!split.error.isEmpty()) {
        out.error = split.error;
        return out;
    }
    const QString method = split.method;
    const double cash = split.cash;
    const double card = split.card;

    const QJsonObject settings = bonusSettings();
    const bool bonusOn = settings.value("enabled").toBool();
    const QString clientId = absent(payload.value("client_id")) ? QString() : textForm(payload.value("client_id"));
    // The value of one point in rubles. A missing, zero or negative setting falls back to 1, which
    // also keeps the division below from dividing by zero.
    double rate = amountOf(settings.value("points_to_ruble"));
    if (!(rate > 0))
        rate = 1;
    // The client sends the discount in rubles and the points are derived from it: 100 rubles at 2
    // rubles a point take 50 points.
    const double spent = bonusDiscount > 0 ? money(bonusDiscount / rate) : 0;
    // Points are earned on what is actually paid, after the discount: a total of 200 at 5 percent
    // earns 10. This needs both the programme enabled and a client on the sale.
    const double accrued = bonusOn && !clientId.isEmpty() ? money(total * amountOf(settings.value("percent")) / 100) : 0;
    // The first change to stored data. All refusals lie above it, so a rejected sale leaves the
    // balance as it was.
    const QString clientName = moveClientBonus(clientId, spent, accrued);

    // JSON numbers are doubles, so the row holds the id as one, while createdIds keeps it as text.
    // The row number is drawn only after the checks, so a refused sale uses none up.
    const qint64 id = nextRowId++;
    const QString now = localTime();
    QJsonObject sale{{"id", double(id)},
                     {"offline_sync_id", syncId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(syncId)},
                     {"total", total},
                     {"subtotal", subtotal},
                     {"bonus_discount", bonusDiscount},
                     {"bonus_spent", spent},
                     {"bonus_accrued", accrued},
                     {"payment_method", method},
                     {"payment_cash", cash},
                     {"payment_card", card},
                     {"client_id", clientId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(clientId)},
                     {"client_name", clientName},
                     {"items", items},
                     {"source", "pos"},
                     {"created_at", now},
                     {"updated_at", now},
                     {"created_by_op", opId}};
    // Adds the shift, point and seller before the row is stored. The sale must be stamped before
    // prepend(), which stores a copy.
    stampShift(sale, email, payload.value("point_id"));
    sales.prepend(sale);
    createdIds.insert(opId, QString::number(id));
    out.ok = true;
    out.entityId = double(id);
    return out;
}

// --- dry cleaning

FakePlatform::Outcome FakePlatform::applyDryCleaning(const QString &opId, const QString &type,
                                                     const QJsonObject &payload, const QString &email)
{
    Outcome out;
    QJsonArray &orders = modules[Dry][QStringLiteral("orders")];
    // Read once so that "created_at" and "updated_at" of a new order are the same.
    const QString now = localTime();

    // Lines the platform has not seen get ids of their own; ready marks read 1 or 0.
    const auto serverLines = [this](const QJsonArray &given, QString *error) {
        // Shared by creation and editing. A failure is reported through the error text and not by
        // the result, because an empty list is also what a valid order without lines gives.
        QJsonArray lines;
        for (const QJsonValue &entry : given) {
            if (!entry.isObject()) {
                *error = QStringLiteral("Неверная позиция заказа");
                return QJsonArray();
            }
            QJsonObject line = entry.toObject();
            // Lines that already have an id keep it, so an edit does not break later
            // toggle_item_ready operations that name them.
            if (readString(line.value("id")).isEmpty())
                line.insert("id", double(nextLineId++));
            line.insert("is_ready", isTrue(line.value("is_ready")) ? 1 : 0);
            lines.append(line);
        }
        return lines;
    };

    if (type == QLatin1String("create_order")) {
        QString error;
        const QJsonArray lines = serverLines(readArray(payload.value("items")), &error);
        if (!error.isEmpty()) {
            out.error = error;
            return out;
        }
        // The next number is one above the highest in the list, not the row count: with 3 and 7
        // present the new order gets 8. An empty list starts at 1.
        int seq = 0;
        for (const QJsonValue &value : std::as_const(orders))
            seq = std::max(seq, wholeOf(value.toObject().value("seq")));
        ++seq;
        QString status = readString(payload.value("status"));
        if (status.isEmpty())
            status = QStringLiteral("new");
        if (dryStatusKnown(status).isEmpty()) {
            out.error = QStringLiteral("Неизвестный статус %1").arg(status);
            return out;
        }
        // The order starts as a copy of the payload, so fields this code does not know reach the
        // row unchanged. The server's own fields are inserted afterwards and must stay after the
        // copy, otherwise the client could set its own id, number or times.
        QJsonObject order = payload;
        const qint64 id = nextRowId++;
        const QString clientId = absent(payload.value("client_id")) ? QString() : textForm(payload.value("client_id"));
        // A blank name is filled from the client's row when the order names a known client; a name
        // the client typed is kept.
        if (readString(order.value("customer_name")).trimmed().isEmpty() && !clientId.isEmpty())
            if (const auto client = row(QStringLiteral("core"), QStringLiteral("clients"), clientId))
                order.insert("customer_name", client->value("name"));
        order.insert("id", double(id));
        order.insert("seq", seq);
        // The number is padded to at least two digits: 8 gives Х08, while 120 gives Х120.
        order.insert("display_no", QStringLiteral("Х%1").arg(seq, 2, 10, QLatin1Char('0')));
        order.insert("status", status);
        order.insert("items", lines);
        if (absent(order.value("total_amount")))
            order.insert("total_amount", 0);
        // payDryOrder() takes a non-empty "paid_at" as already paid, so a new order is set to
        // unpaid here whatever the payload said.
        order.insert("paid_at", QJsonValue::Null);
        order.insert("created_by_user_name", accounts.value(email).name);
        order.insert("created_at", now);
        order.insert("updated_at", now);
        order.insert("created_by_op", opId);
        orders.prepend(order);
        createdIds.insert(opId, QString::number(id));
        out.ok = true;
        out.entityId = double(id);
        return out;
    }

    if (type == QLatin1String("pay_order"))
        return payDryOrder(payload, email);

    const QJsonValue target = orderTarget(payload);
    // The remaining types all act on an existing order. The test for an absent target stands
    // beside the index because a missing id would otherwise match a row that itself has no id.
    const int index = rowIndex(orders, textForm(target));
    if (absent(target) || index < 0) {
        out.error = QStringLiteral("Заказ %1 не найден").arg(textForm(orderTarget(payload)));
        return out;
    }
    // From here on the changes go into a copy, which is stored only by the replace() at the end. A
    // branch that returns an error halfway therefore leaves the stored order untouched, even if
    // some fields were already set.
    QJsonObject order = orders.at(index).toObject();
    if (type == QLatin1String("update_order")) {
        // A partial update: only fields present and not null are taken over, and the others keep
        // their value.
        for (const char *key : {"customer_name", "phone", "items_text", "total_amount", "client_id"})
            if (!absent(payload.value(QLatin1String(key))))
                order.insert(QLatin1String(key), payload.value(QLatin1String(key)));
        const QJsonValue status = payload.value("status");
        if (!absent(status)) {
            if (dryStatusKnown(textForm(status)).isEmpty()) {
                out.error = QStringLiteral("Неизвестный статус %1").arg(textForm(status));
                return out;
            }
            order.insert("status", status);
        }
        // A given list replaces the old lines as a whole, so an empty array removes them all.
        // Without an array the lines stay.
        if (payload.value("items").isArray()) {
            QString error;
            const QJsonArray lines = serverLines(payload.value("items").toArray(), &error);
            if (!error.isEmpty()) {
                out.error = error;
                return out;
            }
            order.insert("items", lines);
        }
        order.insert("updated_at", now);
    } else if (type == QLatin1String("update_order_status")) {
        const QString status = readString(payload.value("status"));
        if (dryStatusKnown(status).isEmpty()) {
            out.error = QStringLiteral("Неизвестный статус %1").arg(status);
            return out;
        }
        order.insert("status", status);
        order.insert("updated_at", now);
    } else { // toggle_item_ready
        const QString itemId = textForm(payload.value("item_id"));
        // Qt's JSON arrays and objects are values, so the changed line has to be put back into the
        // lines, the lines into the order and the order into the list.
        QJsonArray lines = order.value("items").toArray();
        const int line = rowIndex(lines, itemId);
        if (itemId.isEmpty() || line < 0) {
            out.error = QStringLiteral("Позиция %1 не найдена в заказе").arg(itemId);
            return out;
        }
        QJsonObject changed = lines.at(line).toObject();
        changed.insert("is_ready", isTrue(payload.value("is_ready")) ? 1 : 0);
        lines.replace(line, changed);
        order.insert("items", lines);
        order.insert("updated_at", now);
    }
    orders.replace(index, order);
    out.ok = true;
    out.entityId = order.value("id");
    return out;
}

FakePlatform::Outcome FakePlatform::payDryOrder(const QJsonObject &payload, const QString &email)
{
    Outcome out;
    QJsonArray &orders = modules[Dry][QStringLiteral("orders")];
    const QJsonValue target = orderTarget(payload);
    const int index = rowIndex(orders, textForm(target));
    if (absent(target) || index < 0) {
        out.error = QStringLiteral("Заказ %1 не найден").arg(textForm(orderTarget(payload)));
        return out;
    }
    QJsonObject order = orders.at(index).toObject();
    // Guards against paying twice under different operation ids, which would take the points and
    // book a sale again.
    if (!readString(order.value("paid_at")).isEmpty()) {
        out.error = QStringLiteral("Заказ %1 уже оплачен").arg(readString(order.value("display_no")));
        return out;
    }

    const QJsonObject settings = bonusSettings();
    double rate = amountOf(settings.value("points_to_ruble"));
    if (!(rate > 0))
        rate = 1;
    QString clientId = absent(payload.value("client_id")) ? QString() : textForm(payload.value("client_id"));
    // The payload's client goes first, then the one already on the order. Without either, no
    // points are spent or earned.
    if (clientId.isEmpty() && !absent(order.value("client_id")))
        clientId = textForm(order.value("client_id"));
    double spent = std::max(0.0, amountOf(payload.value("bonus_points_spend")));
    if (clientId.isEmpty())
        spent = 0;
    const double total = amountOf(order.value("total_amount"));
    // Here the client sends points, and the rubles are derived from them, the reverse of
    // createSale(). An order of 1000 with 50 points at 2 rubles leaves 900 to pay, which earns 45
    // points at 5 percent. The amount does not fall below zero.
    const double amount = money(std::max(0.0, total - spent * rate));
    const double accrued =
        settings.value("enabled").toBool() && !clientId.isEmpty() ? money(amount * amountOf(settings.value("percent")) / 100) : 0;

    const PaymentSplit split = splitPayment(payload, amount, QStringLiteral("Сумма частей оплаты не равна сумме к оплате"));
    // The last refusal; the balance, the order and the sales list change only after it.
    if (!split.error.isEmpty()) {
        out.error = split.error;
        return out;
    }
    const QString method = split.method;
    const double cash = split.cash;
    const double card = split.card;

    // The name is kept as a fallback for an order that has no customer name of its own.
    const QString clientName = moveClientBonus(clientId, spent, accrued);
    const QString now = localTime();
    order.insert("paid_at", now);
    order.insert("payment_mode", "prepayment");
    order.insert("payment_method", method);
    order.insert("payment_cash", cash);
    order.insert("payment_card", card);
    order.insert("bonus_points_spend", spent);
    order.insert("bonus_accrued", accrued);
    order.insert("amount_paid", amount);
    if (!clientId.isEmpty())
        order.insert("client_id", clientId);
    order.insert("updated_at", now);
    orders.replace(index, order);

    // The payment also appears in the sales journal, so the order's lines are rewritten in the
    // form of sale lines. A line without a quantity counts as 1, and one without a price as 0.
    QJsonArray saleItems;
    for (const QJsonValue &entry : order.value("items").toArray()) {
        const QJsonObject line = entry.toObject();
        QString name = readString(line.value("item_name"));
        if (name.isEmpty())
            name = readString(line.value("product_name"));
        saleItems.append(QJsonObject{{"product_name", name},
                                     {"quantity", absent(line.value("quantity")) ? QJsonValue(1) : line.value("quantity")},
                                     {"price", absent(line.value("price")) ? QJsonValue(0) : line.value("price")}});
    }
    QString customer = readString(order.value("customer_name"));
    if (customer.isEmpty())
        customer = clientName;
    const qint64 id = nextRowId++;
    // The total is the amount paid after points. The sale points back to its order through
    // "dry_cleaning_order_id". It has no "created_by_op" and gets no entry in createdIds, because
    // the operation is answered with the order's id.
    QJsonObject sale{{"id", double(id)},
                     {"total", amount},
                     {"payment_method", method},
                     {"payment_cash", cash},
                     {"payment_card", card},
                     {"client_id", clientId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(clientId)},
                     {"client_name", customer},
                     {"items", saleItems},
                     {"dry_cleaning_order_id", order.value("id")},
                     {"source", "dry_cleaning"},
                     {"note", QStringLiteral("Химчистка ") + readString(order.value("display_no"))},
                     {"created_at", now},
                     {"updated_at", now}};
    // No point of sale is passed, so the row takes it from the account's open shift, or has none
    // if no shift is open.
    stampShift(sale, email, QJsonValue());
    modules[Sales][QStringLiteral("orders")].prepend(sale);

    out.ok = true;
    out.entityId = order.value("id");
    return out;
}

// --- carpet orders

FakePlatform::Outcome FakePlatform::applyCarpet(const QString &opId, const QString &type, const QJsonObject &payload)
{
    Outcome out;
    // An order lives in up to two lists: the active one holds work still to be done, the database
    // one keeps the order after it is closed. Both are references into the stored data, and each
    // branch below must leave them in step.
    QJsonArray &active = modules[Carpet][QStringLiteral("orders")];
    QJsonArray &database = modules[Carpet][QStringLiteral("database_orders")];
    const QString now = localTime();
    const auto staffName = [this](const QString &staffId) {
        // No person named and a person not found both give an empty name, so neither makes the
        // operation fail.
        if (staffId.isEmpty())
            return QString();
        const auto person = row(Carpet, QStringLiteral("staff"), staffId);
        return person ? readString(person->value("name")) : QString();
    };
    const auto countDatabase = [this](int step) {
        // The total is adjusted only if it was set up as a module value; it is not introduced
        // here. It has to move with each row added to the database list.
        QJsonObject &values = moduleValues[Carpet];
        if (values.contains("database_orders_total"))
            values.insert("database_orders_total", wholeOf(values.value("database_orders_total")) + step);
    };

    if (type == QLatin1String("create_order")) {
        // Both lists are searched because cancelled and collected orders remain only in the
        // database; looking at active ones alone could hand out a used number again.
        int seq = 0;
        for (const QJsonArray *list : {&active, &database})
            for (const QJsonValue &value : *list)
                seq = std::max(seq, wholeOf(value.toObject().value("seq")));
        ++seq;
        const QString deliveryId = readString(payload.value("delivery_type_id"));
        QString deliveryName;
        if (const auto delivery = row(Carpet, QStringLiteral("delivery_types"), deliveryId))
            deliveryName = readString(delivery->value("name"));
        const qint64 id = nextRowId++;
        // Unlike a dry-cleaning order, this row is built field by field, so keys of the payload
        // that are not named here are dropped.
        QJsonObject order{{"id", double(id)},
                          {"seq", seq},
                          {"display_no", QStringLiteral("Л-%1").arg(seq, 3, 10, QLatin1Char('0'))},
                          {"status", "new"},
                          {"status_label", carpetStatusLabel("new")}};
        for (const char *key : {"customer_name", "phone", "phone2", "city", "district", "street", "pickup_notes"})
            order.insert(QLatin1String(key), readString(payload.value(QLatin1String(key))));
        order.insert("delivery_type_id", deliveryId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(deliveryId));
        order.insert("dtype_name", deliveryName);
        const int planned = wholeOf(payload.value("carpet_count_planned"));
        // A missing, unreadable or non-positive plan counts as one carpet.
        order.insert("carpet_count_planned", planned > 0 ? planned : 1);
        order.insert("created_at", now);
        order.insert("updated_at", now);
        order.insert("created_by_op", opId);
        active.prepend(order);
        database.prepend(order);
        countDatabase(1);
        createdIds.insert(opId, QString::number(id));
        out.ok = true;
        out.entityId = double(id);
        return out;
    }

    const QJsonValue target = orderTarget(payload);
    // Must come before the search below, which would refuse the same operation as "not found". It
    // succeeds without touching a row.
    if (isLocalOnly(Carpet, type, target)) {
        out.ok = true;
        out.entityId = target;
        out.localOnly = true;
        return out;
    }
    const QString id = textForm(target);
    const int inActive = rowIndex(active, id);
    const int inDatabase = rowIndex(database, id);
    if (absent(target) || (inActive < 0 && inDatabase < 0)) {
        out.error = QStringLiteral("Заявка %1 не найдена").arg(textForm(orderTarget(payload)));
        return out;
    }
    // The database row is the base and the active row is laid over it. Where both have a key the
    // active value wins, while keys found only in the database row survive. The merged row is
    // later written to both lists.
    QJsonObject order = (inDatabase >= 0 ? database : active).at(inDatabase >= 0 ? inDatabase : inActive).toObject();
    if (inActive >= 0) { // the active row may be the newer one
        const QJsonObject newer = active.at(inActive).toObject();
        for (auto it = newer.begin(); it != newer.end(); ++it)
            order.insert(it.key(), it.value());
    }
    const QString status = readString(order.value("status"));
    bool leavesActive = false;

    if (type == QLatin1String("assign_crew")) {
        if (status == QLatin1String("cancelled") || status == QLatin1String("pickup_done")) {
            out.error = QStringLiteral("Заявка %1 уже закрыта").arg(readString(order.value("display_no")));
            return out;
        }
        const QString driver = refText(payload, "driver_staff_id");
        const QString partner = refText(payload, "partner_staff_id");
        order.insert("driver_staff_id", driver.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(driver));
        order.insert("partner_staff_id", partner.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(partner));
        order.insert("driver_staff_name", staffName(driver));
        order.insert("partner_staff_name", staffName(partner));
        // The driver alone decides the status: removing the driver puts the order back to "new",
        // even if a partner is still named.
        const QString next = driver.isEmpty() ? QStringLiteral("new") : QStringLiteral("assigned");
        order.insert("status", next);
        order.insert("status_label", carpetStatusLabel(next));
    } else if (type == QLatin1String("db_edit_order")) {
        for (const char *key : {"customer_name", "district", "street", "city", "phone", "phone2", "pickup_notes"})
            if (!absent(payload.value(QLatin1String(key))))
                order.insert(QLatin1String(key), payload.value(QLatin1String(key)));
        // The type's id and its displayed name change together. An id with no matching row leaves
        // the name empty.
        if (!absent(payload.value("delivery_type_id"))) {
            const QString deliveryId = readString(payload.value("delivery_type_id"));
            order.insert("delivery_type_id", deliveryId);
            const auto delivery = row(Carpet, QStringLiteral("delivery_types"), deliveryId);
            order.insert("dtype_name", delivery ? delivery->value("name") : QJsonValue(QString()));
        }
        // A new number changes only what is displayed. "seq" stays, so numbering goes on as
        // before: after an order with seq 12 is renamed to 500, the next one is still 13 if 12 was
        // the highest.
        const QString number = absent(payload.value("order_no")) ? QString() : textForm(payload.value("order_no")).trimmed();
        if (!number.isEmpty()) {
            order.insert("display_no", number);
            order.insert("external_no", number);
        }
    } else if (type == QLatin1String("cancel_order")) {
        // A collected order can no longer be cancelled, and the pickup branch below refuses a
        // cancelled one, so the two final states exclude each other.
        if (status == QLatin1String("pickup_done")) {
            out.error = QStringLiteral("Заявка %1 уже забрана").arg(readString(order.value("display_no")));
            return out;
        }
        order.insert("status", "cancelled");
        order.insert("status_label", carpetStatusLabel("cancelled"));
        order.insert("cancel_reason", readString(payload.value("cancel_reason")));
        order.insert("cancelled_at", now);
        leavesActive = true;
    } else { // pickup_order
        if (status == QLatin1String("cancelled")) {
            out.error = QStringLiteral("Заявка %1 отменена").arg(readString(order.value("display_no")));
            return out;
        }
        const int carpets = wholeOf(payload.value("pickup_carpet_count"));
        QJsonValue clothingValue = payload.value("clothing_count");
        // The count may come under either name; "clothing_count" is used first, and a zero there
        // counts as given.
        if (absent(clothingValue))
            clothingValue = payload.value("pickup_clothing_count");
        const QString driver = refText(payload, "driver_staff_id");
        const QString partner = refText(payload, "partner_staff_id");
        order.insert("pickup_carpet_count", carpets);
        order.insert("carpet_count", carpets);
        order.insert("clothing_count", wholeOf(clothingValue));
        order.insert("driver_staff_id", driver.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(driver));
        order.insert("partner_staff_id", partner.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(partner));
        order.insert("driver_staff_name", staffName(driver));
        order.insert("partner_staff_name", staffName(partner));
        order.insert("status", "pickup_done");
        order.insert("status_label", carpetStatusLabel("pickup_done"));
        order.insert("pickup_at", now);
        leavesActive = true;
    }
    order.insert("updated_at", now);

    // The index found at the start is still valid because nothing has changed the list since. A
    // cancelled or collected order leaves the active list here but stays in the database.
    if (inActive >= 0) {
        if (leavesActive)
            active.removeAt(inActive);
        else
            active.replace(inActive, order);
    }
    if (inDatabase >= 0) {
        database.replace(inDatabase, order);
    } else {
        // An order that stood only in the active list is added to the database now, so that it is
        // not lost when it leaves the active one. The total grows with it.
        database.prepend(order);
        countDatabase(1);
    }
    out.ok = true;
    out.entityId = order.value("id");
    return out;
}

// --- carpet staff and salaries

FakePlatform::Outcome FakePlatform::applyCarpetPeople(const QString &opId, const QString &type,
                                                      const QJsonObject &payload)
{
    Outcome out;
    if (type == QLatin1String("staff_save")) {
        QJsonArray &staff = modules[Carpet][QStringLiteral("staff")];
        // An empty id means a new person. Otherwise the row must exist, and an unknown id is
        // refused instead of being created.
        const QString staffId = refText(payload, "staff_id");
        const QString login = readString(payload.value("login")).trimmed();
        const QString name = readString(payload.value("name")).trimmed();
        const QString roleId = readString(payload.value("role_id"));
        for (const QJsonValue &value : std::as_const(staff)) {
            const QJsonObject other = value.toObject();
            // Logins are unique regardless of case, so "Anna" clashes with "anna". A person's own
            // row is skipped so that saving without changing the login works, and people without a
            // login never clash.
            if (!login.isEmpty() && readString(other.value("login")).compare(login, Qt::CaseInsensitive) == 0
                && textForm(other.value("id")) != staffId) {
                out.error = QStringLiteral("Логин %1 уже занят").arg(login);
                return out;
            }
        }
        // An unknown role does not refuse the save: the id that was sent is kept, and the role's
        // name and slug are derived from an empty object.
        const QJsonObject role = row(Carpet, QStringLiteral("roles"), roleId).value_or(QJsonObject{});
        QJsonObject person;
        int index = -1;
        if (!staffId.isEmpty()) {
            index = rowIndex(staff, staffId);
            if (index < 0) {
                out.error = QStringLiteral("Сотрудник %1 не найден").arg(staffId);
                return out;
            }
            person = staff.at(index).toObject();
        } else {
            const qint64 id = nextRowId++;
            person = QJsonObject{{"id", double(id)}, {"active", 1}, {"created_by_op", opId}};
            createdIds.insert(opId, QString::number(id));
        }
        // These fields are written without a test for absence, unlike in db_edit_order, so a save
        // has to carry the complete form and not just the changed parts.
        person.insert("login", login);
        person.insert("name", name);
        person.insert("role_id", role.contains("id") ? role.value("id")
                                 : roleId.isEmpty()  ? QJsonValue(QJsonValue::Null)
                                                     : QJsonValue(roleId));
        person.insert("role_name", readString(role.value("name")));
        person.insert("role_slug", readString(role.value("slug")));
        // The password sets the account's sign-in on the platform; it is
        // never part of a row the client pulls.
        if (index >= 0)
            staff.replace(index, person);
        else
            staff.append(person);
        out.ok = true;
        out.entityId = person.value("id");
        return out;
    }

    QJsonArray &entries = modules[Carpet][QStringLiteral("salary_entries")];
    const QString entryId = refText(payload, "id");
    // For a save, -1 with an empty id means a new entry; -1 with an id means the entry is gone.
    // The other salary operations refuse both cases.
    const int index = entryId.isEmpty() ? -1 : rowIndex(entries, entryId);

    if (type == QLatin1String("salary_save_entry")) {
        if (!entryId.isEmpty() && index < 0) {
            out.error = QStringLiteral("Запись %1 не найдена").arg(entryId);
            return out;
        }
        const QString staffId = refText(payload, "staff_id");
        // The staff row is needed because its name and login are copied into the entry. The copy
        // is taken at saving time, so a later rename does not reach old entries until they are
        // saved again.
        const auto person = row(Carpet, QStringLiteral("staff"), staffId);
        if (!person) {
            out.error = QStringLiteral("Сотрудник %1 не найден").arg(staffId);
            return out;
        }
        QString kind = readString(payload.value("entry_type"));
        if (kind.isEmpty())
            kind = QStringLiteral("bonus");
        static const QHash<QString, QString> labels{{"bonus", QStringLiteral("Бонус")},
                                                    {"penalty", QStringLiteral("Штраф")},
                                                    {"expense", QStringLiteral("Расход")}};
        // The sign sent by the client is dropped, and the kind of entry decides it below. A
        // penalty of 500 or of -500 is stored as -500, and a bonus as 500 either way.
        const double amount = std::abs(money(amountOf(payload.value("amount"))));
        const auto optionalAmount = [](const QJsonValue &value) {
            // Keeps "not given" apart from zero: an absent or blank value is stored as null, and
            // "0" as a number.
            return absent(value) || textForm(value).trimmed().isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                        : QJsonValue(amountOf(value));
        };
        // An edit starts from the stored entry, so its id and "created_by_op" stay those of the
        // operation that created it.
        QJsonObject entry = index >= 0 ? entries.at(index).toObject() : QJsonObject{};
        if (index < 0) {
            const qint64 id = nextRowId++;
            entry.insert("id", double(id));
            entry.insert("created_by_op", opId);
            createdIds.insert(opId, QString::number(id));
        }
        QString date = readString(payload.value("date"));
        // The local time begins with "yyyy-MM-dd", so its first ten characters are today's date in
        // the platform's time zone.
        if (date.isEmpty())
            date = localTime().left(10);
        entry.insert("date", date);
        entry.insert("staff_id", person->value("id"));
        entry.insert("emp_name", person->value("name"));
        entry.insert("emp_login", person->value("login"));
        entry.insert("entry_type", kind);
        entry.insert("entry_type_label", labels.value(kind, QStringLiteral("Запись")));
        // Only a bonus is positive. A kind without a label is accepted, shown as a plain entry,
        // and counted as a deduction.
        entry.insert("amount", kind == QLatin1String("bonus") ? amount : -amount);
        entry.insert("sqm", optionalAmount(payload.value("sqm")));
        entry.insert("rate_per_sqm", optionalAmount(payload.value("rate_per_sqm")));
        entry.insert("comment", readString(payload.value("comment")));
        // Saving also resets an approved entry to "new", so edited figures need approval again.
        entry.insert("status", "new");
        entry.insert("status_label", QStringLiteral("новый"));
        entry.insert("updated_at", localTime());
        if (index >= 0)
            entries.replace(index, entry);
        else
            entries.prepend(entry);
        out.ok = true;
        out.entityId = entry.value("id");
        return out;
    }

    if (index < 0) {
        out.error = QStringLiteral("Запись %1 не найдена").arg(entryId);
        return out;
    }
    // Read before the branches, because after removeAt() the index would point to the next entry
    // or past the end.
    out.entityId = entries.at(index).toObject().value("id");
    if (type == QLatin1String("salary_delete_entry")) {
        entries.removeAt(index);
    } else { // salary_update_status
        const QString status = readString(payload.value("status"));
        // Only these two states can be set. The check comes before the entry is copied and
        // replaced, so a refused status leaves the row and its "updated_at" alone.
        if (status != QLatin1String("new") && status != QLatin1String("approved")) {
            out.error = QStringLiteral("Неизвестный статус %1").arg(status);
            return out;
        }
        QJsonObject entry = entries.at(index).toObject();
        entry.insert("status", status);
        entry.insert("status_label", status == QLatin1String("approved") ? QStringLiteral("проведено")
                                                                          : QStringLiteral("новый"));
        entry.insert("updated_at", localTime());
        entries.replace(index, entry);
    }
    out.ok = true;
    return out;
}

} // namespace dorlemix::test
