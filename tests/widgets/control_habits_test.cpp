#include "widget_fixture.h"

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
    QWheelEvent wheel(local, QPointF(widget->mapToGlobal(local.toPoint())), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
    QApplication::processEvents();
}

class ControlHabitsTest : public WidgetTest {
protected:
    void SetUp() override
    {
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
        column->addSpacing(900);
        scroll->setWidget(page);
        layout->addWidget(scroll);
        showWindow();
    }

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
        scroll->verticalScrollBar()->setValue(0);
        wheelOver(control);
        EXPECT_EQ(values(), before);
        EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus";
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the form scrolled instead";
    }
    // A control with the focus is the user's choice: the wheel works there.
    combo->setFocus(Qt::OtherFocusReason);
    wheelOver(combo);
    EXPECT_EQ(combo->currentIndex(), 1);
    spin->setFocus(Qt::OtherFocusReason);
    wheelOver(spin, 1);
    EXPECT_EQ(spin->value(), 6);
}

TEST_F(ControlHabitsTest, ADropDownListShowsAllItsEntries)
{
    for (int i = 0; i < 9; ++i)
        combo->addItem(QStringLiteral("Пункт %1").arg(i));
    combo->setFocus(Qt::OtherFocusReason);
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }, std::chrono::seconds(2)));
    QApplication::processEvents();
    const QRect shown = view->viewport()->rect();
    for (int row = 0; row < combo->count(); ++row) {
        const QRect entry = view->visualRect(view->model()->index(row, 0));
        EXPECT_TRUE(entry.top() >= shown.top() && entry.bottom() <= shown.bottom()) << "entry " << row << " of " << combo->count() << " at "
                                           << entry.y() << "+" << entry.height() << " in " << shown.height();
    }
    screenshot(view, "widgets_dropdown_all_entries");
    combo->hidePopup();
}
