#pragma once

#include "utils/product_catalog.h"

#include <QComboBox>
#include <QFrame>
#include <QList>
#include <QMargins>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dorlemix {

class Card;

// A drop-down whose shown entry is cut with an ellipsis when it does not
// fit, and which does not widen for long entries.
class ElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidingComboBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The catalog's search field and category choice with a reset. The owner
// keeps the chosen category and filters on every signal; the search text
// lives in the bar's field, which lives as long as the owner's view.
class ProductCatalogFilterBar : public QFrame {
    Q_OBJECT
public:
    explicit ProductCatalogFilterBar(QWidget *parent = nullptr);

    QString searchText() const;
    // Sets the field's text without a searchChanged signal.
    void setSearchText(const QString &text);

    // Entries after "Все категории", in the given order. The shown entry is
    // the one whose id is categoryId(), "Все категории" when none is.
    void setCategories(const QList<ProductCategory> &categories);
    const QList<ProductCategory> &categories() const { return entries; }
    void setCategoryId(const QString &id);
    const QString &categoryId() const { return chosenId; }

    // Space around the card.
    void setOuterMargins(const QMargins &margins);

    bool filterIsSet() const;

    QLineEdit *searchField() const { return search; }
    QComboBox *categoryBox() const { return category; }
    QPushButton *resetButton() const { return reset; }

Q_SIGNALS:
    // After every change of the search text by the user, and after a reset.
    void searchChanged();
    // The chosen entry's id; empty for "Все категории" and after a reset.
    void categoryChanged(const QString &id);

private:
    void fillCategories();
    void showChosen();
    void updateReset();
    void resetFilter();

    Card *card = nullptr;
    QLineEdit *search = nullptr;
    ElidingComboBox *category = nullptr;
    QPushButton *reset = nullptr;
    QList<ProductCategory> entries;
    QString chosenId;
};

} // namespace dorlemix
