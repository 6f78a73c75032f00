/*
 * Checks the printed invoices for dry cleaning and carpet orders: the templates must carry the
 * expected placeholders, and documents built from sample orders must nest their tags correctly and
 * hold the expected text. Orders go in as JSON, the builders return one HTML string, and
 * tagProblem walks it before the tests search it for values. The checker has a test of its own,
 * because an empty answer from it counts as a pass in the document tests.
 */
#include "services/crm_carpet_print.h"
#include "services/crm_dry_cleaning_print.h"

#include "support/fake_clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

using namespace dorlemix;

namespace {

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

// Checks that every element is closed in order. Void elements need no end
// tag; script and style contents are skipped. Answers the first problem
// found, or an empty text.
QString tagProblem(const QString &html)
{
    // Group 1 is the slash of an end tag, group 2 the name and group 3 the slash of a self-closed
    // tag. The attribute part is lazy so that a final slash lands in group 3. It stops at the
    // first closing bracket, so attribute values must not contain one.
    static const QRegularExpression tag(QStringLiteral("<(/?)([A-Za-z][A-Za-z0-9]*)\\b[^>]*?(/?)>|<!--.*?-->|<!DOCTYPE[^>]*>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QStringList voids{q("meta"), q("br"), q("hr"), q("img"), q("input"), q("link")};
    QStringList open;
    qsizetype pos = 0;
    while (true) {
        const auto m = tag.match(html, pos);
        if (!m.hasMatch())
            break;
        pos = m.capturedEnd();
        const QString name = m.captured(2).toLower();
        // Comments and the doctype match without a name, so they are stepped over here.
        if (name.isEmpty())
            continue;
        const bool closing = !m.captured(1).isEmpty();
        if (!closing && (voids.contains(name) || !m.captured(3).isEmpty()))
            continue;
        if (!closing) {
            if (name == QLatin1String("script") || name == QLatin1String("style")) {
                // The search is case-sensitive and uses the lower-cased name, so the end tag must
                // be in lower case. The 3 added below covers its brackets and slash: for style, 5
                // + 3 steps over 8 characters.
                const qsizetype end = html.indexOf(QStringLiteral("</") + name + QLatin1Char('>'), pos);
                if (end < 0)
                    return QStringLiteral("unclosed ") + name;
                pos = end + name.size() + 3;
                continue;
            }
            open.append(name);
            continue;
        }
        // An end tag must match the innermost open element. For the div and p sample in the
        // checker's test, open holds both when the div ends at position 9, so the answer names p.
        if (open.isEmpty() || open.last() != name)
            return QStringLiteral("</%1> at %2 closes %3").arg(name).arg(m.capturedStart()).arg(open.isEmpty() ? q("nothing") : open.last());
        open.removeLast();
    }
    if (!open.isEmpty())
        return QStringLiteral("unclosed ") + open.join(QLatin1Char(','));
    if (html.contains(QStringLiteral("[[")))
        return QStringLiteral("a placeholder is left");
    return {};
}

const PrintSettings settings{q("г. Тверь, ул. Садовая, 5"), q("+7 (900) 000-11-22"), q("8 (800) 555-35-35")};

} // namespace

TEST(InvoiceTemplates, TagCheckerCatchesBrokenMarkup)
{
    EXPECT_EQ(tagProblem(q("<div><p>x</p><br><img src=\"a\"/></div>")), QString());
    EXPECT_FALSE(tagProblem(q("<div><p>x</div>")).isEmpty());
    EXPECT_FALSE(tagProblem(q("<div>")).isEmpty());
    EXPECT_FALSE(tagProblem(q("<p>[[NAME]]</p>")).isEmpty());
}

// Complements tagProblem: a name dropped from a template would lose its value without leaving a
// trace in the print, while a name left unfilled shows up there as remaining brackets.
TEST(InvoiceTemplates, EveryPlaceholderIsUsed)
{
    const QString dry = CrmDryCleaningPrint::loadTemplate();
    for (const char *name : {"COMPANY_NAME", "COMPANY_SUBTITLE", "COMPANY_ADDRESS", "COMPANY_PHONE", "ORDER_NUMBER",
                             "CLIENT_NAME", "PHONE", "TOTAL_AMOUNT", "ITEMS_COUNT", "ACCEPTANCE_DATE",
                             "COMPLETION_DATE", "OPERATOR", "YEAR", "ITEMS_ROWS"})
        EXPECT_TRUE(dry.contains(QStringLiteral("[[%1]]").arg(QLatin1String(name)))) << name;
    const QString carpet = CrmCarpetPrint::loadTemplate();
    for (const char *name : {"ORDER_NUMBER", "CLIENT_NAME", "CITY", "DATE", "STREET", "DISTRICT", "PHONE", "PHONE2",
                             "OPERATOR", "TOTAL_SQUARE", "TOTAL_AMOUNT", "COMPANY_NAME", "COMPANY_PHONE",
                             "COMPANY_PHONE_PLUS", "CARPETS_ROWS", "PICKUP_NOTES_ROW"})
        EXPECT_TRUE(carpet.contains(QStringLiteral("[[%1]]").arg(QLatin1String(name)))) << name;
}

TEST(InvoiceTemplates, DryCleaningDocument)
{
    const dorlemix::test::FakeClock clock(std::chrono::sys_days(std::chrono::year(2026) / 6 / 15));
    // The second order has only a number and item text, so it exercises the fallbacks: seq 7
    // prints as Х07, the text splits at the semicolon into two items and the missing total becomes
    // 0.00 ₽. In the first order, quantity 2 plus an item without a quantity, counted as 1, gives
    // the expected 3.
    const QJsonArray orders{
        QJsonObject{{"display_no", "Х41"},
                    {"client_name", "Иванова <Мария>"},
                    {"phone", "+7 999 111-22-33"},
                    {"total_amount", 2450.5},
                    {"items", QJsonArray{QJsonObject{{"item_name", "Пальто"}, {"quantity", 2}},
                                         QJsonObject{{"item_name", "Брюки & жилет"}}}},
                    {"created_at", "2026-06-01T10:15:00"},
                    {"updated_at", "2026-06-05T18:00:00"},
                    {"status", "delivered"},
                    {"created_by_user_name", "Ольга"}},
        QJsonObject{{"seq", 7}, {"items_text", "Шуба; Плед"}},
    };
    const QString doc = CrmDryCleaningPrint::buildInvoicesHtml(orders, q("Химчистка \"Блеск\""), q("Анна"), settings, clock);
    EXPECT_EQ(tagProblem(doc), QString());
    for (const char *value : {"Химчистка &quot;Блеск&quot;", "ХИМЧИСТКА", "г. Тверь, ул. Садовая, 5",
                              "+7 (900) 000-11-22", "Х41", "Иванова &lt;Мария&gt;", "+7 999 111-22-33", "2450.50 ₽",
                              "Пальто ×2", "Брюки &amp; жилет", ">3<", "01.06.2026", "05.06.2026", "Ольга", "2026",
                              "Х07", "Шуба", "Плед", "Анна", ">2<", "0.00 ₽", "Печать"})
        EXPECT_TRUE(doc.contains(q(value))) << value;
    EXPECT_EQ(doc.count(q("<div class=\"invoice-container\">")), 2);
    EXPECT_TRUE(doc.contains(q("@page")));
}

TEST(InvoiceTemplates, CarpetDocument)
{
    // The areas add up to 2.5 + 3.1 = 5.60 m², and the expected 1120 roubles is 200 per square
    // metre, although the order carries no amount. A carpet without size_class is labelled Ковёр.
    const QJsonArray orders{
        QJsonObject{{"display_no", "К-12"},
                    {"customer_name", "Петров"},
                    {"city", "Тверь"},
                    {"street", "Ленина, 1"},
                    {"district", "Центр"},
                    {"phone", "89001112233"},
                    {"phone2", "89004445566"},
                    {"driver_staff_name", "Иван"},
                    {"partner_staff_name", "Пётр"},
                    {"pickup_notes", "Домофон 12 'не работает'"},
                    {"carpets", QJsonArray{QJsonObject{{"carpet_no", 1}, {"sqm", 2.5}},
                                           QJsonObject{{"carpet_no", 2}, {"sqm", 3.1}, {"size_class", "small"}}}}},
        QJsonObject{{"seq", 3}, {"carpet_count", 3}},
    };
    const QString doc = CrmCarpetPrint::buildInvoicesHtml(orders, q("Ковры & Ко"), settings);
    EXPECT_EQ(tagProblem(doc), QString());
    // Values are expected in escaped form. QString::toHtmlEscaped leaves apostrophes alone, so the
    // entity in the pickup notes needs a replacement beyond it.
    for (const char *value : {"Ковры &amp; Ко", "К-12", "Петров", "Тверь", "Ленина, 1", "Центр", "89001112233",
                              "89004445566", "Иван / Пётр", "Домофон 12 &#39;не работает&#39;", "Ковёр, 2.50 м²",
                              "Маленький, 3.10 м²", "5.60 м²", "1120 руб.", "8 (800) 555-35-35", "tel:+88005553535",
                              "<td>3</td>", "Печать"})
        EXPECT_TRUE(doc.contains(q(value))) << value;
    EXPECT_EQ(doc.count(q("<div class=\"invoice-container\">")), 2);
}
