/*
 * Builds a page of header, controls and a stack that holds the empty text and the subclass's rows
 * view, and sets a placeholder beside that page. A refresh chooses between the two by whether a
 * snapshot exists, then reads rows through readRows. Filtering works on the rows kept from that
 * read. A subclass must call setResultsView before the first filtering, since view is null until
 * then.
 */
#include "screens/warehouse/warehouse_list_screen.h"

#include "screens/section_page.h"
#include "services/auth_service.h"
#include "widgets/catalog_icons.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace dorlemix {

WarehouseListScreen::WarehouseListScreen(const Texts &texts, QWidget *parent) : SectionView(parent)
{
    ensureCatalogIcons();
    QWidget *page = sectionPageWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 0);
    column->setSpacing(12);
    column->addWidget(CrmTheme::sectionHeader(texts.title, texts.subtitle, page));
    controlsLayout = new QVBoxLayout();
    controlsLayout->setSpacing(10);
    column->addLayout(controlsLayout);

    results = new QStackedWidget(page);
    empty = CrmTheme::label(texts.emptyText, theme::bodyPx, 400, theme::textSecondary, results);
    empty->setObjectName(QStringLiteral("warehouseEmptyText"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    results->addWidget(empty);
    column->addWidget(results, 1);

    stack = new PlaceholderOrContent(texts.placeholderTitle, texts.placeholderMessage, texts.placeholderIcon, page,
                                     this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);
}

void WarehouseListScreen::setResultsView(QWidget *widget)
{
    view = widget;
    results->addWidget(view);
    results->setCurrentWidget(view);
}

QLineEdit *WarehouseListScreen::addSearchField(const QString &objectName, const QString &hint)
{
    auto *field = new QLineEdit();
    field->setObjectName(objectName);
    field->addAction(themedIcon(QStringLiteral("search"), theme::textSecondary), QLineEdit::LeadingPosition);
    controlsLayout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Поиск"), field, hint));
    // No delay: the search texts are prepared per list, a keystroke is one scan.
    connect(field, &QLineEdit::textChanged, this, &WarehouseListScreen::applyFilter);
    return field;
}

bool WarehouseListScreen::showsPlaceholder() const
{
    return stack->showsPlaceholder();
}

void WarehouseListScreen::refresh(const SectionContext &c)
{
    // The context is kept before the check: without an auth service the screen stays as it was,
    // with its former rows.
    context = c;
    if (!context.auth)
        return;
    // Without a snapshot the kept rows go too, so a later change of the search text filters an
    // empty list and not rows of an earlier read.
    if (!context.auth->db().getLastSyncSnapshot()) {
        rows.clear();
        stack->showPlaceholder(context);
        return;
    }
    rows = readRows(*context.auth);
    applyFilter();
    stack->showContent();
}

void WarehouseListScreen::applyFilter()
{
    // Zero passing rows bring up the empty text, one or more bring back the rows view.
    const int shown = showFiltered(rows);
    results->setCurrentWidget(shown == 0 ? static_cast<QWidget *>(empty) : view);
}

} // namespace dorlemix
