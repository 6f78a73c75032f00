/*
 * Checks the card field that finds a client by card number and tells its owner, plus the texts
 * shown for phones and bonus balances. A change of the card text leads to a lookup, and the result
 * reaches the owner's callback later, from the event loop, so the tests must wait for a report
 * before they look at it. Owner records the reports, and the fixture's typeCard and setCard change
 * the text and do the waiting. The last test puts the field into a form and follows how found
 * clients fill other fields and how the old contents come back.
 */
#include "widget_fixture.h"

#include "widgets/client_card_lookup_field.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>

#include <optional>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// A default QJsonValue is null, not undefined, so leaving out the phone writes "phone": null into
// the row. Only an undefined value leaves the key out.
QJsonObject client(const QString &id, const QString &name, const QJsonValue &card, const QJsonValue &phone = {},
                   const QJsonValue &balance = 0)
{
    QJsonObject c{{"id", id}, {"name", name}, {"bonus_balance", balance}};
    if (!card.isUndefined())
        c.insert("card_number", card);
    if (!phone.isUndefined())
        c.insert("phone", phone);
    return c;
}

// The order matters: "A-0012" contains "0012" and comes before the client whose whole card is
// "0012", which sets an exact match against a first match. Balances come as a whole number, a
// fraction and a text with a comma.
QJsonArray sampleClients()
{
    return QJsonArray{
        client("1", "Без карты", QJsonValue()),
        client("2", "Пробелы", "   "),
        client("3", "Анна Смирнова", "A-0012", "+7 900 123-45-67", 12),
        client("4", "Пётр Иванов", "0012", "8 (912) 000-11-22", 12.5),
        client("5", "Ольга", "B-7788", "1234", "7,25"),
    };
}

// Records what the owner is told.
struct Owner {
    // One entry per report in the order heard; an empty optional means nobody was found.
    QList<std::optional<QJsonObject>> reports;
    ClientCardLookupField::ResolvedCallback callback()
    {
        // The callback holds the address of this Owner, which therefore must not move or go away
        // while the field can still report.
        return [this](const std::optional<QJsonObject> &c) { reports.append(c); };
    }
    // Gives "none" both before the first report and after a lookup that found nobody, so a test
    // that must tell these apart looks at the number of reports.
    QString lastId() const
    {
        if (reports.isEmpty() || !reports.last())
            return QStringLiteral("none");
        return reports.last()->value("id").toString();
    }
};

class CardLookupTest : public WidgetTest {
protected:
    ClientCardLookupField *makeField(QJsonArray clients = sampleClients())
    {
        // The window is the parent and owns the field; the pointer kept in the fixture is only for
        // access.
        field = new ClientCardLookupField(std::move(clients), QString(), owner.callback(), true, window.get());
        layout->addWidget(field);
        layout->addStretch(1);
        return field;
    }

    // Types into the card field and waits until the owner has heard the
    // last keystroke's result.
    void typeCard(const QString &text)
    {
        // Counted before typing, since reports could arrive while the keys are being sent.
        const qsizetype before = owner.reports.size();
        typeInto(field->cardField(), text);
        // Typing brings one report per key, so "A-001" needs five more than before. Stopping at
        // the first would leave later ones to land in the next step. A failed ASSERT leaves only
        // this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return owner.reports.size() >= before + text.size(); }, 5s));
    }

    // Replaces the whole text in one change, so a single new report is enough. QLineEdit signals
    // no change when the text stays the same, so pass one that differs from the current text.
    void setCard(const QString &text)
    {
        const qsizetype before = owner.reports.size();
        field->cardField()->setText(text);
        ASSERT_TRUE(waitUntil([&] { return owner.reports.size() > before; }, 5s));
    }

    Owner owner;
    ClientCardLookupField *field = nullptr;
};

} // namespace

TEST_F(CardLookupTest, ExactCardWinsThenTheFirstContainingOneInListOrder)
{
    makeField();
    showWindow();
    struct Case {
        const char *text;
        const char *id;
    };
    const Case cases[] = {
        {"0012", "4"},     // exact, although A-0012 comes first and contains it
        {" a-0012 ", "3"}, // case and surrounding blanks ignored
        {"12", "3"},       // only contained: the first in list order
        {"7788", "5"},
        {"b-7788", "5"},
        {"999", "none"},
        {"   ", "none"},   // a blank card on file is never found
        {"", "none"},
    };
    for (const Case &c : cases) {
        setCard(QString::fromUtf8(c.text));
        EXPECT_EQ(owner.lastId(), QString::fromUtf8(c.id)) << c.text;
        // The field's own answer must match what the owner heard last, or a form reading one and a
        // form listening to the other would disagree.
        EXPECT_EQ(field->resolvedClient() ? field->resolvedClient()->value("id").toString() : QStringLiteral("none"),
                  QString::fromUtf8(c.id))
            << c.text;
    }
}

TEST_F(CardLookupTest, OwnerHearsAfterTheFrameOnceForEveryChangeAndNeverAfterTheFieldIsGone)
{
    makeField();
    // Not from inside the owner's own code: nothing yet while it builds.
    EXPECT_TRUE(owner.reports.isEmpty());
    showWindow();
    // The field reports once by itself after it is shown, so this report has to be let through
    // before counting the ones caused by typing.
    ASSERT_TRUE(waitUntil([&] { return owner.reports.size() == 1; }, 5s));
    EXPECT_EQ(owner.reports.first(), std::nullopt) << "the empty starting text finds nobody";

    // Key by key: one report per keystroke, the same result heard again.
    typeCard(QStringLiteral("A-00"));
    // One starting report plus four keys. The loop begins at 1 to skip the starting one; already
    // "A" finds client 3, and so does each longer prefix.
    ASSERT_EQ(owner.reports.size(), 5);
    for (int i = 1; i < 5; ++i) {
        ASSERT_TRUE(owner.reports.at(i)) << i;
        EXPECT_EQ(owner.reports.at(i)->value("id"), QJsonValue("3")) << i;
    }

    // Enter looks up again.
    QTest::keyClick(field->cardField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return owner.reports.size() == 6; }, 5s));
    EXPECT_EQ(owner.lastId(), QStringLiteral("3"));

    // A change whose report is still queued when the field goes away is
    // never reported.
    field->cardField()->setText(QStringLiteral("0012"));
    // No event loop runs between the change and the delete, so the report is still waiting at this
    // point. The wait below gives a stray one the chance to arrive and be counted.
    delete field;
    field = nullptr;
    QTest::qWait(30);
    EXPECT_EQ(owner.reports.size(), 6);
}

TEST_F(CardLookupTest, NewClientListWaitsForTheNextChangeAndInputCanBeSwitchedOff)
{
    makeField();
    showWindow();
    setCard(QStringLiteral("0012"));
    EXPECT_EQ(owner.lastId(), QStringLiteral("4"));
    const qsizetype heard = owner.reports.size();
    field->setClients(QJsonArray{client("9", "Новый", "0012")});
    QTest::qWait(30);
    EXPECT_EQ(owner.reports.size(), heard);
    EXPECT_EQ(field->resolvedClient()->value("id"), QJsonValue("4")) << "the last result stands";
    // The key is added to the text, which becomes "00129". Card "0012" does not contain that, so
    // nobody is found, now in the new list.
    typeCard(QStringLiteral("9"));
    EXPECT_EQ(owner.lastId(), QStringLiteral("none"));
    setCard(QStringLiteral("0012"));
    EXPECT_EQ(owner.lastId(), QStringLiteral("9"));

    field->setInputEnabled(false);
    EXPECT_FALSE(field->cardField()->isEnabled());
    field->setInputEnabled(true);
    EXPECT_TRUE(field->cardField()->isEnabled());
}

TEST_F(CardLookupTest, ShowsWhoWasFoundOrThatNobodyWas)
{
    QJsonArray clients = sampleClients();
    // These two have no phone, and one has an empty name as well, to show what the line puts in
    // place of missing parts.
    clients.append(client("6", "", "NONAME", QJsonValue(), 3));
    clients.append(client("7", "Без телефона", "NOPHONE", QJsonValue(), 0));
    makeField(clients);
    showWindow();
    EXPECT_EQ(findVisible<QLabel>(window.get(), "clientCardNotFound"), nullptr) << "an empty field shows no note";
    EXPECT_EQ(findVisible<QWidget>(window.get(), "clientCardFound"), nullptr);
    screenshot(window.get(), "widgets_card_lookup_empty");

    struct Case {
        const char *card;
        const char *line;
        const char *balance;
    };
    // The line joins name and phone tail and keeps its separator when there is no phone; an empty
    // name becomes a dash. The text balance "7,25" is read as a number and shown with a point.
    const Case cases[] = {
        {"A-0012", "Анна Смирнова · …5-67", "12 бон."},
        {"0012", "Пётр Иванов · …1-22", "12.50 бон."},
        {"B-7788", "Ольга · 1234", "7.25 бон."},
        {"NONAME", "— · ", "3 бон."},
        {"NOPHONE", "Без телефона · ", "0 бон."},
    };
    for (const Case &c : cases) {
        setCard(QString::fromUtf8(c.card));
        EXPECT_EQ(textOf(window.get(), "clientCardName"), QString::fromUtf8(c.line)) << c.card;
        EXPECT_EQ(textOf(window.get(), "clientCardBalance"), QString::fromUtf8(c.balance)) << c.card;
        EXPECT_EQ(findVisible<QLabel>(window.get(), "clientCardNotFound"), nullptr);
        if (QString::fromUtf8(c.card) == QStringLiteral("0012"))
            screenshot(window.get(), "widgets_card_lookup_found");
    }

    setCard(QStringLiteral("X-404"));
    // After a hit, a miss must take the found client's panel away as well as show the note.
    EXPECT_EQ(findVisible<QWidget>(window.get(), "clientCardFound"), nullptr);
    EXPECT_EQ(textOf(window.get(), "clientCardNotFound"), QStringLiteral("Карта не найдена в локальной базе"));
    QTest::qWait(20);
    screenshot(window.get(), "widgets_card_lookup_not_found");
}

TEST(CardLookup, PhoneTailAndBonusTexts)
{
    // Trimming comes first. Up to four characters are shown whole, and from longer texts the last
    // four follow an ellipsis. They are characters, not digits: "123-45-67" ends in "5-67".
    const std::pair<std::optional<QString>, QString> phones[] = {
        {QStringLiteral("+7 900 123-45-67"), QStringLiteral("…5-67")},
        {QStringLiteral("  1234  "), QStringLiteral("1234")},
        {QStringLiteral("12345"), QStringLiteral("…2345")},
        {QStringLiteral("   "), QString()},
        {std::nullopt, QString()},
    };
    for (const auto &[phone, shown] : phones)
        EXPECT_EQ(ClientCardLookupField::formatPhoneShort(phone), shown) << phone.value_or("none").toStdString();

    // Whole balances have no decimals, others have two. 0.125 is exact in binary and so a true
    // tie; rounding to the even digit would give 0.12 instead of 0.13.
    const std::pair<double, const char *> balances[] = {{12, "12"}, {12.5, "12.50"}, {0, "0"}, {0.125, "0.13"}, {-3, "-3"}};
    for (const auto &[balance, text] : balances)
        EXPECT_EQ(formatBonusBalance(balance), QString::fromUtf8(text)) << balance;
}

TEST_F(WidgetTest, BonusChipShowsTheBalance)
{
    QLabel *whole = clientBonusChip(12, window.get());
    QLabel *part = clientBonusChip(12.5, window.get());
    layout->addWidget(whole);
    layout->addWidget(part);
    layout->addStretch(1);
    showWindow();
    EXPECT_EQ(whole->text(), QStringLiteral("Бонусы: 12"));
    EXPECT_EQ(part->text(), QStringLiteral("Бонусы: 12.50"));
    screenshot(window.get(), "widgets_client_bonus_chip");
}

// An owner form: a card field over a name and a phone field that a found
// client fills in. A prefix of a card may find some client; when the full
// number finds nobody, the form gets back what it held.
TEST_F(CardLookupTest, FormGivesBackWhatAPrefixLinkOverwrote)
{
    auto *name = new QLineEdit(QStringLiteral("Мария"), window.get());
    auto *phone = new QLineEdit(QStringLiteral("7 999 000 11 22"), window.get());
    layout->addWidget(name);
    layout->addWidget(phone);
    std::optional<QString> clientId = QStringLiteral("77"); // bound earlier by phone
    CardLinkedFields linked({name, phone});
    Owner relay;
    owner.reports.clear();
    makeField();
    // Replaces the callback set by makeField before the window is shown, so the starting report
    // already goes through the form.
    field->setOnResolved([&](const std::optional<QJsonObject> &c) {
        owner.reports.append(c);
        if (c) {
            // The values stand in the same order as the fields given to linked. The id goes in
            // before the next line overwrites it. Typing "A-001" links five times, and from the
            // second time on the id passed is already "3"; since "77" comes back later, the first
            // link's contents are the ones kept.
            linked.link({c->value("name").toString(), c->value("phone").toString()}, clientId);
            clientId = c->value("id").toString();
        } else if (auto before = linked.unlink()) {
            // Reached only when a link was in force. The empty starting text also finds nobody,
            // but then there is nothing to undo and the form stays as it is.
            clientId = *before;
        }
    });
    showWindow();

    typeCard(QStringLiteral("A-001"));
    EXPECT_EQ(name->text(), QStringLiteral("Анна Смирнова")) << "a prefix links the first card holding it";
    EXPECT_EQ(clientId, QStringLiteral("3"));
    // Makes the card "A-0019", which no client has, so the link is undone.
    typeCard(QStringLiteral("9"));
    EXPECT_EQ(owner.lastId(), QStringLiteral("none"));
    EXPECT_EQ(name->text(), QStringLiteral("Мария"));
    EXPECT_EQ(phone->text(), QStringLiteral("7 999 000 11 22"));
    EXPECT_EQ(clientId, QStringLiteral("77"));

    // A field the user edited while linked keeps the user's text.
    QTest::keyClick(field->cardField(), Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return owner.lastId() == QStringLiteral("3"); }, 5s));
    // Done only after the link is in place again, so that it counts as the user's edit and not as
    // the contents from before the link.
    phone->setText(QStringLiteral("7 900 555 66 77"));
    typeCard(QStringLiteral("X"));
    EXPECT_EQ(name->text(), QStringLiteral("Мария"));
    EXPECT_EQ(phone->text(), QStringLiteral("7 900 555 66 77"));
    EXPECT_EQ(clientId, QStringLiteral("77"));

    // Nobody found with no link going: nothing to give back.
    EXPECT_FALSE(linked.unlink().has_value());
}
