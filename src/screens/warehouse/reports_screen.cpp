/*
 * Shows the cached period report as a scrolling page of figure cards with an optional list of
 * sales by category under them. Each refresh either switches to the placeholder, when there is no
 * report, or builds a whole new page from the JSON and puts it in place of the old one. The figure
 * table decides which keys are read, their order and how each value is formatted, so a new figure
 * needs just a new entry there.
 */
#include "screens/warehouse/reports_screen.h"

#include "core/json_values.h"
#include "screens/section_page.h"
#include "services/auth_service.h"
#include "utils/display_format.h"
#include "widgets/catalog_icons.h"
#include "widgets/crm_theme.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace dorlemix {

namespace {

// The key is both the field read from the report and the ending of the card's object names. Key
// and icon are read as Latin-1 and must stay ASCII, while the label is read as UTF-8.
struct Figure {
    const char *key;
    const char *label;
    const char *icon;
    QColor color;
    // Chooses between the rouble format and the value as received.
    bool isMoney;
};

const QList<Figure> &figures()
{
    // The cards appear in the order of this table.
    static const QList<Figure> table = {
        {"sales_total", "Выручка", "money", theme::green, true},
        {"profit", "Прибыль", "trending_up", theme::blue, true},
        {"sales_count", "Продаж", "cash_register", theme::purple, false},
        {"purchases", "Закупки", "shopping_bag", theme::orange, true},
        {"expenses", "Расходы", "wallet", theme::red, true},
        {"sales_cash", "Наличные", "money", QColor(0x08, 0x91, 0xB2), true},
        {"sales_card", "Безнал", "credit_card", QColor(0xDB, 0x27, 0x77), true},
        {"written_off_sum", "Списания", "delete", QColor(0x6B, 0x72, 0x80), true},
    };
    return table;
}

QWidget *figureCard(const Figure &figure, const QString &value, QWidget *parent)
{
    auto *card = CrmTheme::cardDecoration(theme::surface, parent);
    card->setObjectName(QStringLiteral("reportCard_") + QLatin1String(figure.key));
    // The equal fixed width lets the flow layout line the cards up in columns and wrap them as the
    // window narrows.
    card->setFixedWidth(180);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    auto *icon = new QLabel(card);
    icon->setPixmap(iconPixmap(QLatin1String(figure.icon), figure.color, 26, card->devicePixelRatioF()));
    column->addWidget(icon);
    auto *valueLabel = CrmTheme::label(value, theme::headlinePx, 700, theme::textPrimary, card);
    valueLabel->setObjectName(QStringLiteral("reportValue_") + QLatin1String(figure.key));
    column->addWidget(valueLabel);
    column->addWidget(CrmTheme::label(QString::fromUtf8(figure.label), theme::smallPx, 400, theme::textSecondary, card));
    return card;
}

} // namespace

ReportsScreen::ReportsScreen(QWidget *parent) : SectionView(parent)
{
    ensureCatalogIcons();
    setObjectName(QStringLiteral("reportsScreen"));
    scroll = new QScrollArea();
    // The page follows the viewport's width, which makes the cards wrap; the horizontal scroll bar
    // is off, so anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack = new PlaceholderOrContent(QStringLiteral("Отчёты"),
                                     QStringLiteral("Синхронизируйте данные для загрузки отчётов за период."),
                                     QStringLiteral("bar_chart"), scroll, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);
}

// Used for the money figures and the category amounts alike, so both read numbers and group digits
// the same way.
QString ReportsScreen::money(const QJsonValue &value)
{
    return formatGroupedRoubles(readLenientNumber(value));
}

QString ReportsScreen::periodText(const QJsonObject &reports)
{
    return QStringLiteral("Период: ") + formatAsReceived(reports.value(QLatin1StringView("period_from"))) +
           QStringLiteral(" — ") + formatAsReceived(reports.value(QLatin1StringView("period_to")));
}

bool ReportsScreen::showsPlaceholder() const
{
    return stack->showsPlaceholder();
}

void ReportsScreen::refresh(const SectionContext &context)
{
    // Without the service the screen keeps showing what it showed before.
    if (!context.auth)
        return;
    // The stored report is asked for only when there is synchronized data; otherwise the result
    // counts as no report and leads to the placeholder.
    const std::optional<QJsonObject> reports =
        context.auth->hasSyncData() ? context.auth->cachedReports() : std::nullopt;
    if (!reports) {
        stack->showPlaceholder(context);
        return;
    }
    // The page is built before the switch, so the content never appears with the previous report's
    // figures.
    build(*reports);
    stack->showContent();
}

// Builds the page from scratch, with no label updated in place. The new page stays outside the
// scroll area until it is complete.
void ReportsScreen::build(const QJsonObject &reports)
{
    QWidget *page = sectionPageWidget();
    page->setObjectName(QStringLiteral("reportsPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(CrmTheme::sectionHeader(QStringLiteral("Отчёты"), periodText(reports), page));

    auto *cards = new QWidget(page);
    cards->setObjectName(QStringLiteral("reportCards"));
    auto *flow = new FlowLayout(cards, 12, 12);
    for (const Figure &figure : figures()) {
        const QJsonValue v = reports.value(QLatin1String(figure.key));
        // A count that is absent shows as "0"; one that is present goes through without the rouble
        // format.
        const QString value = figure.isMoney ? money(v) : (isAbsent(v) ? QStringLiteral("0") : formatAsReceived(v));
        flow->addWidget(figureCard(figure, value, cards));
    }
    column->addWidget(cards);

    const QJsonArray categories = readArray(reports.value(QLatin1StringView("categories")));
    // Without categories both the heading and the card are left out, so no empty frame remains.
    if (!categories.isEmpty()) {
        auto *heading = CrmTheme::label(QStringLiteral("Продажи по категориям"), theme::headlinePx, 700,
                                        theme::textPrimary, page);
        heading->setObjectName(QStringLiteral("reportCategoriesHeading"));
        column->addWidget(heading);
        auto *card = CrmTheme::cardDecoration(theme::surface, page);
        card->setObjectName(QStringLiteral("reportCategories"));
        auto *rows = new QVBoxLayout(card);
        rows->setContentsMargins(16, 8, 16, 8);
        rows->setSpacing(0);
        for (qsizetype i = 0; i < categories.size(); ++i) {
            // An entry that is not an object turns into an empty one and still gets its row.
            const QJsonObject category = categories.at(i).toObject();
            const QJsonValue name = category.value(QLatin1StringView("name"));
            auto *row = new QHBoxLayout();
            row->setContentsMargins(0, 8, 0, 8);
            auto *nameLabel = CrmTheme::label(isAbsent(name) ? QStringLiteral("—") : formatAsReceived(name),
                                              theme::bodyPx, 400, theme::textPrimary, card);
            nameLabel->setObjectName(QStringLiteral("reportCategoryName"));
            auto *amountLabel = CrmTheme::label(money(category.value(QLatin1StringView("amount"))), theme::bodyPx, 700,
                                                theme::textPrimary, card);
            amountLabel->setObjectName(QStringLiteral("reportCategoryAmount"));
            // The stretch gives all spare width to the name and so pushes the amounts to the right
            // edge.
            row->addWidget(nameLabel, 1);
            row->addWidget(amountLabel);
            rows->addLayout(row);
        }
        column->addWidget(card);
    }
    // Takes up the spare height, so a short report stays at the top instead of spreading over the
    // viewport.
    column->addStretch(1);
    // The previous page goes with the widget it is replaced by.
    delete scroll->takeWidget();
    // The scroll area owns the page from here on. On the first build there was no earlier page:
    // takeWidget gave null, and deleting null does nothing.
    scroll->setWidget(page);
}

} // namespace dorlemix
