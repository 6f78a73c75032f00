#pragma once

#include "data/local/local_database.h"
#include "screens/section_screen.h"

#include <QJsonObject>
#include <QList>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace dorlemix {

class PlaceholderOrContent;

// What the receiving, shipments and online-catalog views share: the
// placeholder before the first synchronisation, the header, the view's
// search field and chips, and the filtered rows or, when none pass, a grey
// text. Every refresh reads the rows again; the search text and the chips
// live as long as the view.
class WarehouseListScreen : public SectionView {
    Q_OBJECT
public:
    struct Texts {
        QString placeholderTitle;
        QString placeholderMessage;
        QString placeholderIcon;
        QString title;
        QString subtitle;
        QString emptyText;
    };

    void refresh(const SectionContext &context) override;

    bool showsPlaceholder() const;
    QLabel *emptyLabel() const { return empty; }

protected:
    WarehouseListScreen(const Texts &texts, QWidget *parent);

    // Placed between the header and the rows.
    QVBoxLayout *controls() const { return controlsLayout; }
    // The widget that shows the rows.
    void setResultsView(QWidget *view);
    // A search field labelled "Поиск"; every change filters again.
    QLineEdit *addSearchField(const QString &objectName, const QString &hint);

    // The rows of the view's collection, as the snapshot holds them.
    virtual RowList readRows(AuthService &auth) = 0;
    // Shows the rows that pass the filter; answers how many.
    virtual int showFiltered(const RowList &rows) = 0;
    // Filters again (search typed, chip chosen).
    void applyFilter();

    SectionContext context;
    RowList rows;

private:
    PlaceholderOrContent *stack;
    QVBoxLayout *controlsLayout;
    QStackedWidget *results;
    QLabel *empty;
    QWidget *view = nullptr;
};

} // namespace dorlemix
