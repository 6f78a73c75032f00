/*
 * Shows a model's rows in a scrolling list under a heading that carries their number. Signals from
 * the model and calls to setTitle both lead to updateHeader, which rebuilds the heading from the
 * stored title and a fresh count. Without a model the list stays empty and the count is 0.
 */
#include "widgets/data_list_scaffold.h"

#include "widgets/crm_theme.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace dorlemix {

DataListScaffold::DataListScaffold(const QString &titleText, QAbstractItemModel *m, QAbstractItemDelegate *delegate,
                                   QWidget *parent)
    : QWidget(parent)
    , title(titleText)
    , model(m)
{
    setObjectName(QStringLiteral("dataListScaffold"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::pageBackground);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 0);
    layout->setSpacing(12);
    header = CrmTheme::label(QString(), theme::headlinePx, 700, theme::textPrimary, this);
    header->setObjectName(QStringLiteral("dataListTitle"));
    layout->addWidget(header);

    list = new QListView(this);
    list->setObjectName(QStringLiteral("dataList"));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setMouseTracking(true);
    // A model or delegate without a parent is adopted and deleted with this widget; one that has a
    // parent stays with its owner. The view itself takes ownership of neither.
    if (model && !model->parent())
        model->setParent(this);
    if (delegate && !delegate->parent())
        delegate->setParent(this);
    list->setModel(model);
    if (delegate)
        list->setItemDelegate(delegate);
    layout->addWidget(list, 1);

    // These signals cover changes in the number of rows; edits inside a row leave the count alone
    // and need no connection.
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &DataListScaffold::updateHeader);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &DataListScaffold::updateHeader);
        connect(model, &QAbstractItemModel::modelReset, this, &DataListScaffold::updateHeader);
        connect(model, &QAbstractItemModel::layoutChanged, this, &DataListScaffold::updateHeader);
    }
    updateHeader();
}

void DataListScaffold::setTitle(const QString &text)
{
    title = text;
    updateHeader();
}

void DataListScaffold::updateHeader()
{
    // Asks for top-level rows only: the title "Orders" with 12 of them reads "Orders (12)".
    const int count = model ? model->rowCount() : 0;
    header->setText(title + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')'));
}

} // namespace dorlemix
