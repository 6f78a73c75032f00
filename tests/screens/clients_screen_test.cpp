/*
 * Checks the client list at two levels. The card tests call the static clientCard directly and
 * need no window, while the fixture tests place a whole screen, feed it a snapshot and read back
 * the titles and labels it shows. A snapshot has to be held before the screen is placed or rebuilt
 * for its clients to appear.
 */
#include "screen_fixture.h"

#include "screens/clients_screen.h"
#include "widgets/record_card_list.h"

#include <QLabel>
#include <QLineEdit>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class ClientsScreenTest : public ScreenTest {
protected:
    void holdClients(const QJsonArray &clients) { holdSnapshot(QJsonObject{{"core", QJsonObject{{"clients", clients}}}}); }

    // Titles pass through clientCard, the same function the card tests check, so a client without
    // a name is listed as "—".
    QStringList shownNames(ClientsScreen *screen)
    {
        return titles(screen->rows(), &ClientsScreen::clientCard, RecordListModel::RecordRole);
    }
};

} // namespace

TEST(ClientCards, TextsOfACard)
{
    struct Case {
        const char *client;
        const char *title;
        QStringList subtitle;
        const char *balance;
    };
    // A whole balance is shown without decimals, even when sent as 12.0, and any other with two.
    // "bonus_points" stands in when "bonus_balance" is absent, and its text may use a decimal
    // comma. An empty phone adds no line, and a numeric phone keeps all its digits.
    const Case cases[] = {
        {R"({"name": "Анна"})", "Анна", {}, "0 б."},
        {R"({"name": "Борис", "phone": "+7 900 123-45-67", "card_number": " 1234567890 ", "bonus_balance": 12})", "Борис",
         {"+7 900 123-45-67", "Карта: 1234567890"}, "12 б."},
        {R"({"name": "Вера", "phone": "", "bonus_balance": 12.0})", "Вера", {}, "12 б."},
        {R"({"name": "Глеб", "bonus_points": "12,5"})", "Глеб", {}, "12.50 б."},
        {R"({"phone": 79001234567, "bonus_balance": 150.5})", "—", {"79001234567"}, "150.50 б."},
    };
    for (const auto &c : cases) {
        const RecordCard card = ClientsScreen::clientCard(dorlemix::test::obj(c.client));
        EXPECT_EQ(card.title, QString::fromUtf8(c.title)) << c.client;
        EXPECT_EQ(card.subtitle, c.subtitle) << c.client;
        EXPECT_EQ(card.trailing, QString::fromUtf8(c.balance)) << c.client;
    }
}

// Row height does not simply follow the number of subtitle lines: a card number alone gives one
// line, yet the row is as tall as with phone and card together.
TEST(ClientCards, ACardNumberTakesAThreeLineRow)
{
    const RecordCardDelegate delegate(&ClientsScreen::clientCard);
    const RecordCard nameOnly = ClientsScreen::clientCard(dorlemix::test::obj(R"({"name": "Анна"})"));
    const RecordCard cardOnly = ClientsScreen::clientCard(dorlemix::test::obj(R"({"name": "Анна", "card_number": "1234567890"})"));
    const RecordCard both = ClientsScreen::clientCard(
        dorlemix::test::obj(R"({"name": "Анна", "phone": "+7 900 000-00-00", "card_number": "1234567890"})"));
    EXPECT_EQ(cardOnly.subtitle, QStringList{"Карта: 1234567890"});
    EXPECT_EQ(delegate.heightFor(cardOnly), delegate.heightFor(both));
    EXPECT_GT(delegate.heightFor(cardOnly), delegate.heightFor(nameOnly));
}

TEST_F(ClientsScreenTest, PlaceholderWithoutClients)
{
    // No clients are held yet, so the screen has only the placeholder to show.
    auto *screen = place(new ClientsScreen());
    ASSERT_NE(placeholder(), nullptr);
    EXPECT_EQ(textOf(window.get(), "emptySyncTitle"), "Клиенты");
    EXPECT_EQ(textOf(window.get(), "emptySyncMessage"), "Синхронизируйте данные, чтобы увидеть список клиентов.");
    click(findVisible<QPushButton>(window.get(), "emptySyncButton"));
    EXPECT_EQ(syncRequests, 1);
    screenshot(window.get(), "clients_placeholder");

    // A snapshot without clients keeps the placeholder, now loading.
    holdClients({});
    rebuild(screen, true);
    // Asserted rather than expected, since the next line dereferences the placeholder.
    ASSERT_NE(placeholder(), nullptr);
    EXPECT_TRUE(placeholder()->isLoading());
    EXPECT_EQ(textOf(window.get(), "emptySyncButton"), "Загрузка...");
}

TEST_F(ClientsScreenTest, SearchByNamePhoneOrCard)
{
    // Each client covers one way of matching: a phone with blanks, a card in small letters, a
    // phone of digits only beside a blank card, and a client with no name.
    holdClients(QJsonArray{
        QJsonObject{{"id", 1}, {"name", "Анна Смирнова"}, {"phone", "+7 900 111-22-33"}, {"bonus_balance", 12}},
        QJsonObject{{"id", 2}, {"name", "Борис"}, {"card_number", "ab-7781"}, {"bonus_balance", 150.5}},
        QJsonObject{{"id", 3}, {"name", "Вера"}, {"phone", "89005556677"}, {"card_number", "  "}},
        QJsonObject{{"id", 4}, {"phone", "1234"}},
    });
    auto *screen = place(new ClientsScreen());
    EXPECT_EQ(textOf(window.get(), "dataListTitle"), "Клиенты (4)");
    EXPECT_EQ(shownNames(screen), (QStringList{"Анна Смирнова", "Борис", "Вера", "—"}));
    screenshot(window.get(), "clients_list");

    struct Case {
        const char *query;
        QStringList names;
    };
    // The query is trimmed and matched without regard to case, anywhere inside the field: "900555"
    // is found within 89005556677.
    const Case cases[] = {
        {"  смирн ", {"Анна Смирнова"}},
        // The card number is compared in small letters.
        {"AB-77", {"Борис"}},
        {"900555", {"Вера"}},
        // A phone stored with blanks is not found by its digits alone.
        {"900111", {}},
        {"900 111", {"Анна Смирнова"}},
        {"1234", {"—"}},
        {"нет такого", {}},
        {"", {"Анна Смирнова", "Борис", "Вера", "—"}},
    };
    for (const auto &c : cases) {
        // Cleared first so that each query stands alone and does not build on the one before.
        screen->searchField()->clear();
        typeInto(screen->searchField(), QString::fromUtf8(c.query));
        EXPECT_EQ(shownNames(screen), c.names) << c.query;
        // The count in the title is of the rows found, not of all clients held.
        EXPECT_EQ(textOf(window.get(), "dataListTitle"), QStringLiteral("Клиенты (%1)").arg(c.names.size())) << c.query;
    }

    screen->searchField()->clear();
    typeInto(screen->searchField(), "нет такого");
    screenshot(window.get(), "clients_nothing_found");

    // The shell's rebuild keeps the search text.
    rebuild(screen);
    EXPECT_EQ(screen->searchField()->text(), "нет такого");
    // The filter must survive along with its text; if only the text were kept, the title would be
    // back at 4.
    EXPECT_EQ(textOf(window.get(), "dataListTitle"), "Клиенты (0)");
}
