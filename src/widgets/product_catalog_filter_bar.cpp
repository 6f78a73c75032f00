#include "widgets/product_catalog_filter_bar.h"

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

namespace {

QWidget *labelled(const QString &label, QWidget *field, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *caption = new QLabel(label, box);
    caption->setObjectName(QStringLiteral("fieldLabel"));
    QFont f = caption->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    caption->setFont(f);
    caption->setStyleSheet(QStringLiteral("color: #64748b;"));
    layout->addWidget(caption);
    layout->addWidget(field);
    return box;
}

} // namespace

ElidingComboBox::ElidingComboBox(QWidget *parent) : QComboBox(parent)
{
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
    int room = textRect.width() - 4;
    if (!opt.currentIcon.isNull())
        room -= opt.iconSize.width() + 4;
    opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideRight, std::max(room, 0));
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

ProductCatalogFilterBar::ProductCatalogFilterBar(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("productCatalogFilterBar"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    card = new QFrame(this);
    card->setObjectName(QStringLiteral("filterCard"));
    card->setStyleSheet(QStringLiteral(
        "QFrame#filterCard { background: white; border: 1px solid #e2e8f0; border-radius: 12px; }"));
    outer->addWidget(card);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(8);

    auto *head = new QHBoxLayout();
    auto *icon = new QLabel(card);
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(18, 18));
    head->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Фильтр"), card);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(14);
    titleFont.setBold(true);
    title->setFont(titleFont);
    head->addWidget(title);
    head->addStretch(1);
    reset = new QPushButton(style()->standardIcon(QStyle::SP_DialogResetButton), QStringLiteral("Сбросить"), card);
    reset->setObjectName(QStringLiteral("filterResetButton"));
    reset->setFlat(true);
    reset->setCursor(Qt::PointingHandCursor);
    head->addWidget(reset);
    column->addLayout(head);

    auto *fields = new QHBoxLayout();
    fields->setSpacing(12);
    search = new QLineEdit(card);
    search->setObjectName(QStringLiteral("productSearchField"));
    search->setPlaceholderText(QStringLiteral("Например: клей"));
    search->setClearButtonEnabled(false);
    search->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    category = new ElidingComboBox(card);
    category->setObjectName(QStringLiteral("productCategoryBox"));
    QWidget *searchBox = labelled(QStringLiteral("Поиск по наименованию"), search, card);
    QWidget *categoryBox = labelled(QStringLiteral("Категория"), category, card);
    fields->addWidget(searchBox, 1);
    fields->addWidget(categoryBox, 1);
    column->addLayout(fields);

    connect(search, &QLineEdit::textChanged, this, [this] {
        updateReset();
        Q_EMIT searchChanged();
    });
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
    updateReset();
}

void ProductCatalogFilterBar::setCategories(const QList<ProductCategory> &categories)
{
    if (categories == entries)
        return;
    entries = categories;
    fillCategories();
}

void ProductCatalogFilterBar::setCategoryId(const QString &id)
{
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
    return !search->text().trimmed().isEmpty() || !chosenId.isEmpty();
}

void ProductCatalogFilterBar::fillCategories()
{
    const QSignalBlocker blocker(category);
    category->clear();
    category->addItem(QStringLiteral("Все категории"), QString());
    for (const ProductCategory &entry : std::as_const(entries)) {
        const QString name = entry.name.isNull() ? QStringLiteral("—") : entry.name;
        category->addItem(name, entry.id);
        category->setItemData(category->count() - 1, name, Qt::ToolTipRole);
    }
    showChosen();
}

void ProductCatalogFilterBar::showChosen()
{
    const QSignalBlocker blocker(category);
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
    Q_EMIT categoryChanged(QString());
    Q_EMIT searchChanged();
}

} // namespace dorlemix
