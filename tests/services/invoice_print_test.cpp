/*
 * Checks the printed order forms, from the template helpers up to the file handed to a program
 * that opens it. Renderer tests pass an order as JSON through renderOrder with a small in-memory
 * template, and fields() turns the finished block back into a map, so an expectation can name one
 * placeholder. Page tests compare the HTML wrapper, and the last test sends hostile text through
 * the shipped templates. File tests use a fake clock, because file names carry its milliseconds,
 * and a recording opener. Documents written without a folder share one per process, so those tests
 * remove their files to keep the expected names free.
 */
#include "core/errors.h"
#include "services/crm_carpet_print.h"
#include "services/crm_dry_cleaning_print.h"
#include "services/invoice_template.h"
#include "services/print_document.h"

#include "support/fake_clock.h"
#include "support/recording_opener.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace dorlemix;
using namespace std::chrono_literals;

// GoogleTest calls this to show a QString as text in a failure message. It must stay in the global
// namespace, where QString is declared, because it is found by argument-dependent lookup; inside
// the unnamed namespace below it would be missed.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Decodes a literal as UTF-8, so the Cyrillic expectations hold only while this source is saved
// and compiled as UTF-8.
QString q(const char *s)
{
    return QString::fromUtf8(s);
}

// Test templates: every placeholder as KEY=[[NAME]] between bars, two
// style elements, so a rendered block can be read back field by field.
const QString dryTemplate = QStringLiteral(
    "<html><head><style>.a{color:red}</style><style media=\"print\">.b{}</style></head><body>"
    "|N=[[ORDER_NUMBER]]|C=[[CLIENT_NAME]]|P=[[PHONE]]|T=[[TOTAL_AMOUNT]]|K=[[ITEMS_COUNT]]"
    "|A=[[ACCEPTANCE_DATE]]|D=[[COMPLETION_DATE]]|O=[[OPERATOR]]|Y=[[YEAR]]|F=[[COMPANY_NAME]]"
    "|S=[[COMPANY_SUBTITLE]]|AD=[[COMPANY_ADDRESS]]|PH=[[COMPANY_PHONE]]|R=[[ITEMS_ROWS]]|U=[[UNKNOWN]]"
    "|N2=[[ORDER_NUMBER]]|</body></html>");

// Keys must differ within one template: fields() stores them in a map, where a repeated key would
// keep just its last value. That is why the second order number in the dry cleaning template is
// N2.
const QString carpetTemplate = QStringLiteral(
    "<html><head><style>.c{}</style></head><body>"
    "|N=[[ORDER_NUMBER]]|C=[[CLIENT_NAME]]|CI=[[CITY]]|DT=[[DATE]]|ST=[[STREET]]|DI=[[DISTRICT]]"
    "|P=[[PHONE]]|P2=[[PHONE2]]|O=[[OPERATOR]]|SQ=[[TOTAL_SQUARE]]|T=[[TOTAL_AMOUNT]]|F=[[COMPANY_NAME]]"
    "|PH=[[COMPANY_PHONE]]|PP=[[COMPANY_PHONE_PLUS]]|R=[[CARPETS_ROWS]]|NO=[[PICKUP_NOTES_ROW]]|</body></html>");

// The order is address, dry cleaning phone, carpet phone: the dry cleaning form prints the second
// value and the carpet form the third. The two phones differ, so swapping them fails a test.
const PrintSettings settings{q("ул. Садовая, 5"), q("+7 (900) 000-11-22"), q("8 (800) 555-35-35")};

// Reads a rendered block back into key and value. Values stay HTML-escaped, as printed. A value
// holding a bar would be cut in two, so test data must not contain one.
QMap<QString, QString> fields(const QString &block)
{
    const qsizetype start = block.indexOf(QStringLiteral("<div class=\"invoice-scale\">"));
    // 27 is the length of the opening div searched for above, and 18 that of the three closing div
    // tags, six characters each. Both numbers must follow the wrapper that invoice::block writes.
    const QString body = block.mid(start + 27, block.size() - start - 27 - 18);
    QMap<QString, QString> out;
    for (const QString &part : body.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        // The split is at the first equals sign, so later ones stay in the value. The item rows
        // need this, because their class attributes contain equals signs.
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        out.insert(part.left(eq), part.mid(eq + 1));
    }
    return out;
}

QMap<QString, QString> dry(const QJsonObject &order)
{
    // Company, operator and year are fixed here, so an expected Чистота, Анна or 2026 comes from
    // this call and not from the order.
    return fields(CrmDryCleaningPrint::renderOrder(dryTemplate, order, q("Чистота"), q("Анна"), settings, 2026));
}

QMap<QString, QString> carpet(const QJsonObject &order)
{
    // No operator is passed, unlike for dry cleaning: the carpet form takes it from the crew names
    // in the order.
    return fields(CrmCarpetPrint::renderOrder(carpetTemplate, order, q("Ковры+"), settings));
}

// The names of the ten item slots, in slot order.
QStringList slotNames(const QString &rows)
{
    // Captures the slot number and its text. The lazy match stops at the first closing cell tag; a
    // greedy one would run on into the neighbouring slot of the same row.
    static const QRegularExpression slot(
        QStringLiteral("<td class=\"item-num\">(\\d+)</td><td class=\"item-desc\">(.*?)</td>"));
    // A row holds slot 1 beside slot 6, so the matches arrive as 1, 6, 2, 7 and so on. The map
    // sorts them by number, and values() then returns them in slot order.
    QMap<int, QString> bySlot;
    auto it = slot.globalMatch(rows);
    while (it.hasNext()) {
        const auto m = it.next();
        bySlot.insert(m.captured(1).toInt(), m.captured(2));
    }
    return bySlot.values();
}

int countOf(const QString &text, const QString &what)
{
    return static_cast<int>(text.count(what));
}

} // namespace

TEST(InvoiceTemplate, EscapesAllFiveCharacters)
{
    EXPECT_EQ(invoice::esc(q("<b>&\"'x")), q("&lt;b&gt;&amp;&quot;&#39;x"));
    // Text that already looks like an entity is escaped again, so the reader sees exactly what was
    // typed. It also means that escaping a value twice would show up on paper.
    EXPECT_EQ(invoice::esc(q("&amp;")), q("&amp;amp;"));
}

TEST(InvoiceTemplate, FixedNotationRoundsTheExactValueHalvesAway)
{
    struct Case {
        double value;
        int decimals;
        const char *text;
    };
    // 0.125 and 0.0625 are exact in binary, so they are true halves and move away from zero.
    // 2.675, 1.005 and 9.995 are stored slightly below their decimal text and therefore round
    // down. A negative value that rounds to zero loses its minus sign.
    const Case cases[] = {
        {0.125, 2, "0.13"}, {2.675, 2, "2.67"}, {1.005, 2, "1.00"}, {-0.125, 2, "-0.13"}, {-0.001, 2, "0.00"},
        {9.995, 2, "9.99"}, {9.9951, 2, "10.00"}, {1234567.5, 0, "1234568"}, {0.0625, 3, "0.063"}, {0, 2, "0.00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(invoice::fixed(c.value, c.decimals), q(c.text)) << c.value;
}

TEST(InvoiceTemplate, PlaceholdersAreReplacedInOnePass)
{
    const QHash<QString, QString> values{{q("A"), q("[[B]]")}, {q("B"), q("<b>")}};
    // The value of A is itself a placeholder and stays as text, since inserted values are not
    // scanned again. The unknown C is left in place, and names are case-sensitive, so the small a
    // does not pick up the value of A. The markup of B goes in raw: fill does not escape, so its
    // callers have to.
    EXPECT_EQ(invoice::fill(q("[[A]] [[B]] [[A]] [[C]] [[a]]"), values), q("[[B]] <b> [[B]] [[C]] [[a]]"));
}

TEST(InvoiceTemplate, BlockTakesStylesAndBody)
{
    // Without a body tag the whole input becomes the body, its style elements included. The
    // contents of the style elements are also collected into one, joined by a line break and
    // without their attributes.
    EXPECT_EQ(invoice::block(q("<style>x</style><p>no body</p><style id=\"s\">y\nz</style>")),
              q("<div class=\"invoice-container\"><div class=\"invoice-content\"><style type=\"text/css\">x\ny\nz"
                "</style><div class=\"invoice-scale\"><style>x</style><p>no body</p><style id=\"s\">y\nz</style>"
                "</div></div></div>"));
    // With a body tag just its inside is taken, line breaks kept and its own attributes dropped.
    // The style element is written even when there is nothing to put in it.
    EXPECT_EQ(invoice::block(q("<body class=\"k\">\nhi\n</body>")),
              q("<div class=\"invoice-container\"><div class=\"invoice-content\"><style type=\"text/css\"></style>"
                "<div class=\"invoice-scale\">\nhi\n</div></div></div>"));
}

TEST(InvoiceTemplate, LoadKeepsTheFirstSuccessfulRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(q("t.html"));
    // The failure is not remembered: the same path loads below once the file exists.
    EXPECT_THROW(invoice::load(path), std::runtime_error) << "missing file";
    {
        // The inner scope closes the file, which flushes the buffered bytes to disk before load
        // reads them.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<p>шаблон</p>");
    }
    EXPECT_EQ(invoice::load(path), q("<p>шаблон</p>"));
    // With the file gone, the second answer can only come from memory. A template changed on disk
    // after its first read is thus not picked up for that path.
    QFile::remove(path);
    EXPECT_EQ(invoice::load(path), q("<p>шаблон</p>")) << "kept after the first read";
}

TEST(CrmDryCleaningPrint, EmptyListGivesTheWrapperOnly)
{
    const dorlemix::test::FakeClock clock;
    const QString doc = CrmDryCleaningPrint::buildInvoicesHtmlFrom(dryTemplate, {}, q("Чистота"), q("Анна"), settings, clock);
    // The page is compared character by character, so a change to the wrapper, its styles or its
    // script has to be repeated here. The blank line before the script is where the rendered
    // orders would stand. The script waits 400 ms after loading before it opens the print dialog.
    EXPECT_EQ(doc,
              q("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>Накладная — Чистота</title>\n"
                "<style>\n.invoice-container{page-break-after:always;margin:0;padding:0}\n"
                ".invoice-container:last-child{page-break-after:auto}\n"
                "@media print{.no-print{display:none!important}}\n"
                ".no-print{padding:12px;background:#f1f5f9;margin-bottom:8px}\n</style>\n</head><body>\n"
                "<div class=\"no-print\"><button onclick=\"window.print()\" "
                "style=\"padding:10px 20px;font-size:14px;cursor:pointer\">Печать</button></div>\n"
                "\n<script>window.addEventListener('load',function(){setTimeout(function(){window.print()},400)});"
                "</script>\n</body></html>"));
}

TEST(CrmDryCleaningPrint, FillsEveryPlaceholder)
{
    const auto f = dry({{"display_no", "Х12"},
                        {"client_name", "Иванов"},
                        {"phone", "8 999 111-22-33"},
                        {"total_amount", 1250.5},
                        {"items", QJsonArray{QJsonObject{{"item_name", "Пальто"}, {"quantity", 2}}}},
                        {"created_at", "2026-03-05T10:20:30.123456"},
                        {"updated_at", "2026-03-09T08:00:00Z"},
                        {"status", "ready"}});
    EXPECT_EQ(f.value("N"), q("Х12"));
    EXPECT_EQ(f.value("N2"), q("Х12")) << "every occurrence is replaced";
    EXPECT_EQ(f.value("C"), q("Иванов"));
    EXPECT_EQ(f.value("P"), q("8 999 111-22-33")) << "phone printed as stored";
    EXPECT_EQ(f.value("T"), q("1250.50 ₽"));
    // The count adds up quantities, not lines: one line of quantity 2 gives 2.
    EXPECT_EQ(f.value("K"), q("2"));
    EXPECT_EQ(f.value("A"), q("05.03.2026"));
    // The completion date is taken from updated_at, and it is printed here because the status is
    // ready.
    EXPECT_EQ(f.value("D"), q("09.03.2026"));
    EXPECT_EQ(f.value("O"), q("Анна"));
    EXPECT_EQ(f.value("Y"), q("2026"));
    EXPECT_EQ(f.value("F"), q("Чистота"));
    EXPECT_EQ(f.value("S"), q("ХИМЧИСТКА"));
    EXPECT_EQ(f.value("AD"), q("ул. Садовая, 5"));
    EXPECT_EQ(f.value("PH"), q("+7 (900) 000-11-22"));
    EXPECT_EQ(f.value("U"), q("[[UNKNOWN]]"));
    EXPECT_EQ(slotNames(f.value("R")).value(0), q("Пальто ×2"));

    // Checked on the raw block, because fields() cuts away everything before the body and so loses
    // the collected styles.
    const auto block = CrmDryCleaningPrint::renderOrder(dryTemplate, {}, {}, {}, settings, 2026);
    EXPECT_TRUE(block.contains(q("<style type=\"text/css\">.a{color:red}\n.b{}</style>")));
}

TEST(CrmDryCleaningPrint, FieldFallbacks)
{
    // A name of spaces counts as missing and lets customer_name step in. Trimming serves that test
    // alone; a name that passes it is printed with its spaces.
    EXPECT_EQ(dry({{"client_name", "  "}, {"customer_name", "Петров"}}).value("C"), q("Петров"));
    EXPECT_EQ(dry({{"client_name", " Иванов "}}).value("C"), q(" Иванов ")) << "untrimmed";
    EXPECT_EQ(dry({{"created_by_user_name", "Олег"}}).value("O"), q("Олег"));
    // A blank creator name falls back to the operator passed by dry(), just as a missing one does.
    EXPECT_EQ(dry({{"created_by_user_name", " "}}).value("O"), q("Анна"));
    EXPECT_EQ(dry({}).value("T"), q("0.00 ₽"));
    EXPECT_EQ(dry({{"total_amount", 0.125}}).value("T"), q("0.13 ₽"));
    // Amounts sent as text print as their number; unreadable text as 0.
    EXPECT_EQ(dry({{"total_amount", "99.9"}}).value("T"), q("99.90 ₽"));
    EXPECT_EQ(dry({{"total_amount", "abc"}}).value("T"), q("0.00 ₽"));
    // The status decides whether the date appears: the same updated_at is left out for a new order
    // and printed for a delivered one.
    EXPECT_EQ(dry({{"status", "new"}, {"updated_at", "2026-03-09"}}).value("D"), QString());
    EXPECT_EQ(dry({{"status", "delivered"}, {"updated_at", "2026-03-09"}}).value("D"), q("09.03.2026"));
}

TEST(CrmDryCleaningPrint, OrderNumbers)
{
    struct Case {
        QJsonObject order;
        const char *number;
    };
    // display_no wins unless it is the offline marker. Next comes a seq above zero, prefixed with
    // Х and padded to two digits, so 5 gives Х05 while 123 keeps its three. A seq of 0, as a
    // number or as text, gives way to id, and an order with none of these gets an empty number.
    const Case cases[] = {
        {{{"display_no", "Х07"}, {"seq", 5}}, "Х07"},
        {{{"display_no", "оффлайн"}, {"seq", 5}, {"id", "local:1"}}, "Х05"},
        {{{"display_no", "оффлайн"}, {"seq", 0}, {"id", "local:1"}}, "local:1"},
        {{{"seq", "0"}, {"id", 77}}, "77"},
        {{{"seq", 123}}, "Х123"},
        {{{"seq", QJsonValue::Null}}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CrmDryCleaningPrint::orderNumber(c.order), q(c.number)) << c.number;
}

TEST(CrmDryCleaningPrint, ItemSlots)
{
    QJsonArray twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(QJsonObject{{"item_name", QStringLiteral("Вещь %1").arg(i)}});
    const QString rows = dry({{"items", twelve}}).value("R");
    const QStringList names = slotNames(rows);
    // Stops the test on a wrong size, since first() and last() below must not be called on an
    // empty list. Items 11 and 12 have no slot and are dropped.
    ASSERT_EQ(names.size(), 10);
    EXPECT_EQ(names.first(), q("Вещь 1"));
    EXPECT_EQ(names.last(), q("Вещь 10"));
    EXPECT_FALSE(rows.contains(q("Вещь 11")));
    // Slots run down the columns: row 1 holds 1 and 6, row 2 holds 2 and 7. Ten slots therefore
    // make the five rows counted below.
    EXPECT_TRUE(rows.startsWith(q("<tr><td class=\"item-num\">1</td><td class=\"item-desc\">Вещь 1</td>"
                                  "<td class=\"item-num\">6</td><td class=\"item-desc\">Вещь 6</td></tr>")))
        << "slot 6 stands beside slot 1";
    EXPECT_EQ(countOf(rows, q("<tr>")), 5);

    // The suffix is left out for 1, for the nearly equal 1.0001 and for a missing quantity, which
    // counts as one. The name is trimmed before the suffix is added, and markup in it is escaped.
    const QJsonArray quantities{QJsonObject{{"item_name", "А"}, {"quantity", 1}},
                                QJsonObject{{"item_name", "Б"}, {"quantity", 1.0001}},
                                QJsonObject{{"item_name", "В"}, {"quantity", 2}},
                                QJsonObject{{"item_name", " Г "}, {"quantity", 2.5}},
                                QJsonObject{{"item_name", "<Д&\"'>"}}};
    const auto f = dry({{"items", quantities}});
    // The sixth entry is an unused slot: its cells are still printed, with empty text. QString()
    // compares equal to it, because Qt treats null and empty strings as equal.
    EXPECT_EQ(slotNames(f.value("R")).mid(0, 6),
              (QStringList{q("А"), q("Б"), q("В ×2"), q("Г ×2.5"), q("&lt;Д&amp;&quot;&#39;&gt;"), QString()}));
    EXPECT_EQ(f.value("K"), q("7.5")) << "1+1.0001+2+2.5+1 at three decimals";

    // A semicolon and a line break both separate items, and the empty piece between them after
    // Пальто gives no item. The Latin x2 at the end is read as a quantity, so the count is 1 + 1 +
    // 2 = 4.
    const auto fromText = dry({{"items_text", "Пальто;\nБрюки; Шуба x2"}});
    EXPECT_EQ(slotNames(fromText.value("R")).mid(0, 4), (QStringList{q("Пальто"), q("Брюки"), q("Шуба ×2"), QString()}));
    EXPECT_EQ(fromText.value("K"), q("4"));
}

TEST(CrmDryCleaningPrint, ItemsCountFallsBackToTextPieces)
{
    // Named lines of quantity 0 each count as one item.
    DryCleaningLineItem zero;
    zero.itemName = q("А");
    zero.quantity = 0;
    EXPECT_EQ(CrmDryCleaningPrint::itemsCount({zero}, {}), 1);
    // Three names separated by a semicolon and a line break.
    EXPECT_EQ(CrmDryCleaningPrint::itemsCount({}, {{"items_text", "Пальто; Брюки\nШуба"}}), 3);
    // Pieces that are blank after the split are not counted, so a lone separator gives 0.
    EXPECT_EQ(CrmDryCleaningPrint::itemsCount({}, {{"items_text", " ; "}}), 0);
    EXPECT_EQ(CrmDryCleaningPrint::itemsCount({}, {}), 0);
    // Names come from the text when no line is named.
    const auto f = dry({{"items", QJsonArray{QJsonObject{{"item_name", ""}, {"from_pickup", true}}}},
                        {"items_text", "Пальто; Брюки\nШуба"}});
    // The items array is not empty here, yet its one line has no name. Both the slots and the
    // count then come from the text, which gives three names and 3.
    EXPECT_EQ(slotNames(f.value("R")).mid(0, 3), (QStringList{q("Пальто"), q("Брюки"), q("Шуба")}));
    EXPECT_EQ(f.value("K"), q("3"));
}

TEST(CrmDryCleaningPrint, QuantityText)
{
    struct Case {
        double value;
        const char *text;
    };
    // At most three decimals are kept and trailing zeros after the point are dropped, so 0.3333
    // gives 0.333 and 1.25 stays as it is. Zeros before the point remain, hence 1000000 without an
    // exponent. Values that round to zero print as 0 without a minus sign.
    const Case cases[] = {{2, "2"}, {-0.0, "0"}, {1.5, "1.5"}, {0.3333, "0.333"}, {0.0004, "0"}, {-0.0004, "0"},
                          {2.0005, "2.001"}, {1.25, "1.25"}, {-3, "-3"}, {1e6, "1000000"}};
    for (const auto &c : cases)
        EXPECT_EQ(CrmDryCleaningPrint::fmtQty(c.value), q(c.text)) << c.value;
}

TEST(CrmDryCleaningPrint, Dates)
{
    struct Case {
        const char *text;
        const char *date;
    };
    // Blanks around the text are ignored. The whole text has to be valid: a day that does not
    // exist or an hour of 25 gives an empty result even where the rest could be read. Text already
    // in day-first order is not accepted as input.
    const Case cases[] = {
        {"2026-03-05", "05.03.2026"},
        {" 2026-03-05T23:30:00 ", "05.03.2026"},
        {"2026-03-05T23:30:00.123456", "05.03.2026"},
        {"2026-03-05T23:30:00Z", "05.03.2026"},       // the UTC date, not converted
        {"2026-03-05T23:30:00+05:00", "05.03.2026"},  // the date as written
        {"2026-03-05 10:00:00", "05.03.2026"},
        {"2026-02-30", ""},
        {"2026-03-05T25:00:00", ""},
        {"05.03.2026", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CrmDryCleaningPrint::formatDate(q(c.text)), q(c.date)) << c.text;
}

TEST(CrmDryCleaningPrint, ValuesAreEscapedAndNeverExpanded)
{
    const dorlemix::test::FakeClock clock;
    // The values contain placeholders of the template itself. If filled text were scanned again,
    // the name would bring in a second set of item rows, and slot 1 would be found twice below.
    const QJsonObject order{{"client_name", "[[ITEMS_ROWS]] <b>&\"'"},
                            {"phone", "[[PHONE]]"},
                            {"items", QJsonArray{QJsonObject{{"item_name", "Пальто"}}}}};
    const QString doc = CrmDryCleaningPrint::buildInvoicesHtmlFrom(dryTemplate, {order}, q("A&B <\"Co\"> 'x'"),
                                                                   q("Анна"), settings, clock);
    // The title belongs to the page wrapper and not to the template, so the company name needs its
    // own escaping there.
    EXPECT_TRUE(doc.contains(q("<title>Накладная — A&amp;B &lt;&quot;Co&quot;&gt; &#39;x&#39;</title>")));
    EXPECT_TRUE(doc.contains(q("|C=[[ITEMS_ROWS]] &lt;b&gt;&amp;&quot;&#39;|")));
    EXPECT_TRUE(doc.contains(q("|P=[[PHONE]]|")));
    EXPECT_EQ(countOf(doc, q("<td class=\"item-num\">1</td>")), 1) << "item rows placed once, in their own slot";
}

TEST(CrmCarpetPrint, Sums)
{
    const auto f = carpet({{"carpets", QJsonArray{QJsonObject{{"carpet_no", 1}, {"sqm", 2.5}},
                                                  QJsonObject{{"carpet_no", 2}, {"sqm", 3.1}, {"size_class", "small"}}}}});
    // 2.5 + 3.1 = 5.6 square metres, and at 200 a metre that makes 1120.
    EXPECT_EQ(f.value("SQ"), q("5.60 м²"));
    EXPECT_EQ(f.value("T"), q("1120 руб."));
    // Two carpets share a table row, each with a number cell and a description cell. A carpet
    // without a size class is described as Ковёр.
    EXPECT_TRUE(f.value("R").startsWith(q("<tr><td>1</td><td>Ковёр, 2.50 м²</td><td>2</td><td>Маленький, 3.10 м²</td></tr>")));

    // The total is worked out from the full 1.0025, not from the printed 1.00, which would give
    // 200.
    const auto half = carpet({{"carpets", QJsonArray{QJsonObject{{"sqm", 1.0025}}}}});
    EXPECT_EQ(half.value("T"), q("201 руб.")) << "200.5 rounds away from zero";
    EXPECT_EQ(half.value("SQ"), q("1.00 м²"));

    // Without a positive area both totals are left blank instead of showing zero.
    const auto none = carpet({{"carpets", QJsonArray{QJsonObject{{"sqm", 0}}, QJsonObject{{"sqm", -2}}}}});
    EXPECT_EQ(none.value("SQ"), QString());
    EXPECT_EQ(none.value("T"), QString());
    // Square metres sent as text are read as numbers.
    EXPECT_EQ(carpet({{"carpets", QJsonArray{QJsonObject{{"sqm", "2"}}}}}).value("T"), q("400 руб."));
    // Unreadable text counts as no area, so the total is blank here as well.
    EXPECT_EQ(carpet({{"carpets", QJsonArray{QJsonObject{{"sqm", "abc"}}}}}).value("T"), QString());
}

TEST(CrmCarpetPrint, CarpetCounts)
{
    struct Case {
        QJsonObject order;
        int carpets;
        int rows;
    };
    // A carpet list longer than the limit of 16 that applies to a bare count.
    QJsonArray seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(QJsonObject{{"sqm", 1}});
    // A non-empty carpet list decides alone. Entries that are not objects are dropped, which can
    // leave 0 carpets. Otherwise the count is used, then the planned count, with fractions cut off
    // (3.9 gives 3) and the result held between 1 and 16. Listed carpets are not capped. Two fit
    // in a row and at least eight rows are printed, so 17 carpets need 9.
    const Case cases[] = {
        {{{"carpet_count", 20}}, 16, 8},
        {{{"carpet_count", 0}}, 1, 8},
        {{}, 1, 8},
        {{{"carpet_count", QJsonValue::Null}, {"carpet_count_planned", 3.9}}, 3, 8},
        {{{"carpet_count", "5"}}, 5, 8},                         // a count sent as text
        {{{"carpet_count", "x"}, {"carpet_count_planned", 2}}, 2, 8},  // unreadable: as missing
        {{{"carpets", QJsonArray{}}, {"carpet_count", 2}}, 2, 8},
        {{{"carpets", QJsonArray{1, "x"}}}, 0, 8},
        {{{"carpets", seventeen}}, 17, 9},
    };
    for (const auto &c : cases) {
        const auto carpets = CrmCarpetPrint::extractCarpets(c.order);
        EXPECT_EQ(carpets.size(), c.carpets);
        const QString rows = CrmCarpetPrint::buildCarpetsRows(carpets);
        EXPECT_EQ(countOf(rows, q("<tr>")), c.rows);
    }
    // An order that says nothing about carpets still gets one, numbered 1 and without a
    // description. The next line passes an empty list instead, and there even the number is
    // missing.
    const QString one = CrmCarpetPrint::buildCarpetsRows(CrmCarpetPrint::extractCarpets({}));
    EXPECT_TRUE(one.startsWith(q("<tr><td>1</td><td></td><td></td><td></td></tr><tr><td></td>")));
    EXPECT_EQ(CrmCarpetPrint::buildCarpetsRows({}), q("<tr><td></td><td></td><td></td><td></td></tr>").repeated(8));
    // Without "carpet_no" a carpet is numbered by its position.
    const QString positional = CrmCarpetPrint::buildCarpetsRows({QJsonObject{}, QJsonObject{}, QJsonObject{{"carpet_no", "<7>"}}});
    // Carpets are numbered by position in the whole list, not within the row. A given carpet_no
    // replaces the position and is escaped like other text.
    EXPECT_TRUE(positional.startsWith(q("<tr><td>1</td><td></td><td>2</td><td></td></tr><tr><td>&lt;7&gt;</td><td></td><td></td><td></td></tr>")));
}

TEST(CrmCarpetPrint, NotesRow)
{
    // Blank notes produce no row at all, not an empty one.
    EXPECT_EQ(CrmCarpetPrint::buildNotesRow(q("   ")), QString());
    // 120 characters is the longest note printed whole. The tag end in front of the text and the
    // closing tag behind it make the check cover the full value.
    const QString exact = QString(120, QLatin1Char('a'));
    EXPECT_TRUE(CrmCarpetPrint::buildNotesRow(exact).contains(q(">") + exact + q("</div>")));
    // One character over the limit, the note is cut to its first 117 characters and an ellipsis is
    // added.
    const QString longer = QString(121, QLatin1Char('b'));
    EXPECT_TRUE(CrmCarpetPrint::buildNotesRow(longer).contains(q(">") + QString(117, QLatin1Char('b')) + q("…</div>")));
    EXPECT_EQ(CrmCarpetPrint::buildNotesRow(q(" <x> ")),
              q("<div class=\"field-row field-row-notes\"><span class=\"field-label field-label-notes\">Прим.:</span>"
                "<div class=\"field-value field-value-notes\">&lt;x&gt;</div></div>"));
}

TEST(CrmCarpetPrint, FieldsCrewAndNumbers)
{
    // The two crew members are set up differently: a null driver staff name lets driver_name step
    // in, while a partner staff name of one space is present and so blocks partner_name.
    const auto f = carpet({{"customer_name", "Сидоров"}, {"city", "Казань"}, {"street", "Ленина, 1"},
                           {"district", "Центр"}, {"phone", "89001112233"}, {"phone2", "+7 900"},
                           {"driver_staff_name", QJsonValue::Null}, {"driver_name", "Иван"},
                           {"partner_staff_name", " "}, {"partner_name", "Пётр"},
                           {"pickup_notes", "Домофон 12"}, {"seq", 41}});
    EXPECT_EQ(f.value("N"), q("41"));
    EXPECT_EQ(f.value("C"), q("Сидоров"));
    EXPECT_EQ(f.value("CI"), q("Казань"));
    EXPECT_EQ(f.value("DT"), QString());
    EXPECT_EQ(f.value("ST"), q("Ленина, 1"));
    EXPECT_EQ(f.value("DI"), q("Центр"));
    EXPECT_EQ(f.value("P"), q("89001112233"));
    EXPECT_EQ(f.value("P2"), q("+7 900"));
    // The blank partner is then left out together with the separator, which leaves the driver
    // alone.
    EXPECT_EQ(f.value("O"), q("Иван")) << "a blank partner staff name is not replaced by partner_name";
    EXPECT_EQ(f.value("F"), q("Ковры+"));
    EXPECT_EQ(f.value("PH"), q("8 (800) 555-35-35"));
    // The plus form keeps the digits of the company phone and puts a plus in front. The leading 8
    // is not turned into a 7.
    EXPECT_EQ(f.value("PP"), q("+88005553535"));
    EXPECT_TRUE(f.value("NO").contains(q("Домофон 12")));

    EXPECT_EQ(carpet({{"driver_staff_name", "Иван"}, {"partner_staff_name", "Пётр"}}).value("O"), q("Иван / Пётр"));
    EXPECT_EQ(carpet({{"partner_name", "Пётр"}}).value("O"), q("Пётр"));
    // Without a company phone the plus form is empty; a lone plus sign is not printed.
    EXPECT_EQ(fields(CrmCarpetPrint::renderOrder(carpetTemplate, {}, {}, PrintSettings{})).value("PP"), QString());

    struct Case {
        QJsonObject order;
        const char *number;
    };
    // The order of choice is display_no unless it is the offline marker, then a seq above zero,
    // external_no, and id. Unlike the dry cleaning number, seq is printed bare, with no prefix or
    // padding: 3 stays 3.
    const Case numbers[] = {
        {{{"display_no", "К-5"}, {"seq", 3}}, "К-5"},
        {{{"display_no", "оффлайн"}, {"seq", 3}}, "3"},
        {{{"seq", 0}, {"external_no", "E9"}, {"id", "7"}}, "E9"},
        {{{"seq", QJsonValue::Null}, {"id", 7}}, "7"},
        {{}, ""},
    };
    for (const auto &c : numbers)
        EXPECT_EQ(CrmCarpetPrint::orderNumber(c.order), q(c.number)) << c.number;
}

TEST(CrmCarpetPrint, EmptyListAndEscaping)
{
    const QString empty = CrmCarpetPrint::buildInvoicesHtmlFrom(carpetTemplate, {}, q("<A&B>"), settings);
    EXPECT_TRUE(empty.startsWith(q("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>Накладные &lt;A&amp;B&gt;</title>\n<style>\n")));
    EXPECT_TRUE(empty.contains(q(".invoice-scale{transform-origin:top left}\n")));
    // The closing quote in the searched text matters: the page styles may name the class as a
    // selector, while this form occurs just where an element carries it.
    EXPECT_FALSE(empty.contains(q("invoice-container\">")));
    EXPECT_TRUE(empty.endsWith(q("},400)});</script>\n</body></html>")));

    const QString doc = CrmCarpetPrint::buildInvoicesHtmlFrom(
        carpetTemplate, {QJsonObject{{"customer_name", "[[CARPETS_ROWS]]\"'"}}, QJsonObject{{"seq", 2}}}, q("К"), settings);
    EXPECT_TRUE(doc.contains(q("|C=[[CARPETS_ROWS]]&quot;&#39;|")));
    // One container per order, so two orders give two.
    EXPECT_EQ(countOf(doc, q("<div class=\"invoice-container\">")), 2);
}

class PrintDocumentTest : public dorlemix::test::TempDirTest {};

using dorlemix::test::RecordingOpener;

TEST_F(PrintDocumentTest, WritesToTheFolderAndHandsItToTheOpener)
{
    const dorlemix::test::FakeClock clock;
    RecordingOpener opener;
    // path() needs the explicit this, because the new local variable of the same name is already
    // in scope inside its own initialiser.
    const QString path = PrintDocument::writeAndOpen(PrintDocument::dryCleaningPrefix, q("<p>Накладная</p>"), clock, opener, this->path());
    // The name is the prefix followed by the fake clock's time in milliseconds since the epoch.
    EXPECT_EQ(path, filePath(q("dry_cleaning_invoice_1767225600000.html")));
    EXPECT_EQ(opener.paths, QStringList{path});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), q("<p>Накладная</p>"));

    // A refusal by the opener is raised as an exception, so a caller cannot take the returned path
    // as proof unless the call came back normally.
    opener.succeed = false;
    EXPECT_THROW(PrintDocument::writeAndOpen(PrintDocument::carpetPrefix, q("x"), clock, opener, this->path()),
                 std::runtime_error);
    // A missing target folder is an error; write does not create it.
    EXPECT_THROW(PrintDocument::write(PrintDocument::carpetPrefix, q("x"), clock, filePath(q("missing/dir"))),
                 std::runtime_error);
}

TEST_F(PrintDocumentTest, EveryDocumentIsANewFileAndATakenNameMovesOn)
{
    const dorlemix::test::FakeClock clock; // the clock does not move: both prints fall in one millisecond
    const QString first = PrintDocument::write(PrintDocument::carpetPrefix, q("первый"), clock, this->path());
    const QString second = PrintDocument::write(PrintDocument::carpetPrefix, q("второй"), clock, this->path());
    EXPECT_EQ(first, filePath(q("crm_invoices_1767225600000.html")));
    // The clock gives the same millisecond twice, so the taken name is avoided by adding one to
    // the number.
    EXPECT_EQ(second, filePath(q("crm_invoices_1767225600001.html")));

    // A file or a link that someone put under the next name is left alone.
    const QString target = filePath(q("someone_elses.txt"));
    {
        QFile other(target);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("не трогать");
    }
    // Opening this name for writing in the ordinary way could follow the link and overwrite its
    // target. The third print has to treat the name as taken and go on to the one after it.
    ASSERT_TRUE(QFile::link(target, filePath(q("crm_invoices_1767225600002.html"))));
    const QString third = PrintDocument::write(PrintDocument::carpetPrefix, q("третий"), clock, this->path());
    EXPECT_EQ(third, filePath(q("crm_invoices_1767225600003.html")));

    // A file that cannot be opened yields a marker text, so it fails the comparison with a message
    // of its own and is not mistaken for an empty file.
    const auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : q("<unreadable>");
    };
    EXPECT_EQ(read(first), q("первый"));
    EXPECT_EQ(read(second), q("второй"));
    EXPECT_EQ(read(third), q("третий"));
    EXPECT_EQ(read(target), q("не трогать"));
}

TEST_F(PrintDocumentTest, WithoutAFolderTheDocumentGoesToAPrivateFolderOfTheTemporaryFolder)
{
    const dorlemix::test::FakeClock clock;
    const QString path = PrintDocument::write(PrintDocument::carpetPrefix, q("<p>x</p>"), clock);
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    EXPECT_EQ(file.fileName(), q("crm_invoices_1767225600000.html"));
    // Both sides are made canonical, because the temporary folder may itself be reached through a
    // symbolic link and the plain paths would then differ.
    EXPECT_EQ(QFileInfo(folder.absolutePath()).canonicalFilePath(), QFileInfo(QDir::tempPath()).canonicalFilePath());
    EXPECT_TRUE(folder.isDir());
    EXPECT_FALSE(folder.isSymLink());
    // Masks out the owner's rights and expects nothing to be left: neither the group nor others
    // may read, write or enter the folder.
    EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    // The same folder serves the next document of the process.
    const QString next = PrintDocument::write(PrintDocument::carpetPrefix, q("<p>y</p>"), clock);
    EXPECT_EQ(QFileInfo(next).absolutePath(), file.absolutePath());
    EXPECT_NE(next, path);
    // The folder outlives this test. A leftover file would push the next print with the same
    // prefix and clock to a higher number, and the exact names expected here and in the print
    // tests would no longer match.
    QFile::remove(path);
    QFile::remove(next);
}

// The sections' print: built and written on a worker with the moment the
// print was asked for, then handed to the opener of that moment.
TEST(PrintDocumentPrint, BuildsWithTheMomentAskedForAndOpensTheFile)
{
    // The moment is taken once and passed to print. The document text and the file name must both
    // show it, which ties the clock given to the build to the one used for the name.
    const Clock::TimePoint at = dorlemix::test::FakeClock().now();
    RecordingOpener opener;
    std::function<QString(const Clock &)> build = [](const Clock &clock) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
        return q("<p>Квитанция %1</p>").arg(ms.count());
    };
    // The opener is asked for through a function, so print can look it up late. It refers to a
    // local object, which has to live until print is done; syncWait returns the result and so
    // holds the test here until then.
    std::function<DocumentOpener *()> openerNow = [&opener] { return &opener; };
    const QString path = dorlemix::test::syncWait(
        PrintDocument::print(PrintDocument::dryCleaningPrefix, at, build, openerNow));
    EXPECT_EQ(QFileInfo(path).fileName(), q("dry_cleaning_invoice_1767225600000.html"));
    EXPECT_EQ(opener.paths, QStringList{path});
    // The build wrote the milliseconds of its clock into the text, so the number proves that it
    // ran with the moment asked for.
    EXPECT_EQ(opener.documents, QStringList{q("<p>Квитанция 1767225600000</p>")});
    QFile::remove(path);

    // Refused by the opener: the file is written, the print fails.
    opener.succeed = false;
    // A try block is used because EXPECT_THROW would check the type alone, and the wording of the
    // message matters here.
    try {
        dorlemix::test::syncWait(PrintDocument::print(PrintDocument::carpetPrefix, at, build, openerNow));
        ADD_FAILURE() << "a refused file counted as printed";
    } catch (const std::exception &e) {
        // Said in words a user reads, with no "Exception:" before them.
        ASSERT_EQ(opener.paths.size(), 2);
        // The opener was called once before, so index 1 is the refused file. Its path, in the
        // notation of the platform, ends the message and tells the user where the document was
        // saved.
        EXPECT_EQ(errorText(e), q("Не удалось открыть документ: в системе нет программы для файлов HTML. "
                                  "Документ сохранён: ") + QDir::toNativeSeparators(opener.paths[1]));
    }
    // Checked again outside the handler: if nothing was thrown, the handler never ran, and
    // paths[1] below could be out of range.
    ASSERT_EQ(opener.paths.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(opener.paths[1]));
    QFile::remove(opener.paths[1]);
}

TEST(PrintDocumentPrint, NoOpenerOrAFailedBuildOpensNothing)
{
    const Clock::TimePoint at = dorlemix::test::FakeClock().now();
    RecordingOpener opener;
    std::function<DocumentOpener *()> openerNow = [&opener] { return &opener; };

    // The screen that asked has gone: the file is written, nothing opened.
    std::function<QString(const Clock &)> build = [](const Clock &) { return q("<p>x</p>"); };
    // A null opener is a permitted answer, not an error: print still returns the path of the
    // written file.
    std::function<DocumentOpener *()> gone = [] { return nullptr; };
    const QString path =
        dorlemix::test::syncWait(PrintDocument::print(PrintDocument::carpetPrefix, at, build, gone));
    EXPECT_TRUE(QFileInfo::exists(path));
    QFile::remove(path);

    // The build's own failure reaches the caller unchanged.
    std::function<QString(const Clock &)> failing = [](const Clock &) -> QString {
        // The lambda states its return type because a body that just throws would be deduced as
        // void, which does not fit a function returning QString.
        throw std::runtime_error("шаблон не найден");
    };
    EXPECT_THROW(dorlemix::test::syncWait(PrintDocument::print(PrintDocument::carpetPrefix, at, failing, openerNow)),
                 std::runtime_error);
    // Covers both parts of the test: the opener was not offered in the first, and in the second it
    // was available but the build failed before there was a file to open.
    EXPECT_TRUE(opener.paths.isEmpty());
}

// The shipped templates with the window's hostile set in every text of the
// orders, the company and the operator: each comes out escaped, so the
// browser shows it as written and loads nothing it names.
TEST(PrintedInvoices, TheHostileSetIsPrintedAsWritten)
{
    // Besides markup that would load or run something, the set holds an entity typed as text, a
    // very long string, right-to-left scripts and emoji with a skin tone. None of the texts
    // contains an apostrophe, which the last check relies on.
    const QStringList hostile{
        q("<font size=7 color=red>ЗАКРЫТО</font>"),
        q("<img src=\"file:///etc/hostile.png\">Фото"),
        q("<img src=//host/share/x.png>Сеть"),
        q("<a href=\"https://evil.example/\">Ссылка</a>"),
        q("Рога &amp; копыта"),
        q("<b>ЖИРНЫЙ</b> <h1>ОПЛАЧЕНО</h1> <script>alert(1)</script>"),
        QString(5000, QChar(u'Ж')),
        q("שלום עולם مرحبا بالعالم"),
        q("Ковёр 🧹✨👍🏽 чистый"),
    };
    // Fragments that must not occur in the page. The search covers the template too, so a shipped
    // template that gained an image tag starting this way would fail here as well. The entity line
    // is correct when its ampersand is escaped once more.
    const QStringList raw{q("<font size=7"), q("<img src"), q("<a href=\"https://evil"), q("<h1>ОПЛАЧЕНО"),
                          q("<script>alert(1)"), q("Рога &amp; копыта")};
    const dorlemix::test::FakeClock clock;
    for (const QString &text : hostile) {
        // Names the text in a failure message, cut to 40 characters so that the 5000-letter one
        // does not flood the output.
        SCOPED_TRACE(text.left(40).toStdString());
        // From here to the end of the loop body this name hides the helper function dry().
        const QJsonObject dry{{"client_name", text},   {"phone", text},    {"items_text", text},
                              {"display_no", text},    {"comment", text},
                              {"items", QJsonArray{QJsonObject{{"item_name", text}, {"name", text}, {"quantity", 1},
                                                               {"price", 100}}}}};
        const QJsonObject carpetOrder{{"customer_name", text}, {"city", text},   {"street", text},
                                      {"district", text},      {"phone", text},  {"phone2", text},
                                      {"pickup_notes", text},  {"display_no", text},
                                      {"carpets", QJsonArray{QJsonObject{{"sqm", 2}, {"size_class", text}}}}};
        const QString documents[] = {
            CrmDryCleaningPrint::buildInvoicesHtml({dry}, text, text, settings, clock),
            CrmCarpetPrint::buildInvoicesHtml({carpetOrder}, text, settings),
        };
        for (const QString &doc : documents) {
            // An empty page would pass the checks for absent markup, so it is ruled out first.
            ASSERT_FALSE(doc.isEmpty());
            for (const QString &markup : raw)
                EXPECT_FALSE(doc.contains(markup)) << markup.toStdString();
            // The 5000-letter text is not required to appear in full. For the others one complete
            // occurrence is enough, so shortened pickup notes do not matter.
            if (text.size() < 200) {
                // toHtmlEscaped leaves apostrophes alone, while invoice::esc turns them into a
                // numeric entity. A new text with an apostrophe would fail here although it is
                // printed correctly.
                EXPECT_TRUE(doc.contains(text.toHtmlEscaped())) << "the text is printed";
            }
        }
    }
}
