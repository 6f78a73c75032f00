/*
 * Shows a search field, a category drop-down and a reset button, and signals each change of the
 * filter. The search text lives in the line edit, while the chosen category lives in chosenId; the
 * drop-down only mirrors that id and is set from it again by showChosen. Setters called by the
 * program block the widgets' signals and refresh the reset button themselves, so the owner hears
 * only the user's changes and resets.
 */
#include "widgets/product_catalog_filter_bar.h"

#include "widgets/catalog_icons.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/plain_text.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

namespace dorlemix {

ElidingComboBox::ElidingComboBox(QWidget *parent) : QComboBox(parent)
{
    // The width comes from eight characters plus the icon instead of the longest entry; the open
    // list cuts long entries too.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    view()->setTextElideMode(Qt::ElideRight);
}

void ElidingComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect textRect = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    // Leaves a small gap, and room for the icon when there is one: a field 120 wide with a 16
    // pixel icon has 120 - 4 - 20 = 96 for the text. The option's text is replaced only for this
    // paint; the entry itself stays whole.
    int room = textRect.width() - 4;
    if (!opt.currentIcon.isNull())
        room -= opt.iconSize.width() + 4;
    opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideRight, std::max(room, 0));
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

ProductCatalogFilterBar::ProductCatalogFilterBar(QWidget *parent) : QFrame(parent)
{
    ensureCatalogIcons();
    setObjectName(QStringLiteral("productCatalogFilterBar"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    card = new Card(this, theme::surface, 12, false);
    card->setObjectName(QStringLiteral("filterCard"));
    outer->addWidget(card);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(8);

    auto *head = new QHBoxLayout();
    head->setSpacing(8);
    auto *icon = new QLabel(card);
    icon->setPixmap(iconPixmap(QStringLiteral("filter"), theme::seed, 18, devicePixelRatioF()));
    head->addWidget(icon);
    head->addWidget(CrmTheme::label(QStringLiteral("Фильтр"), 14, 700, theme::textPrimary, card));
    head->addStretch(1);
    reset = new QPushButton(themedIcon(QStringLiteral("close"), theme::seed), QStringLiteral("Сбросить"), card);
    reset->setObjectName(QStringLiteral("filterResetButton"));
    reset->setProperty("variant", QStringLiteral("text"));
    reset->setCursor(Qt::PointingHandCursor);
    // The button is taller than the title beside it: its room stays while it
    // is hidden, so the bar keeps its height when a filter is set.
    QSizePolicy keepRoom = reset->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    reset->setSizePolicy(keepRoom);
    head->addWidget(reset);
    column->addLayout(head);

    auto *fields = new QHBoxLayout();
    fields->setSpacing(12);
    search = new QLineEdit();
    search->setObjectName(QStringLiteral("productSearchField"));
    search->addAction(themedIcon(QStringLiteral("search"), theme::textSecondary), QLineEdit::LeadingPosition);
    category = new ElidingComboBox();
    category->setObjectName(QStringLiteral("productCategoryBox"));
    category->setIconSize(QSize(16, 16));
    fields->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Поиск по наименованию"), search,
                                                QStringLiteral("Например: клей")),
                      1);
    fields->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Категория"), category), 1);
    column->addLayout(fields);

    connect(search, &QLineEdit::textChanged, this, [this] {
        updateReset();
        Q_EMIT searchChanged();
    });
    // activated fires only for a choice by the user, and also when the same entry is picked again,
    // so categoryChanged may repeat an id.
    connect(category, &QComboBox::activated, this, [this](int index) {
        chosenId = category->itemData(index).toString();
        updateReset();
        Q_EMIT categoryChanged(chosenId);
    });
    connect(reset, &QPushButton::clicked, this, &ProductCatalogFilterBar::resetFilter);

    fillCategories();
    updateReset();
}

QString ProductCatalogFilterBar::searchText() const
{
    return search->text();
}

void ProductCatalogFilterBar::setSearchText(const QString &text)
{
    if (search->text() == text)
        return;
    const QSignalBlocker blocker(search);
    search->setText(text);
    // The blocked textChanged would have done this.
    updateReset();
}

void ProductCatalogFilterBar::setCategories(const QList<ProductCategory> &categories)
{
    // An equal list leaves the drop-down untouched; the same categories in another order count as
    // a change.
    if (categories == entries)
        return;
    entries = categories;
    fillCategories();
}

void ProductCatalogFilterBar::setCategoryId(const QString &id)
{
    // The id is kept even when no entry has it: the first entry is shown, the filter still counts
    // as set, and a later setCategories can find the id.
    chosenId = id;
    showChosen();
    updateReset();
}

void ProductCatalogFilterBar::setOuterMargins(const QMargins &margins)
{
    layout()->setContentsMargins(margins);
}

bool ProductCatalogFilterBar::filterIsSet() const
{
    // A search of spaces alone does not count as a filter, though searchText() returns it as
    // typed.
    return !search->text().trimmed().isEmpty() || !chosenId.isEmpty();
}

void ProductCatalogFilterBar::fillCategories()
{
    // Clearing and refilling moves the current index; chosenId is not touched by that, and
    // showChosen selects its entry again at the end.
    const QSignalBlocker blocker(category);
    category->clear();
    const QIcon icon = themedIcon(QStringLiteral("label"), theme::textSecondary);
    category->addItem(icon, QStringLiteral("Все категории"), QString());
    for (const ProductCategory &entry : std::as_const(entries)) {
        // Only a null name becomes a dash; an empty one stays empty.
        const QString name = entry.name.isNull() ? QStringLiteral("—") : entry.name;
        category->addItem(icon, name, entry.id);
        category->setItemData(category->count() - 1, plainToolTip(name), Qt::ToolTipRole);
    }
    showChosen();
}

void ProductCatalogFilterBar::showChosen()
{
    const QSignalBlocker blocker(category);
    // Index 0, the entry for all categories, is the fallback when no id matches. With duplicate
    // ids the first one wins.
    int index = 0;
    for (int i = 1; i < category->count(); ++i) {
        if (category->itemData(i).toString() == chosenId) {
            index = i;
            break;
        }
    }
    category->setCurrentIndex(index);
}

void ProductCatalogFilterBar::updateReset()
{
    reset->setVisible(filterIsSet());
}

void ProductCatalogFilterBar::resetFilter()
{
    {
        const QSignalBlocker blocker(search);
        search->clear();
    }
    chosenId.clear();
    showChosen();
    updateReset();
    // Both parts of the filter are already cleared before the first signal, so an owner that reads
    // the bar in either handler sees the final state. Both signals are sent even if only one part
    // was set.
    Q_EMIT categoryChanged(QString());
    Q_EMIT searchChanged();
}

} // namespace dorlemix
