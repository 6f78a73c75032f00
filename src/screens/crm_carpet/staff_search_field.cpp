/*
 * Shows a text field whose text filters a floating list of staff rows, and reports the choice to
 * its owner through a callback. Text changes, new rows and the opening or closing of the list all
 * lead to updateList, which recomputes the offered rows and then fills and shows the popup or
 * hides it. Choosing a line runs pick, which writes the label and reports the id. A pick does not
 * set selectedId: that holds the last value the owner handed in, and the owner returns the choice
 * through setSelectedId.
 */
#include "screens/crm_carpet/staff_search_field.h"

#include "screens/crm_carpet/people_icons.h"
#include "screens/crm_carpet/staff_rules.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace dorlemix::carpet {

namespace {

// One dense line per staff member: the label on one line, cut with an
// ellipsis, and a thin divider under every line but the last.
class SuggestionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The row height must agree with placeList, which sizes the popup from the row count times
    // LineHeight.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {200, StaffSearchField::LineHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view paints its rows with a shared painter, so the font and pen set here are undone
        // at the end.
        p->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(r, theme::seedPale);
        p->setFont(CrmTheme::font(13));
        p->setPen(theme::textPrimary);
        const QRect textRect = r.adjusted(12, 0, -12, 0);
        const QString label = p->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
        p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, label);
        if (index.row() + 1 < index.model()->rowCount()) {
            p->setPen(QPen(theme::border, 1));
            p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        }
        p->restore();
    }
};

} // namespace

StaffSearchField::StaffSearchField(const QString &label, const QString &name, QList<QJsonObject> staffRows,
                                   LabelOf labelOfRow, std::optional<QString> selected, OnSelected selectedCallback,
                                   QWidget *parent)
    : QWidget(parent)
    , staff(std::move(staffRows))
    , labelOf(std::move(labelOfRow))
    , onSelected(std::move(selectedCallback))
    , selectedId(std::move(selected))
{
    usePeopleIcons();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    field = new QLineEdit(this);
    field->setObjectName(name);
    field->setMinimumHeight(38);
    clearAction = field->addAction(themedIcon(QStringLiteral("close"), theme::textSecondary), QLineEdit::TrailingPosition);
    clearAction->setObjectName(name + QStringLiteral("Clear"));
    clearAction->setToolTip(QStringLiteral("Очистить"));
    searchAction = field->addAction(themedIcon(QStringLiteral("search"), theme::iconGrey), QLineEdit::TrailingPosition);
    layout->addWidget(CrmTheme::fieldDecoration(label, field));

    // This runs before the signals are connected, so showing the initial label does not reach
    // updateList; the icons therefore need their own call.
    syncFromSelected();
    updateActions();
    field->installEventFilter(this);

    // textChanged comes for typed and programmatic changes alike, so the icons and the offered
    // rows keep up with both.
    connect(field, &QLineEdit::textChanged, this, [this] {
        updateActions();
        updateList();
    });
    // Only the user's own edits: text set by the program chooses nothing.
    connect(field, &QLineEdit::textEdited, this, [this] {
        if (onSelected)
            onSelected(std::nullopt);
        setShowList(true);
    });
    // clear() does not emit textEdited, so the owner has to be told here that no one is chosen.
    connect(clearAction, &QAction::triggered, this, [this] {
        field->clear();
        if (onSelected)
            onSelected(std::nullopt);
        setShowList(false);
    });
}

StaffSearchField::~StaffSearchField()
{
    // The popup belongs to the window and would outlive this field. If the window has already
    // destroyed it, the QPointer is null and the delete does nothing.
    delete popup.data();
}

void StaffSearchField::setStaff(QList<QJsonObject> rows)
{
    // The text in the field stays as it is. New rows must be handed in before a new id, since
    // setSelectedId looks the label up in the rows held here.
    staff = std::move(rows);
    updateList();
}

void StaffSearchField::setSelectedId(const std::optional<QString> &id)
{
    // A rebuild that repeats the same id must not overwrite text the user is editing.
    if (id == selectedId)
        return;
    selectedId = id;
    if (!id || id->isEmpty()) {
        // A user who is typing keeps the text.
        if (!field->text().isEmpty() && !field->hasFocus())
            field->clear();
        return;
    }
    syncFromSelected();
}

void StaffSearchField::syncFromSelected()
{
    if (!selectedId || selectedId->isEmpty())
        return;
    // An id found in none of the rows leaves the text as it was.
    for (const QJsonObject &row : std::as_const(staff))
        if (textValue(row.value(QStringLiteral("id"))) == *selectedId) {
            field->setText(labelOf(row));
            return;
        }
}

QList<QJsonObject> StaffSearchField::filtered() const
{
    const QString wanted = field->text().trimmed().toLower();
    // Blank text filters nothing, so a click on an empty field offers everyone.
    if (wanted.isEmpty())
        return staff;
    QList<QJsonObject> out;
    for (const QJsonObject &row : staff)
        if (labelOf(row).toLower().contains(wanted))
            out.append(row);
    return out;
}

void StaffSearchField::pick(int index)
{
    if (index < 0 || index >= shown.size())
        return;
    // The row is copied, not referenced, because setText below can trigger updateList, which
    // replaces shown.
    const QJsonObject row = shown.at(index);
    field->setText(labelOf(row));
    const QJsonValue id = row.value(QStringLiteral("id"));
    const bool hasId = !(id.isNull() || id.isUndefined());
    // The list is closed and the focus given up before the owner hears of the choice. The owner
    // may answer with setSelectedId at once, and an empty id clears the text only while the field
    // has no focus.
    setShowList(false);
    field->clearFocus();
    if (onSelected)
        onSelected(hasId ? std::optional<QString>(textValue(id)) : std::nullopt);
}

void StaffSearchField::updateActions()
{
    const bool empty = field->text().isEmpty();
    clearAction->setVisible(!empty);
    searchAction->setVisible(empty);
}

void StaffSearchField::setShowList(bool show)
{
    // Repeated events, such as a second press while the list is open, cause no rebuild.
    if (showList == show)
        return;
    showList = show;
    updateList();
}

void StaffSearchField::updateList()
{
    shown = filtered();
    // showList stays true when nothing matches, so the list comes back by itself once the text
    // matches again.
    const bool visible = showList && !shown.isEmpty() && field->isVisible();
    if (!visible) {
        if (popup)
            popup->hide();
        return;
    }
    // The popup is built on first use, when the field is visible and window() gives the window it
    // really sits in.
    if (!popup) {
        QWidget *window = field->window();
        popup = new QFrame(window);
        popup->setObjectName(field->objectName() + QStringLiteral("Popup"));
        popup->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E2E8F0; border-radius: 8px; }")
                                 .arg(popup->objectName()));
        auto *shadow = new QGraphicsDropShadowEffect(popup);
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(15, 23, 42, 40));
        popup->setGraphicsEffect(shadow);
        auto *l = new QVBoxLayout(popup);
        l->setContentsMargins(1, 1, 1, 1);
        list = new QListView(popup);
        list->setObjectName(field->objectName() + QStringLiteral("List"));
        list->setStyleSheet(QStringLiteral("QListView { background: white; border: none; }"));
        // Clicking a line must not take the focus from the field (losing it
        // closes the list before the click lands).
        list->setFocusPolicy(Qt::NoFocus);
        list->viewport()->setFocusPolicy(Qt::NoFocus);
        list->setMouseTracking(true);
        list->setUniformItemSizes(true);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setItemDelegate(new SuggestionDelegate(list));
        model = new QStandardItemModel(list);
        list->setModel(model);
        l->addWidget(list);
        connect(list, &QListView::clicked, this, [this](const QModelIndex &index) { pick(index.row()); });
        // A resized window can shift or stretch the field, so eventFilter watches it to move the
        // popup along.
        window->installEventFilter(this);
    }
    // The model is filled in the order of shown, so a clicked row number is also the index that
    // pick expects.
    model->clear();
    for (const QJsonObject &row : std::as_const(shown)) {
        auto *item = new QStandardItem(labelOf(row));
        item->setEditable(false);
        model->appendRow(item);
    }
    placeList();
    popup->show();
    popup->raise();
}

void StaffSearchField::placeList()
{
    if (!popup)
        return;
    QWidget *window = popup->parentWidget();
    const QPoint topLeft = field->mapTo(window, QPoint(0, field->height() + 4));
    // Three rows give 3 * 34 + 4 = 106 pixels. Six would give 208 and are held to 200, with the
    // rest reached by scrolling.
    const int height = std::min(MaxListHeight, int(shown.size()) * LineHeight + 4);
    popup->setGeometry(topLeft.x(), topLeft.y(), field->width(), height);
}

bool StaffSearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field) {
        switch (event->type()) {
        case QEvent::FocusOut: setShowList(false); break;
        case QEvent::MouseButtonPress: setShowList(true); break;
        // updateList finds the field no longer visible and hides the popup, which as a child of
        // the window would otherwise stay on screen.
        case QEvent::Hide: updateList(); break;
        case QEvent::Move:
        case QEvent::Resize: placeList(); break;
        default: break;
        }
    } else if (popup && watched == popup->parentWidget() && event->type() == QEvent::Resize) {
        placeList();
    }
    // Events are only observed: the base implementation returns false, so they still reach the
    // field and the window.
    return QWidget::eventFilter(watched, event);
}

} // namespace dorlemix::carpet
