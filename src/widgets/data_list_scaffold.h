#pragma once

#include <QString>
#include <QWidget>

class QAbstractItemDelegate;
class QAbstractItemModel;
class QLabel;
class QListView;

namespace dorlemix {

// A titled list page: the header "title (count)" over a scrolling list.
// The rows are the model's and are painted by the delegate, so only the rows
// in view cost anything; there is no widget per row. The count follows the
// model's row count.
class DataListScaffold : public QWidget {
    Q_OBJECT
public:
    // The scaffold shows the model and delegate but does not own them unless
    // they have no parent (then it takes them).
    DataListScaffold(const QString &title, QAbstractItemModel *model, QAbstractItemDelegate *delegate,
                     QWidget *parent = nullptr);

    QListView *listView() const { return list; }
    QLabel *headerLabel() const { return header; }
    void setTitle(const QString &title);

private:
    void updateHeader();

    QString title;
    QAbstractItemModel *model;
    QLabel *header;
    QListView *list;
};

} // namespace dorlemix
