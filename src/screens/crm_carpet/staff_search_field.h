#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QFrame;
class QLineEdit;
class QListView;
class QStandardItemModel;

namespace dorlemix::carpet {

// A type-ahead staff picker: a text field with a list of the staff members
// whose label contains the typed text, opened right under the field. Typing
// or clearing the text tells the owner that no one is chosen; picking a
// line chooses that staff member. The owner hands the chosen id back at
// every rebuild (setSelectedId).
class StaffSearchField : public QWidget {
    Q_OBJECT
public:
    using LabelOf = std::function<QString(const QJsonObject &staff)>;
    using OnSelected = std::function<void(std::optional<QString> id)>;

    static constexpr int MaxListHeight = 200;
    static constexpr int LineHeight = 34;

    // `name` is the object name of the text field; the list is named
    // name + "List".
    StaffSearchField(const QString &label, const QString &name, QList<QJsonObject> staff, LabelOf labelOf,
                     std::optional<QString> selectedId, OnSelected onSelected, QWidget *parent = nullptr);
    ~StaffSearchField() override;

    // The owner's values at a rebuild. A new chosen id: none or empty
    // empties the text unless the user is typing in the field; another id
    // shows that member's label. An unchanged id changes nothing.
    void setStaff(QList<QJsonObject> staff);
    void setSelectedId(const std::optional<QString> &id);

    // The text field the owner reads and empties (the owner's own text).
    QLineEdit *lineEdit() const { return field; }
    // The staff rows offered for the text now, in their order.
    QList<QJsonObject> filtered() const;
    bool isListShown() const { return showList; }
    QListView *listView() const { return list; }
    // Picks the offered row at `index` of filtered(), as a click does.
    void pick(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncFromSelected();
    void setShowList(bool show);
    void updateList();
    void placeList();
    void updateActions();

    QList<QJsonObject> staff;
    LabelOf labelOf;
    OnSelected onSelected;
    std::optional<QString> selectedId;
    bool showList = false;

    QLineEdit *field = nullptr;
    QAction *clearAction = nullptr;
    QAction *searchAction = nullptr;
    // The list floats over the window, above dialogs, so it is a child of
    // the window rather than of the field.
    QPointer<QFrame> popup;
    QListView *list = nullptr;
    QStandardItemModel *model = nullptr;
    QList<QJsonObject> shown;
};

} // namespace dorlemix::carpet
