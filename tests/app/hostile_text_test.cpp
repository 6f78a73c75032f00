// Names, messages and notes from the server, the device or a user are shown
// as written in every section of the window: a text that looks like markup
// never turns into a picture, a link, a headline or a red word, and no
// resource named by data is loaded.
#include "support/demo_seed.h"
#include "support/sync_wait.h"
#include "support/ui_harness.h"

#include "core/json_values.h"
#include "screens/cart_line_tile.h"
#include "screens/crm_carpet/crm_carpet_screen.h"
#include "screens/crm_carpet/orders_tab.h"
#include "screens/crm_dry_cleaning/crm_dry_cleaning_screen.h"
#include "screens/crm_dry_cleaning/dry_order_list.h"
#include "screens/sales_screen.h"
#include "screens/section_screen.h"
#include "screens/shell_screen.h"
#include "screens/shift_screen.h"
#include "widgets/product_list_model.h"
#include "widgets/product_list_view.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The phrase has 29 characters, so the loop stops after 173 rounds at 5,017, and the cut then
// makes the length exactly 5,000.
QString longText()
{
    QString text;
    while (text.size() < 5000)
        text += QStringLiteral("Очень длинное название ковра ");
    text.truncate(5000);
    return text;
}

// The hostile set: markup of every kind Qt would render, an entity, a text
// of 5,000 characters, right-to-left text and emoji.
const QStringList &hostileTexts()
{
    // Positions matter: wholeTexts drops index 6 and seedHostilePlatform picks entries by index,
    // so a new text belongs at the end.
    static const QStringList texts{
        QStringLiteral("<font size=7 color=red>ЗАКРЫТО</font>"),
        QStringLiteral("<img src=\"file:///etc/hostile.png\">Фото"),
        QStringLiteral("<img src=//host/share/x.png>Сеть"),
        QStringLiteral("<a href=\"https://evil.example/\">Ссылка</a>"),
        QStringLiteral("Рога &amp; копыта"),
        QStringLiteral("<b>ЖИРНЫЙ</b> <h1>ОПЛАЧЕНО</h1> <i>курсив</i>"),
        longText(),
        QStringLiteral("שלום עולם مرحبا بالعالم"),
        QStringLiteral("Ковёр 🧹✨👍🏽 чистый"),
    };
    return texts;
}

// The texts a test can expect to find whole (the long one is cut by design).
QStringList wholeTexts()
{
    QStringList out = hostileTexts();
    // Index 6 is the longText entry. The removal works on a copy, so the shared list keeps it.
    out.removeAt(6);
    return out;
}

// Tag openers and the entity that only data brings: the window's own texts
// carry no markup at all, so any of them in a text that is rendered as markup
// is data interpreted as markup.
bool carriesDataMarkup(const QString &text)
{
    // The lookahead tells raw data from escaped data. "Рога &amp; копыта" put into markup
    // unescaped matches, while its escaped form "Рога &amp;amp; копыта" does not; escaped tags
    // begin with "&lt;" and do not match either.
    static const QRegularExpression markup(
        QStringLiteral("<font|<img|<a href|<b>|<h1>|<i>|&amp;(?!amp;)"), QRegularExpression::CaseInsensitiveOption);
    return markup.match(text).hasMatch();
}

// Buttons and tabs read a lone "&" as the mark of a shortcut letter: data
// on them has every "&" doubled. The window's own captions use none.
bool carriesShortcutMark(const QString &text)
{
    static const QRegularExpression lone(QStringLiteral("(?<!&)&(?!&)"));
    QString rest = text;
    // With the doubled pairs gone, a remaining "&" is a lone one. "Рога &&amp; копыта" becomes
    // "Рога amp; копыта" and passes; "Рога &amp; копыта" keeps its "&" and is reported.
    rest.replace(QStringLiteral("&&"), QString());
    return lone.match(rest).hasMatch();
}

// Follows QLabel's own choice: automatic format asks the same Qt heuristic the label uses, and
// formats other than plain count as markup whatever the text holds.
bool rendersAsMarkup(const QLabel *label)
{
    switch (label->textFormat()) {
    case Qt::PlainText:
        return false;
    case Qt::AutoText:
        return Qt::mightBeRichText(label->text());
    default:
        return true;
    }
}

// Keys of rows whose values are names, notes and messages shown to the user;
// ids, statuses, phones, dates and amounts keep their demo values.
const QSet<QString> &shownKeys()
{
    static const QSet<QString> keys{
        "name", "customer_name", "client_name", "comment", "title", "supplier_name", "product_name", "items_text",
        "emp_name", "type_label", "status_label", "role_name", "district", "city", "street", "pickup_notes",
        "partner_staff_name", "driver_staff_name", "dtype_name", "description", "entry_type_label", "doc_no",
        "warehouse", "display_no", "address", "note", "notes", "category_name", "unit", "staff_name",
    };
    return keys;
}

// Rebuilds a JSON value with hostile texts under the shown keys, going down through arrays and
// objects. `next` is the caller's running counter, so the texts keep rotating from row to row and
// from one call to the next instead of starting over.
QJsonValue hostile(const QJsonValue &value, int &next)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &entry : value.toArray())
            out.append(hostile(entry, next));
        return out;
    }
    // A bare string inside an array has no key to judge it by, so it stays as it is.
    if (!value.isObject())
        return value;
    QJsonObject row = value.toObject();
    for (auto it = row.begin(); it != row.end(); ++it) {
        // Containers are entered under any key, listed or not, so a name nested in an order's
        // lines is reached too.
        if (it.value().isArray() || it.value().isObject()) {
            it.value() = hostile(it.value(), next);
        } else if (it.value().isString() && shownKeys().contains(it.key()) && it.key() != "unit") {
            // The counter moves only when a value is replaced. With nine texts, 8 picks the last
            // one and 9 wraps round to the first.
            it.value() = hostileTexts().at(next++ % hostileTexts().size());
        }
    }
    return row;
}

// The demo company with the hostile set in every name, note and message.
void seedHostilePlatform(UiHarness &ui)
{
    const QStringList &h = hostileTexts();
    // The demo data goes in first; the calls after it overwrite parts of it.
    seedDemoPlatform(ui.platform, ui.server);
    const DemoAccount account = demoAccount();
    // Keeps the demo email and password, which the test later types into the sign-in form, and
    // passes hostile text as the third argument.
    ui.platform.addAccount(account.email, account.password, h[4] + QStringLiteral(" ") + h[5]);
    ui.platform.setCompany(7, h[0]);
    ui.platform.setProfileField("points_of_sale",
                                QJsonArray{QJsonObject{{"id", 1}, {"name", h[1]}, {"can_access", true}},
                                           QJsonObject{{"id", 2}, {"name", h[2]}, {"can_access", true}},
                                           QJsonObject{{"id", 3}, {"name", h[3]}, {"can_access", false}}});
    // toObject gives a separate copy, so the two inserts take effect only through the
    // setProfileField call that follows.
    QJsonObject subscription = ui.platform.profileFor(account.email).value("subscription").toObject();
    subscription.insert("notice_message", h[5] + QStringLiteral(" ") + h[1]);
    subscription.insert("plan_label", h[3]);
    ui.platform.setProfileField("subscription", subscription);
    // One counter runs through the add-ons, the menu titles and the collections, which spreads the
    // whole set over them even where a collection has few rows.
    int next = 0;
    ui.platform.setProfileField("company_addons", hostile(ui.platform.profileFor(account.email).value("company_addons"), next));
    QJsonArray menu;
    for (const QJsonValue &entry : ui.platform.profileFor(account.email).value("menu_sections").toArray()) {
        QJsonObject section = entry.toObject();
        const QString key = section.value("key").toString();
        // Only these four sections get hostile titles. Their keys stay untouched, because the test
        // finds menu buttons by key.
        if (key == "money" || key == "loyalty" || key == "client_booking" || key == "used_purchase")
            section.insert("title", h[next++ % h.size()]);
        menu.append(section);
    }
    ui.platform.setProfileField("menu_sections", menu);

    const QList<std::pair<const char *, const char *>> collections{
        {"core", "categories"}, {"core", "clients"}, {"core", "products"}, {"sales", "orders"},
        {"receiving", "orders"}, {"shipments", "shipments"}, {"online_catalog", "orders"},
        {"crm_carpet", "counterparties"}, {"crm_carpet", "database_orders"}, {"crm_carpet", "delivery_types"},
        {"crm_carpet", "orders"}, {"crm_carpet", "roles"}, {"crm_carpet", "salary_entries"},
        {"crm_carpet", "staff"}, {"crm_dry_cleaning", "orders"}, {"crm_dry_cleaning", "products"},
    };
    // Each collection is read whole, rewritten and stored back, so the seeded ids and links
    // between rows survive; only strings under the shown keys change.
    for (const auto &[module, collection] : collections)
        ui.platform.setRows(module, collection, hostile(ui.platform.rows(module, collection), next).toArray());
}

// What one walk over the window found.
struct Walk {
    // Both lists grow over all the visits of a test and are judged once at its end. A problem
    // names the place where it was found, while shown texts are kept without one.
    QStringList problems;
    QStringList shown;

    void add(const QString &text)
    {
        if (!text.isEmpty())
            shown.append(text);
    }
};

// Qt decides for each tooltip whether to read it as markup. A tip that is markup is acceptable as
// long as the data in it is escaped, so both conditions must hold before it is reported.
void checkToolTip(const QString &tip, const QString &where, Walk &walk)
{
    if (Qt::mightBeRichText(tip) && carriesDataMarkup(tip))
        walk.problems.append(where + QStringLiteral(": tooltip read as markup: ") + tip.left(120));
    if (Qt::mightBeRichText(tip)) {
        // Rendering turns the escapes back into what the user sees: "&lt;b&gt;" is recorded as
        // "<b>" and can then be compared with the original text.
        QTextDocument rendered;
        rendered.setHtml(tip);
        walk.add(rendered.toPlainText());
    } else {
        walk.add(tip);
    }
}

// Walks an item model for its texts and tooltips. Starting from depth 0 it covers three levels and
// at most 400 rows under each parent, which bounds the time spent on long lists and deep trees.
void checkModel(const QAbstractItemModel *model, const QModelIndex &parent, const QString &where, Walk &walk, int depth)
{
    if (!model || depth > 2)
        return;
    const int rows = std::min(model->rowCount(parent), 400);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < model->columnCount(parent); ++c) {
            const QModelIndex index = model->index(r, c, parent);
            // A role without data gives an empty string, which Walk::add leaves out.
            walk.add(model->data(index, Qt::DisplayRole).toString());
            checkToolTip(model->data(index, Qt::ToolTipRole).toString(), where + QStringLiteral(" item"), walk);
            // By Qt convention children hang under column 0, so the other columns are not
            // descended into.
            if (c == 0 && model->hasChildren(index))
                checkModel(model, index, where, walk, depth + 1);
        }
    }
}

// Every visible widget of every window: labels that would render markup,
// tooltips that Qt would read as markup, the items and tooltips of lists
// and drop-downs.
void walkWindows(const QString &where, Walk &walk)
{
    // Dialogs and popups are windows of their own and would be missed by searching under the main
    // window alone.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        walk.add(top->windowTitle());
        QList<QWidget *> widgets = top->findChildren<QWidget *>();
        // findChildren leaves out the widget it is called on, so the window itself is put in
        // front.
        widgets.prepend(top);
        for (QWidget *w : std::as_const(widgets)) {
            if (!w->isVisible())
                continue;
            // Place, class and object name together let a failure message be traced to one widget.
            const QString name = where + QStringLiteral(" ") + QString::fromLatin1(w->metaObject()->className())
                + QStringLiteral(" ") + w->objectName();
            checkToolTip(w->toolTip(), name, walk);
            if (auto *label = qobject_cast<QLabel *>(w)) {
                walk.add(label->text());
                if (rendersAsMarkup(label) && carriesDataMarkup(label->text()))
                    walk.problems.append(name + QStringLiteral(": label read as markup: ") + label->text().left(120));
            } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
                // A doubled "&" appears on the button as a single one, so it is folded back before
                // recording: "Рога &&amp; копыта" is kept as "Рога &amp; копыта", the form the
                // test looks for.
                walk.add(QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&")));
                if (carriesShortcutMark(button->text()))
                    walk.problems.append(name + QStringLiteral(": \"&\" read as a shortcut mark: ") + button->text().left(120));
            } else if (auto *field = qobject_cast<QLineEdit *>(w)) {
                // A line edit has no markup mode, so its text is only recorded.
                walk.add(field->text());
            } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
                // The items are read from the model, so the drop-down need not be open for its
                // entries to be checked.
                checkModel(combo->model(), QModelIndex(), name, walk, 0);
            } else if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
                checkModel(view->model(), QModelIndex(), name, walk, 0);
            } else if (auto *tabs = qobject_cast<QTabBar *>(w)) {
                for (int i = 0; i < tabs->count(); ++i) {
                    walk.add(QString(tabs->tabText(i)).replace(QStringLiteral("&&"), QStringLiteral("&")));
                    if (carriesShortcutMark(tabs->tabText(i)))
                        walk.problems.append(name + QStringLiteral(": tab \"&\" read as a shortcut mark: ") + tabs->tabText(i));
                    // Tab tooltips are stored per tab and are not part of the bar's own tooltip
                    // checked above.
                    checkToolTip(tabs->tabToolTip(i), name, walk);
                }
            }
        }
    }
}

// Holds one harness and one Walk for the whole test. The helpers bring the window into a state,
// let it settle and add what they see to `walk`; the findings are judged in the test body. An
// ASSERT inside a helper leaves only that helper, and the test goes on with the next step.
class HostileTextTest : public ::testing::Test {
protected:
    void settle()
    {
        // The fixed wait gives timers and delayed work a chance to start before the wait for
        // background work begins. The last call handles events that this work left in the queue.
        QTest::qWait(150);
        ui.waitForBackgroundIdle();
        QApplication::processEvents();
    }

    // `where` goes into both the problem messages and the screenshot name, so each state needs a
    // name of its own to be told apart.
    void visit(const QString &where)
    {
        settle();
        walkWindows(where, walk);
        ui.screenshot(QStringLiteral("hostile_") + where);
    }

    // Every tab of the visible tab bars, one after another.
    void visitTabs(const QString &where)
    {
        for (QTabBar *bar : ui.root()->findChildren<QTabBar *>()) {
            // Checked when the bar's turn comes, because switching the tabs of an earlier bar can
            // show or hide this one.
            if (!bar->isVisible())
                continue;
            for (int i = 0; i < bar->count(); ++i) {
                bar->setCurrentIndex(i);
                visit(where + QStringLiteral("_tab") + QString::number(i));
            }
            // Leaves the bar on its first tab, so what follows starts from a known page.
            bar->setCurrentIndex(0);
        }
    }

    // Opens a dialog with `open`, walks and photographs it, closes it with
    // Escape.
    void visitDialog(const QString &name, const std::function<void()> &open)
    {
        open();
        // If an ASSERT inside `open` fails, it leaves only that callback; the dialog then does not
        // appear and the check below stops this helper.
        QDialog *dialog = ui.dialog(name, 10s);
        ASSERT_NE(dialog, nullptr) << name.toStdString();
        // The dialog may delete itself on closing, so the wait below accepts either a null pointer
        // or a hidden dialog.
        QPointer<QDialog> shown(dialog);
        visit(name);
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(ui.waitUntil([shown] { return !shown || !shown->isVisible(); }, 5s)) << name.toStdString();
    }

    // The carpet section's dialogs: the pickup (after a crew is saved), the
    // crew choice and an order's details.
    void visitCarpetDialogs()
    {
        // Relies on the carpet section being the selected one; with another section the cast gives
        // null and the helper stops.
        auto *carpetScreen = qobject_cast<CrmCarpetScreen *>(ui.shell()->sectionScreen()->view());
        ASSERT_NE(carpetScreen, nullptr);
        carpetScreen->tabBar()->setCurrentIndex(1);
        settle();
        auto *driver = ui.find<QComboBox>(QStringLiteral("crewDriverChoice"));
        ASSERT_NE(driver, nullptr);
        // Index 1 is chosen below, so the list needs at least two entries.
        ASSERT_GT(driver->count(), 1);
        driver->setCurrentIndex(1);
        // Setting the index from code does not emit activated, which Qt keeps for a choice made by
        // the user. It is emitted by hand so that handlers of that signal run as well.
        Q_EMIT driver->activated(1);
        ui.click(QStringLiteral("crewSaveButton"));
        settle();
        carpet::OrdersTab *orders = carpetScreen->ordersTab();
        const auto clickCard = [orders](carpet::CardAction action) {
            // The rectangle is asked for at the moment of the click, as the layout can change
            // between dialogs. An empty one would send the click to a meaningless point, so it
            // stops the callback.
            const QRect r = orders->cardActionRect(0, action);
            ASSERT_FALSE(r.isEmpty());
            QTest::mouseClick(orders->listView()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        };
        // Both dialogs are opened from the first card, and only after the crew has been saved and
        // the screen has settled.
        visitDialog(QStringLiteral("pickupDialog"), [&] { clickCard(carpet::CardAction::Tap); });
        visitDialog(QStringLiteral("assignCrewDialog"), [&] { clickCard(carpet::CardAction::Crew); });
        carpetScreen->tabBar()->setCurrentIndex(2);
        settle();
        carpet::OrdersTab *database = carpetScreen->databaseTab();
        visitDialog(QStringLiteral("orderDetailsSheet"), [&] {
            const QRect r = database->cardActionRect(0, carpet::CardAction::Details);
            ASSERT_FALSE(r.isEmpty());
            QTest::mouseClick(database->listView()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        });
        // Returns to the first tab once the dialogs are done.
        carpetScreen->tabBar()->setCurrentIndex(0);
    }

    // The dry-cleaning order dialog of the first listed order.
    void visitDryCleaningDialog()
    {
        auto *dryScreen = qobject_cast<CrmDryCleaningScreen *>(ui.shell()->sectionScreen()->view());
        ASSERT_NE(dryScreen, nullptr);
        dryScreen->tabs()->setCurrentIndex(0);
        settle();
        // The dialog is opened from row 0, so an empty list stops here instead of clicking on
        // nothing.
        ASSERT_GT(dryScreen->listModel()->rowCount(), 0);
        visitDialog(QStringLiteral("dryOrderDialog"), [&] {
            QListView *list = dryScreen->listView();
            // The click goes to the centre of the card's opening area rather than of the whole
            // card, so it does not depend on what else the card holds.
            const QRect area = DryOrderCardDelegate::openArea(list->visualRect(dryScreen->listModel()->index(0)));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, area.center());
        });
    }

    UiHarness ui{false};
    Walk walk;
};

} // namespace

TEST_F(HostileTextTest, EverySectionShowsTheHostileSetAsWritten)
{
    // Seeding comes before the start, so the first data the window loads is already hostile.
    seedHostilePlatform(ui);
    ui.start();
    const DemoAccount account = demoAccount();
    ui.signInThroughForm(account.email, account.password);
    // The seed put hostile texts into the subscription's notice and plan label, so this dialog is
    // walked before it is answered.
    ASSERT_NE(ui.dialog(QStringLiteral("subscriptionDialog")), nullptr);
    visit(QStringLiteral("subscription"));
    ui.answer(QStringLiteral("subscriptionDialog"), QStringLiteral("subscriptionOkButton"));
    ui.click(QStringLiteral("syncButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return ui.shell() && !ui.shell()->isSyncing(); }));
    settle();

    // The keys are gathered before the first click, so the loop does not depend on the buttons
    // staying the same while sections change. mid(5) drops the prefix: "menu_sales" becomes
    // "sales".
    QStringList keys;
    for (QAbstractButton *button : ui.root()->findChildren<QAbstractButton *>()) {
        if (button->objectName().startsWith(QStringLiteral("menu_")) && button->isVisible())
            keys.append(button->objectName().mid(5));
    }
    // Without a lower bound a menu that failed to appear would leave the loop with nothing to
    // check.
    ASSERT_GE(keys.size(), 10) << keys.join(' ').toStdString();
    for (const QString &key : std::as_const(keys)) {
        SCOPED_TRACE(key.toStdString());
        ui.click(QStringLiteral("menu_") + key);
        // The click is followed by a wait for the selection, since walking too early would record
        // the previous section under this key.
        ASSERT_TRUE(ui.waitUntil([&] { return ui.shell()->selectedKey() == key; }));
        visit(key);
        visitTabs(key);
        if (key == QStringLiteral("crm_carpet_cleaning"))
            visitCarpetDialogs();
        if (key == QStringLiteral("crm_dry_cleaning"))
            visitDryCleaningDialog();
        if (key == QStringLiteral("sales")) {
            // Receipt lines carry the product names.
            auto *desk = qobject_cast<SalesScreen *>(ui.shell()->sectionScreen()->view());
            ASSERT_NE(desk, nullptr);
            ProductListView *list = desk->catalog();
            // Takes up to four products, fewer when the catalogue is shorter; the check after the
            // loop makes sure that at least one receipt line came of it.
            for (int i = 0; i < std::min(4, list->productModel()->rowCount()); ++i) {
                const QRect rect = list->visualRect(list->productModel()->index(i, 0));
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
            }
            EXPECT_FALSE(desk->receiptTiles().isEmpty());
            visit(QStringLiteral("sales_receipt"));
            // The point names reach the opening dialog, the desk's shift
            // line, the sidebar and the payment dialog.
            ui.click(QStringLiteral("salesOpenShiftButton"));
            ASSERT_NE(ui.dialog(QStringLiteral("salesOpenShiftDialog")), nullptr);
            visit(QStringLiteral("sales_open_shift"));
            ui.answer(QStringLiteral("salesOpenShiftDialog"), QStringLiteral("salesOpenShiftConfirm"));
            // The notice and then the shift line are awaited in turn, so the walk that follows
            // sees the desk with its shift open.
            ASSERT_TRUE(ui.waitForNotice(QStringLiteral("Смена открыта")));
            ASSERT_TRUE(ui.waitUntil([&] { return ui.find(QStringLiteral("openShiftPoint")) != nullptr; }));
            visit(QStringLiteral("sales_shift_open"));
            // Comes last because it builds on the earlier steps: the receipt has lines and the
            // shift is open. Escape closes the dialog without finishing the sale.
            visitDialog(QStringLiteral("salesPaymentDialog"), [&] { ui.click(QStringLiteral("salesPayButton")); });
        }
    }

    // EXPECT rather than ASSERT, so a run with markup problems still reports which texts were not
    // seen.
    EXPECT_TRUE(walk.problems.isEmpty()) << walk.problems.join('\n').toStdString();
    // Each text of the set is on the screen as written somewhere.
    for (const QString &text : wholeTexts()) {
        // Looks for the text inside longer ones, because a screen often puts a name next to other
        // words or amounts.
        const bool seen = std::any_of(walk.shown.begin(), walk.shown.end(),
                                      [&](const QString &shown) { return shown.contains(text); });
        EXPECT_TRUE(seen) << text.toStdString();
    }
}

// A back end that sends an empty list for an empty map: the profile's
// "shift" is [] and sign-in still reaches the shell, and so does the
// restart from the stored profile.
TEST(HostileProfile, AShiftSentAsAnEmptyListStillOpensTheShell)
{
    UiHarness ui;
    // Set before the start, so the very first profile the application receives carries the list.
    ui.platform.setProfileField("shift", QJsonArray{});
    ui.start();
    const DemoAccount account = demoAccount();
    ui.signInThroughForm(account.email, account.password);
    ui.answer(QStringLiteral("subscriptionDialog"), QStringLiteral("subscriptionOkButton"));
    ui.waitForBackgroundIdle();
    ui.click(QStringLiteral("menu_sales"));
    ASSERT_TRUE(ui.waitUntil([&] { return ui.shell()->selectedKey() == QStringLiteral("sales"); }));
    // The shift section is opened as well, since it is the screen that works with the field under
    // test.
    ui.click(QStringLiteral("menu_shift"));
    ASSERT_TRUE(ui.waitUntil([&] { return ui.shell()->selectedKey() == QStringLiteral("shift"); }));
    // Waits until the screen has neither a load nor an action running, so the restart below begins
    // from an idle window.
    ASSERT_TRUE(ui.waitUntil([&] {
        auto *screen = qobject_cast<ShiftScreen *>(ui.shell()->sectionScreen()->view());
        return screen && !screen->isLoading() && !screen->isActing();
    }));

    // Nobody fills in the sign-in form after this, so the shell can appear only if the stored
    // profile, empty list included, is read back.
    ui.restart();
    ASSERT_NE(ui.waitFor(QStringLiteral("shellScreen"), 20s), nullptr);
}
