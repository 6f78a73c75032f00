/*
 * Tests the table in which the lines of an order are typed, from its text and price helpers to the
 * whole editor. The editor keeps a list of lines, matches names to a catalogue, reads numbers from
 * its fields as they are typed and tidies them when submitted or left. Changes reach the owner
 * through a deferred callback, which the fixture records in heard, so tests call settle before
 * looking there. The getters show the current state without that wait. A blank row is kept at the
 * end for the next line.
 */
#include "widget_fixture.h"

#include "payment_test_printers.h"
#include "support/sync_wait.h"
#include "widgets/order_line_items_editor.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The entries differ in shape on purpose: an id given as a number or as text, a sell price, only a
// plain price, a sell price of 0 beside a price of 150, and no price at all. The number 11 has to
// come back as the text "11".
QJsonArray catalogue()
{
    return QJsonArray{
        QJsonObject{{"id", 11}, {"name", "Пальто"}, {"category_id", "coats"}, {"sell_price", 500}},
        QJsonObject{{"id", "12"}, {"name", "Пальто детское"}, {"category_id", "coats"}, {"price", 300}},
        QJsonObject{{"id", "13"}, {"name", "Шуба"}, {"category_id", "fur"}, {"sell_price", 0}, {"price", 150}},
        QJsonObject{{"id", "14"}, {"name", "Брюки"}, {"category_id", "pants"}, {"price", 150}},
        QJsonObject{{"id", "15"}, {"name", "Куртка"}, {"category_id", "coats"}},
    };
}

// Builds a line with only the fields a test cares about. Without a product id the line counts as
// unbound, and without a price it stands at 0.
DryCleaningLineItem line(const QString &name, double price = 0, std::optional<QString> productId = std::nullopt,
                         double quantity = 1, double discount = 0, const QString &category = QString())
{
    DryCleaningLineItem l;
    l.categoryId = category;
    l.itemName = name;
    l.price = price;
    l.productId = std::move(productId);
    l.quantity = quantity;
    l.lineDiscountPercent = discount;
    return l;
}

// One call of the owner's callback. The lines in it leave out the blank row, unlike those from the
// editor's lines().
struct Heard {
    QList<DryCleaningLineItem> lines;
    double total = 0;
};

class EditorTest : public WidgetTest {
protected:
    // Creates the editor without showing the window, so a test can look at its state before the
    // first frame. Calling it again replaces the pointer only, so an earlier editor has to be
    // deleted first. The editor's parent is the window.
    OrderLineItemsEditor *make(QList<DryCleaningLineItem> initial = {}, std::optional<QJsonObject> settings = {},
                               QJsonArray products = catalogue(), bool pickup = false,
                               OrderLineItemsEditor::ToggleReadyCallback toggle = {})
    {
        OrderLineItemsEditor::Config config;
        config.products = std::move(products);
        config.bonusSettings = std::move(settings);
        config.initialLines = std::move(initial);
        config.pickupOrder = pickup;
        // Reports pile up in order, so heard.last() is what the owner knows now, and an empty list
        // means it was told nothing.
        config.onChanged = [this](const QList<DryCleaningLineItem> &lines, double total) {
            heard.append({lines, total});
        };
        config.onToggleReady = std::move(toggle);
        editor = new OrderLineItemsEditor(std::move(config), window.get());
        layout->addWidget(editor);
        layout->addStretch(1);
        return editor;
    }

    void show()
    {
        // Once the window is shown, the short wait lets the first report arrive, so later checks
        // do not mistake it for an answer to an edit.
        showWindow();
        settle();
    }

    // Lets the deferred reports through.
    static void settle() { QTest::qWait(20); }

    // Types into a field and presses Enter.
    static void submit(QLineEdit *field, const QString &text)
    {
        // The old text is selected and erased first, so an empty text really submits an empty
        // field. Return is what sets off the tidying and the limits.
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        typeKeys(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    QList<Heard> heard;
    OrderLineItemsEditor *editor = nullptr;
};

// Keeps blank rows as empty strings, so an expected list can show where the blank row stands.
QStringList names(const QList<DryCleaningLineItem> &lines)
{
    QStringList out;
    for (const auto &l : lines)
        out.append(l.itemName);
    return out;
}

} // namespace

TEST(OrderLineProductPrice, SellPriceWhenPresentEvenZero)
{
    // The presence of the sell price decides, not its value: 0 beside a price of 150 gives 0.
    // Numbers stored as text are read too, and a product with neither field costs 0.
    const std::pair<QJsonObject, double> cases[] = {
        {QJsonObject{{"sell_price", 0}, {"price", 150}}, 0},
        {QJsonObject{{"price", 150}}, 150},
        {QJsonObject{{"sell_price", 99.5}, {"price", 150}}, 99.5},
        {QJsonObject{{"sell_price", "200"}}, 200},
        {QJsonObject{}, 0},
    };
    for (const auto &[product, price] : cases)
        EXPECT_DOUBLE_EQ(orderLineProductPrice(product), price);
}

TEST(OrderLineTexts, QuantityDiscountAndPriceAsTheFieldsShowThem)
{
    // Quantities go down to thousandths and are written without trailing zeros.
    const std::pair<double, const char *> quantities[] = {{1, "1"}, {3, "3"}, {2.5, "2.5"}, {0.001, "0.001"}, {1.25, "1.25"}};
    for (const auto &[v, t] : quantities)
        EXPECT_EQ(OrderLineItemsEditor::quantityText(v), QString::fromUtf8(t)) << v;
    // Discounts have one decimal, with a half going up: 12.25 is exact in binary and becomes 12.3,
    // where rounding to even would give 12.2.
    const std::pair<double, const char *> discounts[] = {{0, "0"}, {15, "15"}, {12.5, "12.5"}, {12.34, "12.3"}, {12.25, "12.3"}};
    for (const auto &[v, t] : discounts)
        EXPECT_EQ(OrderLineItemsEditor::discountText(v), QString::fromUtf8(t)) << v;
    // A price of 0 or less leaves the field empty. Others are whole or have exactly two decimals,
    // so 99.5 is shown as 99.50.
    const std::pair<double, const char *> prices[] = {{0, ""}, {-5, ""}, {500, "500"}, {99.5, "99.50"}, {99.4, "99.40"}, {0.5, "0.50"}, {149.9, "149.90"}, {149.905, "149.91"}};
    for (const auto &[v, t] : prices)
        EXPECT_EQ(OrderLineItemsEditor::priceText(v), QString::fromUtf8(t)) << v;
}

TEST(OrderLineSameness, ComparesIdNameQuantityPriceAndDiscount)
{
    const QList<DryCleaningLineItem> base{line("Пальто", 500, "11", 1, 0)};
    EXPECT_TRUE(OrderLineItemsEditor::sameLines(base, base));
    // Applies one edit to a copy of the base and tells whether the comparison notices it, so each
    // check below varies a single field.
    auto changed = [&](auto edit) {
        QList<DryCleaningLineItem> other = base;
        edit(other[0]);
        return !OrderLineItemsEditor::sameLines(base, other);
    };
    EXPECT_TRUE(changed([](DryCleaningLineItem &l) { l.id = "7"; }));
    EXPECT_TRUE(changed([](DryCleaningLineItem &l) { l.itemName = "Шуба"; }));
    EXPECT_TRUE(changed([](DryCleaningLineItem &l) { l.quantity = 2; }));
    EXPECT_TRUE(changed([](DryCleaningLineItem &l) { l.price = 1; }));
    EXPECT_TRUE(changed([](DryCleaningLineItem &l) { l.lineDiscountPercent = 5; }));
    // Notes are left out of the comparison: lines that differ only there count as the same.
    EXPECT_FALSE(changed([](DryCleaningLineItem &l) { l.notes = "пятно"; }));
    EXPECT_FALSE(OrderLineItemsEditor::sameLines(base, base + base));
}

TEST_F(EditorTest, StartsWithOneBlankRowAndTellsTheOwnerAfterTheFirstFrame)
{
    make();
    EXPECT_TRUE(heard.isEmpty()) << "never while the owner builds";
    EXPECT_EQ(editor->rowCount(), 1);
    show();
    ASSERT_FALSE(heard.isEmpty());
    // The blank row is on screen but is not part of the order, so the first report has no lines.
    EXPECT_TRUE(heard.last().lines.isEmpty());
    EXPECT_EQ(heard.last().total, 0);
    EXPECT_EQ(textOf(window.get(), "orderLinesTitle"), QStringLiteral("Товары и услуги"));
    EXPECT_EQ(textOf(window.get(), "orderLinesTotal"), QStringLiteral("Итого по позициям: 0.00 ₽"));
    EXPECT_FALSE(editor->removeButton(0)->isVisible()) << "one line cannot be removed";
    EXPECT_EQ(editor->nameField(0)->placeholderText(), QStringLiteral("Товар / услуга"));
    screenshot(window.get(), "widgets_order_lines_empty");

    // Blanks only do not make a new row; a name does, at once.
    typeInto(editor->nameField(0), QStringLiteral("  "));
    EXPECT_EQ(editor->rowCount(), 1);
    // These keys follow the two blanks already in the field, hence the leading blanks in the name.
    typeKeys(editor->nameField(0), QStringLiteral("Плед"));
    EXPECT_EQ(editor->rowCount(), 2);
    EXPECT_EQ(editor->nameField(0)->text(), QStringLiteral("  Плед"));
    settle();
    // The report carries the name as typed, blanks included, while the items text trims it.
    EXPECT_EQ(names(heard.last().lines), QStringList{"  Плед"});
    EXPECT_EQ(editor->itemsText(), QStringLiteral("Плед"));

    // "Добавить позицию" only makes sure of the blank last row.
    click(findVisible<QPushButton>(window.get(), "orderLinesAdd"));
    click(findVisible<QPushButton>(window.get(), "orderLinesAdd"));
    EXPECT_EQ(editor->rowCount(), 2);
}

TEST_F(EditorTest, StoredLinesAreMatchedToTheCatalogueOnOpening)
{
    // Four ways a stored line can meet the catalogue: a name that differs only in case, a product
    // whose sell price is 0, a line with its own id and price, and a priced line without an id.
    make({line("пальто"), line("Шуба", 0, std::nullopt), line("Старое имя", 700, "14"), line("Брюки", 120)});
    // Matched already, before the first frame.
    const QList<DryCleaningLineItem> l = editor->lines();
    // The four stored lines and the blank one after them.
    ASSERT_EQ(l.size(), 5);
    EXPECT_EQ(l[0].itemName, QStringLiteral("Пальто"));
    EXPECT_EQ(l[0].productId, QStringLiteral("11"));
    EXPECT_EQ(l[0].categoryId, QStringLiteral("coats"));
    EXPECT_EQ(l[0].price, 500);
    EXPECT_EQ(editor->nameField(0)->text(), QStringLiteral("Пальто"));
    EXPECT_EQ(editor->priceField(0)->text(), QStringLiteral("500"));
    // "sell_price" 0: bound, but the line keeps its own price.
    EXPECT_EQ(l[1].productId, QStringLiteral("13"));
    EXPECT_EQ(l[1].price, 0);
    // A price and a product id: left alone, whatever its name.
    EXPECT_EQ(l[2].itemName, QStringLiteral("Старое имя"));
    EXPECT_EQ(l[2].price, 700);
    // A price but no product id: bound, its own price above the catalogue's.
    EXPECT_EQ(l[3].productId, QStringLiteral("14"));
    EXPECT_EQ(l[3].price, 150);
    EXPECT_TRUE(l[4].itemName.isEmpty());
    show();
    // The second line is bound to a product but has no price, so it adds nothing to the sum.
    EXPECT_DOUBLE_EQ(heard.last().total, 500 + 700 + 150);
}

TEST_F(EditorTest, FieldsReadBackAsShownAndAreTidiedOnlyWhenSubmitted)
{
    make({line("Пальто", 99.5, "11", 1, 12.34)});
    EXPECT_EQ(editor->priceField(0)->text(), QStringLiteral("99.50"));
    EXPECT_EQ(editor->discountField(0)->text(), QStringLiteral("12.3"));
    show();
    // The text in the field is what counts from here on. A price of 99.5 survives as "99.50", but
    // the stored discount of 12.34 was shown as 12.3 and is now exactly that.
    EXPECT_EQ(editor->lines()[0].price, 99.5) << "read back as shown, kopecks kept";
    EXPECT_EQ(editor->lines()[0].lineDiscountPercent, 12.3);

    QLineEdit *qty = editor->quantityField(0);
    qty->setFocus();
    qty->selectAll();
    typeKeys(qty, QStringLiteral("2,5"));
    EXPECT_EQ(qty->text(), QStringLiteral("2,5")) << "never rewritten while typed";
    // The line takes the number with every key that leaves a readable text, with the comma as a
    // point. The text itself waits for Return to be rewritten as 2.5.
    EXPECT_EQ(editor->lines()[0].quantity, 2.5);
    QTest::keyClick(qty, Qt::Key_Return);
    EXPECT_EQ(qty->text(), QStringLiteral("2.5"));

    qty->setFocus();
    qty->selectAll();
    // While typing, 0 is not taken and the line stays at 2.5, since it may be the start of "0,5".
    // Return turns it into the smallest quantity, 0.001.
    typeKeys(qty, QStringLiteral("0"));
    EXPECT_EQ(editor->lines()[0].quantity, 2.5) << "0 is below the floor while typed";
    QTest::keyClick(qty, Qt::Key_Return);
    EXPECT_EQ(qty->text(), QStringLiteral("0.001"));
    EXPECT_EQ(editor->lines()[0].quantity, 0.001);

    // Letters never get in; a lone point does not read and changes nothing.
    submit(qty, QStringLiteral("3"));
    // The x is dropped on entry, which leaves a lone point. Return then puts the line's own 3 back
    // into the field.
    submit(qty, QStringLiteral("x."));
    EXPECT_EQ(qty->text(), QStringLiteral("3"));
    EXPECT_EQ(editor->lines()[0].quantity, 3);

    // Clearing the price: the line keeps its price while the field is empty,
    // and drops to 0 when the field is left.
    QLineEdit *price = editor->priceField(0);
    price->setFocus();
    price->selectAll();
    QTest::keyClick(price, Qt::Key_Backspace);
    EXPECT_EQ(editor->lines()[0].price, 99.5);
    // Moving the focus to another field counts as leaving the price, the same as submitting it.
    editor->nameField(0)->setFocus();
    EXPECT_EQ(editor->lines()[0].price, 0);
    EXPECT_EQ(price->text(), QString());
    submit(price, QStringLiteral("250,4"));
    EXPECT_EQ(price->text(), QStringLiteral("250.40"));
    settle();
    // 3 x 250.4 = 751.2, less 12.3 percent is 658.8024, rounded to 658.80. The sum is rounded to
    // kopecks once, after the discount.
    EXPECT_DOUBLE_EQ(heard.last().total, std::round(3 * 250.4 * (1 - 0.123) * 100) / 100);
}

// A typo typed key by key never lets the part of it that reads ("1.500"
// of "1.500,50") into the line: the line keeps its number, the total and
// the payload go on without the typo, and the table shows the refusal.
TEST_F(EditorTest, ATypoKeepsTheLineNumbersOutOfTheTotalAndThePayload)
{
    // Each text has a start that reads as a number, such as 1.5 in "1.5.0" or 12.5 in "12,5,0".
    // While it is being typed the line may follow that start, so the number from before the edit
    // has to come back once the text stops reading.
    const struct {
        const char *field;
        const char *typo;
    } cases[] = {
        {"price", "1.500,50"}, {"price", "12,5,0"}, {"quantity", "1.500,50"}, {"discount", "1.5.0"},
    };
    for (const auto &c : cases) {
        heard.clear();
        // Deleted before make replaces the pointer, which also takes the old table out of the
        // layout. On the first round the pointer is null and the delete does nothing.
        delete editor;
        make({line("Пальто", 500, "11", 2, 10, "coats")});
        show();
        const QString which = QString::fromLatin1(c.field);
        QLineEdit *field = which == QLatin1String("price")      ? editor->priceField(0)
                           : which == QLatin1String("quantity") ? editor->quantityField(0)
                                                                : editor->discountField(0);
        // Looked up by object name whether visible or not, because it is needed before any number
        // has been refused.
        auto *refused = editor->findChild<QWidget *>(QStringLiteral("orderLinesNumberError"));
        ASSERT_NE(refused, nullptr);
        field->setFocus();
        field->selectAll();
        typeKeys(field, QString::fromLatin1(c.typo));
        settle();
        // The first pass looks at the typo while it is being typed, the second after Return.
        // Submitting must neither tidy the text nor take a number from it.
        for (int pass = 0; pass < 2; ++pass) {
            const DryCleaningLineItem held = editor->lines()[0];
            EXPECT_EQ(held.price, 500) << c.field << " " << c.typo << " pass " << pass;
            EXPECT_EQ(held.quantity, 2) << c.field << " " << c.typo << " pass " << pass;
            EXPECT_EQ(held.lineDiscountPercent, 10) << c.field << " " << c.typo << " pass " << pass;
            // 2 x 500 less 10 percent is 900, the sum from before the typo, both in the getter and
            // in the last report.
            EXPECT_DOUBLE_EQ(editor->orderTotal(), 900) << c.field << " " << c.typo << " pass " << pass;
            EXPECT_DOUBLE_EQ(heard.last().total, 900) << c.field << " " << c.typo << " pass " << pass;
            const QJsonObject sent = editor->itemsPayload().at(0).toObject();
            EXPECT_EQ(sent.value("price").toDouble(), 500) << c.field << " " << c.typo;
            EXPECT_EQ(sent.value("quantity").toDouble(), 2) << c.field << " " << c.typo;
            EXPECT_TRUE(editor->hasRefusedNumber());
            EXPECT_TRUE(refused->isVisible());
            EXPECT_EQ(field->text(), QString::fromLatin1(c.typo)) << "left as typed";
            // Leaving the field changes none of it.
            QTest::keyClick(field, Qt::Key_Return);
            settle();
        }
        if (which == QLatin1String("price") && QString::fromLatin1(c.typo) == QLatin1String("1.500,50"))
            screenshot(window.get(), "widgets_order_lines_price_typo");
    }
    // Mended, the number reads and counts.
    submit(editor->discountField(0), QStringLiteral("0"));
    submit(editor->priceField(0), QStringLiteral("1500,50"));
    settle();
    EXPECT_FALSE(editor->hasRefusedNumber());
    EXPECT_EQ(editor->lines()[0].price, 1500.5);
    // 2 x 1500.5 with the discount now at 0.
    EXPECT_DOUBLE_EQ(editor->orderTotal(), 3001);
}

TEST_F(EditorTest, DiscountIsCutToTheCategoryLimitWhenSubmitted)
{
    // The category limit applies although the bonus scheme itself is switched off. A category with
    // no entry, such as the second line's, may go up to 100.
    const QJsonObject limits{{"enabled", false}, {"category_bonus_limits", QJsonObject{{"coats", 30}}}};
    make({line("Пальто", 1000, "11", 1, 0, "coats"), line("Брюки", 100, "14", 1, 0, "pants")}, limits);
    show();
    QLineEdit *coat = editor->discountField(0);
    EXPECT_EQ(coat->placeholderText(), QStringLiteral("≤30"));
    EXPECT_EQ(editor->discountField(1)->placeholderText(), QStringLiteral("≤100"));
    struct Case {
        const char *typed;
        const char *shown;
        double kept;
    };
    // 30.009 is within the limit's margin: not cut, then read back as shown.
    const Case cases[] = {{"35", "30", 30}, {"30.009", "30.0", 30}, {"30.05", "30", 30}, {"", "0", 0}, {"12,5", "12.5", 12.5}};
    // Cases run on the same field, each replacing the last. 35 and 30.05 are cut to the limit and
    // written as a whole 30, while 30.009 is only rounded for display and so keeps its decimal,
    // "30.0". An empty field becomes 0.
    for (const Case &c : cases) {
        submit(coat, QString::fromUtf8(c.typed));
        EXPECT_EQ(coat->text(), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_DOUBLE_EQ(editor->lines()[0].lineDiscountPercent, c.kept) << c.typed;
    }
    EXPECT_EQ(coat->text(), QStringLiteral("12.5"));
    screenshot(window.get(), "widgets_order_lines_filled");

    // Without limits in force any discount is taken; the total clamps it.
    editor->setBonusSettings(std::nullopt);
    EXPECT_EQ(coat->placeholderText(), QStringLiteral("0"));
    submit(coat, QStringLiteral("150"));
    EXPECT_EQ(editor->lines()[0].lineDiscountPercent, 150);
    // The line holds 150 as typed, but the sum counts it as 100 percent, so the coat costs 0
    // rather than -500 and only the second line's 100 is left.
    EXPECT_DOUBLE_EQ(editor->orderTotal(), 100);
}

TEST_F(EditorTest, RenamingABoundLineUnbindsItUnlessOnlyCaseOrBlanksChange)
{
    make({line("Пальто", 500, "11", 1, 0, "coats")});
    show();
    QLineEdit *name = editor->nameField(0);
    name->setFocus();
    // The name is compared trimmed and without regard to case, so this is still the same product.
    name->setText(QStringLiteral("  пальто "));
    EXPECT_EQ(editor->lines()[0].productId, QStringLiteral("11"));
    EXPECT_EQ(editor->lines()[0].categoryId, QStringLiteral("coats"));
    name->setText(QStringLiteral("Пальто кожаное"));
    // The id and the category go together, since both came from a product that the name no longer
    // means.
    EXPECT_EQ(editor->lines()[0].productId, std::nullopt);
    EXPECT_EQ(editor->lines()[0].categoryId, QString());
    EXPECT_EQ(editor->lines()[0].price, 500) << "the price stays";
}

TEST_F(EditorTest, SuggestionsOfferAtMostEightProductsAndBindTheChosenOne)
{
    QJsonArray products = catalogue();
    // Ten names match the text typed below, two more than the list may show.
    for (int i = 1; i <= 10; ++i)
        products.append(QJsonObject{{"id", QString("p%1").arg(i)}, {"name", QString("Костюм %1").arg(i)}, {"price", 100 * i}});
    make({}, std::nullopt, products);
    show();
    QLineEdit *name = editor->nameField(0);
    typeInto(name, QStringLiteral("кост"));
    QWidget *panel = editor->suggestionPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    auto *list = panel->findChild<QListWidget *>("lineSuggestionList");
    ASSERT_EQ(list->count(), 8);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Костюм 1"));
    // This item role holds the price text that stands beside the name.
    EXPECT_EQ(list->item(0)->data(Qt::UserRole + 2).toString(), QStringLiteral("100 ₽"));
    EXPECT_GE(panel->width(), 220);
    EXPECT_LE(panel->height(), 180);
    screenshot(window.get(), "widgets_order_lines_suggestions");

    name->selectAll();
    // The list is refilled in place, so the same pointer is used for the new matches. Capitals
    // find both coats.
    typeKeys(name, QStringLiteral("ПАЛЬ"));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->data(Qt::UserRole + 2).toString(), QStringLiteral("300 ₽"));
    QTest::keyClick(name, Qt::Key_Down);
    // Nothing is chosen when the panel opens: the first Down goes to item 0 and the second to item
    // 1.
    QTest::keyClick(name, Qt::Key_Down);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("Пальто детское"));
    // Choosing fills the id, the category and the price at once, together with the name in the
    // field.
    DryCleaningLineItem bound = editor->lines()[0];
    EXPECT_EQ(bound.productId, QStringLiteral("12"));
    EXPECT_EQ(bound.categoryId, QStringLiteral("coats"));
    EXPECT_EQ(bound.price, 300);
    EXPECT_EQ(editor->priceField(0)->text(), QStringLiteral("300"));
    EXPECT_EQ(editor->rowCount(), 2);

    // By pointer on the next row; nothing matches: no panel.
    typeInto(editor->nameField(1), QStringLiteral("шуб"));
    ASSERT_TRUE(panel->isVisible());
    // An item view takes the mouse on its viewport, so the click is sent there and not to the list
    // itself.
    click(list->viewport());
    EXPECT_EQ(editor->lines()[1].productId, QStringLiteral("13"));
    // The sell price of 0 wins over the plain price of 150 and then counts as no price, so the
    // line stays at its own 0.
    EXPECT_EQ(editor->lines()[1].price, 0) << "a sell price of 0 gives no price";
    // A name outside the catalogue is an ordinary line: no panel, no product id, but reported like
    // the others.
    typeInto(editor->nameField(2), QStringLiteral("ковёр"));
    EXPECT_FALSE(panel->isVisible());
    settle();
    EXPECT_EQ(names(heard.last().lines), (QStringList{"Пальто детское", "Шуба", "ковёр"}));
}

TEST_F(EditorTest, RemovingRowsKeepsOneBlankRowLast)
{
    make({line("Пальто", 500, "11"), line("Шуба", 150, "13"), line("Брюки", 150, "14")});
    show();
    ASSERT_EQ(editor->rowCount(), 4);
    // A price typed in the second row travels with its line.
    QLineEdit *second = editor->priceField(1);
    second->setFocus();
    second->selectAll();
    typeKeys(second, QStringLiteral("175"));
    // The 175 was typed but not submitted. Removing the row above must carry both the number in
    // the line and the text in the field up by one.
    click(editor->removeButton(0));
    EXPECT_EQ(names(editor->lines()), (QStringList{"Шуба", "Брюки", ""}));
    EXPECT_EQ(editor->lines()[0].price, 175);
    EXPECT_EQ(editor->priceField(0)->text(), QStringLiteral("175"));
    // Object names carry the row index and are given anew after a removal, so row 0 is found under
    // the same name whichever line it holds.
    EXPECT_EQ(editor->priceField(0)->objectName(), QStringLiteral("linePrice_0"));

    // Removing the blank last row only puts a new blank row there.
    click(editor->removeButton(2));
    // The count stays at three, since the blank row is put back as soon as it is taken away.
    EXPECT_EQ(names(editor->lines()), (QStringList{"Шуба", "Брюки", ""}));
    // Row 0 is removed twice because the next line moves up into its place. What remains is the
    // blank row, whose remove button is then hidden.
    click(editor->removeButton(0));
    click(editor->removeButton(0));
    EXPECT_EQ(names(editor->lines()), QStringList{""});
    EXPECT_FALSE(editor->removeButton(0)->isVisible());
    settle();
    EXPECT_TRUE(heard.last().lines.isEmpty());
}

TEST_F(EditorTest, OwnerRebuildKeepsEditsForEqualLinesAndReplacesThemOtherwise)
{
    const QList<DryCleaningLineItem> stored{line("Пальто", 500, "11")};
    make(stored);
    show();
    submit(editor->quantityField(0), QStringLiteral("4"));
    QList<DryCleaningLineItem> equal = stored;
    equal[0].notes = QStringLiteral("пятно на рукаве");
    // The new lines are compared with those the owner gave before, not with the edited ones: the
    // quantity is 1 in both, so the 4 typed since then stays. Comparing with the table's current
    // state would throw the edit away on every rebuild.
    editor->setInitialLines(equal);
    EXPECT_EQ(editor->lines()[0].quantity, 4);

    // Lets the report of the quantity edit go out first, so that the list is really empty before
    // silence is checked.
    settle();
    heard.clear();
    editor->setInitialLines({line("Брюки", 150, "14", 2)});
    EXPECT_EQ(names(editor->lines()), (QStringList{"Брюки", ""}));
    EXPECT_EQ(editor->quantityField(0)->text(), QStringLiteral("2"));
    settle();
    EXPECT_TRUE(heard.isEmpty()) << "nothing matched: the owner set these lines itself";

    // Another catalogue matches again.
    editor->setInitialLines({line("Плед")});
    QJsonArray more = catalogue();
    more.append(QJsonObject{{"id", "16"}, {"name", "Плед"}, {"price", 400}});
    // The line had no match in the old catalogue. The new one has it, so the editor fills in the
    // id and the price, and reports it because it changed the line itself.
    editor->setProducts(more);
    EXPECT_EQ(editor->lines()[0].productId, QStringLiteral("16"));
    settle();
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_DOUBLE_EQ(heard.last().total, 400);
}

TEST_F(EditorTest, GettersReflectWhatIsTypedAndTheTotalCountsBonusOnlyWhenEnabled)
{
    DryCleaningLineItem withPoints = line("Пальто", 500, "11", 2, 10);
    withPoints.bonusPointsUsed = 100;
    withPoints.id = QStringLiteral("line-1");
    withPoints.notes = QStringLiteral("пятно");
    make({withPoints}, QJsonObject{{"enabled", true}, {"points_to_ruble", 0.5}});
    show();
    // 2 x 500 less 10 percent is 900, and 100 points at 0.5 take off another 50. The points come
    // off after the percentage.
    EXPECT_DOUBLE_EQ(editor->orderTotal(), 1000 * 0.9 - 50);
    EXPECT_EQ(textOf(window.get(), "orderLinesTotal"), QStringLiteral("Итого по позициям: 850.00 ₽"));

    typeInto(editor->nameField(1), QStringLiteral("Шуба"));
    QLineEdit *qty = editor->quantityField(1);
    qty->setFocus();
    qty->selectAll();
    typeKeys(qty, QStringLiteral("1,5"));
    // The quantity follows the name after an x and is left out when it is 1. The typed comma comes
    // out as a point.
    EXPECT_EQ(editor->itemsText(), QStringLiteral("Пальто x2; Шуба x1.5"));
    const QJsonArray payload = editor->itemsPayload();
    // Three rows are on screen by now; the blank one is not sent.
    ASSERT_EQ(payload.size(), 2);
    EXPECT_EQ(payload[0].toObject().value("id"), QJsonValue("line-1"));
    EXPECT_EQ(payload[0].toObject().value("bonus_points_used").toDouble(), 100);
    // Notes are sent under another key. They and the id are not shown in the number fields, so
    // this checks that editing a neighbouring row does not lose them.
    EXPECT_EQ(payload[0].toObject().value("description_text"), QJsonValue("пятно"));
    EXPECT_EQ(payload[1].toObject().value("quantity").toDouble(), 1.5);

    editor->setBonusSettings(QJsonObject{{"enabled", false}, {"points_to_ruble", 0.5}});
    // With the scheme off, the 100 points stop counting and only the percentage is left.
    EXPECT_DOUBLE_EQ(editor->orderTotal(), 900);

    editor->clear();
    EXPECT_EQ(editor->rowCount(), 1);
    settle();
    EXPECT_TRUE(heard.last().lines.isEmpty());
}

TEST_F(EditorTest, DisabledEditorTakesNoInput)
{
    make({line("Пальто", 500, "11")});
    // Switched off before the window is shown, so the first frame already has to respect it.
    editor->setEditingEnabled(false);
    show();
    EXPECT_FALSE(editor->nameField(0)->isEnabled());
    EXPECT_FALSE(editor->priceField(0)->isEnabled());
    EXPECT_FALSE(editor->removeButton(0)->isVisible());
    EXPECT_EQ(findVisible<QPushButton>(window.get(), "orderLinesAdd"), nullptr);
    editor->setEditingEnabled(true);
    // Two rows exist, the coat and the blank one, so the button comes back as soon as editing
    // does.
    EXPECT_TRUE(editor->removeButton(0)->isVisible());
}

TEST_F(EditorTest, ReadyMarksOfPickupLinesAreHandedToTheOwner)
{
    QList<std::pair<QString, bool>> pressed;
    bool fail = false;
    // Stands in for the owner's push. It is a coroutine, so a throw ends up in the returned task
    // and not in the code that pressed the mark. The captured list and flag must outlive the
    // editor's calls.
    OrderLineItemsEditor::ToggleReadyCallback toggle = [&](QString id, bool ready) -> QCoro::Task<void> {
        pressed.append({id, ready});
        if (fail)
            throw std::runtime_error("push failed");
        co_return;
    };
    DryCleaningLineItem picked = line("Ковёр", 0);
    picked.fromPickup = true;
    picked.id = QStringLiteral("501");
    DryCleaningLineItem pickedNoId = picked;
    // Without an id there is nothing to name the line by in the callback, so its mark is shown but
    // disabled.
    pickedNoId.id.reset();
    pickedNoId.itemName = QStringLiteral("Ковёр 2");
    make({picked, pickedNoId, line("Пальто", 500, "11")}, std::nullopt, catalogue(), true, toggle);
    show();
    EXPECT_TRUE(editor->readyMark(0)->isVisible());
    EXPECT_TRUE(editor->readyMark(0)->isEnabled());
    EXPECT_EQ(editor->readyMark(0)->toolTip(), QStringLiteral("Отметить готовым"));
    EXPECT_FALSE(editor->readyMark(1)->isEnabled()) << "a line without id cannot be marked";
    EXPECT_FALSE(editor->readyMark(2)->isVisible()) << "not from the pickup";

    // Remembered to show later that pressing a mark adds no report.
    const qsizetype told = heard.size();
    editor->readyMark(0)->trigger();
    // Checked before the event loop turns: the mark does not wait for the push to finish.
    EXPECT_TRUE(editor->lines()[0].isReady) << "flipped at once";
    EXPECT_EQ(editor->readyMark(0)->toolTip(), QStringLiteral("Готово"));
    settle();
    EXPECT_EQ(pressed, (QList<std::pair<QString, bool>>{{"501", true}}));
    EXPECT_EQ(heard.size(), told) << "the owner is not told through onChanged";
    screenshot(window.get(), "widgets_order_lines_ready_marks");

    fail = true;
    // The second press takes the mark off while the push fails. The line stays unmarked, so the
    // table shows what the user chose and not what was delivered.
    editor->readyMark(0)->trigger();
    settle();
    EXPECT_EQ(pressed.size(), 2);
    EXPECT_FALSE(editor->lines()[0].isReady) << "a failed push does not turn the mark back";
    EXPECT_FALSE(editor->filledLines()[0].isReady);

    editor->setEditingEnabled(false);
    EXPECT_FALSE(editor->readyMark(0)->isEnabled());
    // A mark needs a pickup order as well as a line from the pickup. The line still is one, and
    // its mark goes away all the same.
    editor->setPickupOrder(false);
    EXPECT_FALSE(editor->readyMark(0)->isVisible());
}

TEST_F(EditorTest, NothingIsReportedAfterTheEditorIsGone)
{
    make({line("Пальто", 500, "11")});
    show();
    // Drops the report of the first frame, so anything heard later must come from the edit below.
    heard.clear();
    typeInto(editor->quantityField(0), QStringLiteral("2"));
    // The edit has a report waiting in the event loop. Deleting the editor before it runs must
    // cancel it, since the callback writes into an owner that may be gone as well.
    delete editor;
    editor = nullptr;
    settle();
    EXPECT_TRUE(heard.isEmpty());
}
