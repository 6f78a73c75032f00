#include "screens/products_content.h"

#include "data/local/local_database.h"
#include "screens/section_page.h"
#include "services/auth_service.h"
#include "widgets/crm_theme.h"
#include "widgets/product_catalog_filter_bar.h"
#include "widgets/product_list_view.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace dorlemix {

ProductsContent::ProductsContent(QWidget *parent) : SectionView(parent)
{
    setObjectName(QStringLiteral("productsContent"));
    QWidget *page = sectionPageWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 0);
    column->setSpacing(12);

    heading = CrmTheme::label(QString(), theme::headlinePx, 700, theme::textPrimary, page);
    heading->setObjectName(QStringLiteral("productsHeading"));
    column->addWidget(heading);

    bar = new ProductCatalogFilterBar(page);
    column->addWidget(bar);

    results = new QStackedWidget(page);
    products = new ProductListView(results);
    nothingFound = CrmTheme::label(QStringLiteral("Ничего не найдено"), theme::bodyPx, 400, theme::textSecondary, results);
    nothingFound->setObjectName(QStringLiteral("productsNothingFound"));
    nothingFound->setAlignment(Qt::AlignCenter);
    results->addWidget(products);
    results->addWidget(nothingFound);
    column->addWidget(results, 1);

    stack = new PlaceholderOrContent(QStringLiteral("Товары"),
                                     QStringLiteral("Синхронизируйте данные, чтобы загрузить товары и остатки."),
                                     QStringLiteral("goods"), page, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);

    // Every keystroke filters at once: the search texts are prepared per
    // product list, so this is one scan and one reset of the rows.
    connect(bar, &ProductCatalogFilterBar::searchChanged, this, &ProductsContent::applyFilter);
    connect(bar, &ProductCatalogFilterBar::categoryChanged, this, [this](const QString &id) {
        chosenCategory = id;
        bar->setCategoryId(id);
        applyFilter();
    });
}

QString ProductsContent::headingText(int shown, int total)
{
    if (shown == total)
        return QStringLiteral("Товары (%1)").arg(shown);
    return QStringLiteral("Товары (%1 из %2)").arg(shown).arg(total);
}

void ProductsContent::refresh(const SectionContext &c)
{
    context = c;
    if (!context.auth)
        return;
    const RowList rows = context.auth->db().getModuleList(QStringLiteral("core"), QStringLiteral("products"));
    if (rows.isEmpty()) {
        stack->showPlaceholder(context);
        return;
    }
    ProductListModel &model = *products->productModel();
    model.setProducts(rows);
    products->rowDelegate()->setSiteBaseUrl(context.auth->siteBaseUrl());
    bar->setCategories(model.categories(context.auth->cachedCategories()));
    bar->setCategoryId(chosenCategory);
    applyFilter();
    stack->showContent();
}

void ProductsContent::applyFilter()
{
    ProductListModel &model = *products->productModel();
    model.setFilter(chosenCategory, bar->searchText());
    heading->setText(headingText(model.rowCount(), model.totalCount()));
    results->setCurrentWidget(model.rowCount() == 0 ? static_cast<QWidget *>(nothingFound) : products);
}

} // namespace dorlemix
