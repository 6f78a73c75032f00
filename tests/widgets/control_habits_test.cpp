/*
 * Checks how controls behave across the application: the mouse wheel over form controls, the
 * height of drop-down lists and the keys that answer a message dialog. The fixture installs the
 * habits on the application, then builds a form taller than its window with one control of each
 * kind. Wheel events are sent straight to a control, and the test compares the form's values and
 * scroll position before and after. The dialog test needs no such form: it opens a question,
 * presses a key and waits for the answer.
 */
#include "widget_fixture.h"

#include "support/sync_wait.h"
#include "widgets/control_habits.h"
#include "widgets/in_window_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// A wheel turn over the middle of the widget, as the mouse sends it.
void wheelOver(QWidget *widget, int notches = -1)
{
    const QPointF local = QRectF(widget->rect()).center();
    // Qt reports 120 units for one wheel notch. A negative count turns the wheel towards the user,
    // which scrolls down, so the default -1 sends -120.
    QWheelEvent wheel(local, QPointF(widget->mapToGlobal(local.toPoint())), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
    QApplication::processEvents();
}

class ControlHabitsTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // Must come first, because the lines below use the window and layout of the base fixture.
        WidgetTest::SetUp();
        installControlHabits(*qApp);
        window->resize(500, 300);
        scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        auto *page = new QWidget(scroll);
        auto *column = new QVBoxLayout(page);
        combo = new QComboBox(page);
        for (const char *status : {"Новый", "В работе", "Готов", "Выдан", "Отменён", "Возврат", "Склад"})
            combo->addItem(QString::fromUtf8(status));
        spin = new QSpinBox(page);
        spin->setValue(5);
        money = new QDoubleSpinBox(page);
        money->setValue(10);
        date = new QDateEdit(QDate(2026, 12, 18), page);
        slider = new QSlider(Qt::Horizontal, page);
        slider->setRange(0, 100);
        slider->setValue(50);
        for (QWidget *w : std::initializer_list<QWidget *>{combo, spin, money, date, slider})
            column->addWidget(w);
        // Makes the page much taller than the 300 pixel window. Without it the scroll bar would
        // have no range and the test could not see the form scroll.
        column->addSpacing(900);
        scroll->setWidget(page);
        layout->addWidget(scroll);
        showWindow();
    }

    // Puts the five values into one text, so a single comparison shows whether any control
    // changed.
    QString values() const
    {
        return QStringLiteral("%1|%2|%3|%4|%5")
            .arg(combo->currentIndex())
            .arg(spin->value())
            .arg(money->value())
            .arg(date->date().toString(Qt::ISODate))
            .arg(slider->value());
    }

    QScrollArea *scroll = nullptr;
    QComboBox *combo = nullptr;
    QSpinBox *spin = nullptr;
    QDoubleSpinBox *money = nullptr;
    QDateEdit *date = nullptr;
    QSlider *slider = nullptr;
};

} // namespace

TEST_F(ControlHabitsTest, TheWheelScrollsTheFormAndChangesNoValueWithoutFocus)
{
    const QString before = values();
    for (QWidget *control : std::initializer_list<QWidget *>{combo, spin, money, date, slider}) {
        SCOPED_TRACE(control->metaObject()->className());
        // Back to the top for each control, so the check for a position above 0 proves that this
        // very wheel turn scrolled the form.
        scroll->verticalScrollBar()->setValue(0);
        wheelOver(control);
        EXPECT_EQ(values(), before);
        EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus";
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the form scrolled instead";
    }
    // A control with the focus is the user's choice: the wheel works there.
    combo->setFocus(Qt::OtherFocusReason);
    // With the focus, one notch down moves the list from entry 0 to entry 1; below, one notch up
    // takes the spin box from 5 to 6.
    wheelOver(combo);
    EXPECT_EQ(combo->currentIndex(), 1);
    spin->setFocus(Qt::OtherFocusReason);
    wheelOver(spin, 1);
    EXPECT_EQ(spin->value(), 6);
}

TEST_F(ControlHabitsTest, ADropDownListShowsAllItsEntries)
{
    // Brings the list from 7 to 16 entries, more than the 10 a QComboBox shows by default, so an
    // ordinary popup would need scrolling.
    for (int i = 0; i < 9; ++i)
        combo->addItem(QStringLiteral("Пункт %1").arg(i));
    combo->setFocus(Qt::OtherFocusReason);
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }, std::chrono::seconds(2)));
    QApplication::processEvents();
    const QRect shown = view->viewport()->rect();
    for (int row = 0; row < combo->count(); ++row) {
        // The entry's rectangle is measured in the viewport's coordinates, so it can be compared
        // directly with the viewport's own; one scrolled out of sight would fall above or below
        // it.
        const QRect entry = view->visualRect(view->model()->index(row, 0));
        EXPECT_TRUE(entry.top() >= shown.top() && entry.bottom() <= shown.bottom()) << "entry " << row << " of " << combo->count() << " at "
                                           << entry.y() << "+" << entry.height() << " in " << shown.height();
    }
    screenshot(view, "widgets_dropdown_all_entries");
    combo->hidePopup();
}

// Every message dialog answers Enter with its main button (the filled one)
// and Escape with nothing; a dialog whose only action is dangerous answers
// Enter with its plain button, never with the danger.
TEST_F(WidgetTest, MessageDialogsAnswerEnterWithTheirMainButtonAndEscapeWithNothing)
{
    showWindow();
    struct Case {
        const char *name;
        QList<MessageDialog::Button> buttons;
        int key;
        // Position of the answering button in the list, or empty when the dialog was dismissed.
        std::optional<int> answer;
    };
    // In the danger case the filled kind is missing, so Enter must pick button 0, the plain one,
    // although the dangerous button stands last, where the main one stands in the first case. Both
    // the main Return key and the keypad's Enter are tried.
    const QList<Case> cases = {
        {"confirm", {{"Отмена", "no", "text"}, {"Открыть смену", "yes", "filled"}}, Qt::Key_Return, 1},
        {"danger", {{"Отмена", "no", "text"}, {"Выйти", "out", "danger"}}, Qt::Key_Return, 0},
        {"one plain button", {{"OK", "ok", "text"}}, Qt::Key_Enter, 0},
        {"escape", {{"Отмена", "no", "text"}, {"Открыть смену", "yes", "filled"}}, Qt::Key_Escape, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The question stays open while the test goes on, so the dialog can be found and given a
        // key before syncWait collects the answer.
        auto asking = askInWindow(window.get(), "Вопрос", "Текст", c.buttons, true, "question");
        QDialog *dialog = waitForVisible<QDialog>(window.get(), "question");
        ASSERT_NE(dialog, nullptr);
        // Keys go to whatever has the focus, as with a real keyboard, and to the dialog itself
        // only when nothing has it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key(c.key));
        EXPECT_EQ(syncWait(std::move(asking), std::chrono::seconds(5)), c.answer);
    }
}
