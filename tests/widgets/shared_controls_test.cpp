/*
 * Checks small widgets shared by several screens: status chips, the empty state with its sync
 * button, the list scaffold and the waiting states. Text and tone of a chip come from
 * statusChipLook, so one table covers the rules, and a second test compares the label widget and
 * the hand-painted chip with that look. The sync button is judged partly by its pixels, with inkOf
 * measuring where its icon and its spinner leave paint. The window tests use the plain WidgetTest
 * fixture and add their widgets to its layout.
 */
#include "widget_fixture.h"

#include "widgets/data_list_scaffold.h"
#include "widgets/empty_sync_state.h"
#include "widgets/list_states.h"
#include "widgets/progress_spinner.h"
#include "widgets/status_chip.h"

#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <optional>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Keeps "absent" apart from "empty": nullptr becomes nullopt, while "" becomes a present, empty
// string. The chip table relies on that difference.
std::optional<QString> opt(const char *text)
{
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

// Where an icon drawn at that size puts paint.
QRect inkOf(const QIcon &icon, const QSize &size)
{
    // Starts from a null rectangle and unites it with each pixel that is not fully transparent, so
    // faint antialiased edges count as ink and a blank icon yields an empty rectangle.
    const QImage image = icon.pixmap(size).toImage();
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

} // namespace

TEST(StatusChip, TextAndToneFollowLabelAndStatus)
{
    struct Case {
        const char *status;
        const char *label;
        const char *text;
        ChipTone tone;
    };
    // The text is the label if there is one, even an empty one, then the status, then a dash. The
    // tone follows the status alone and ignores case. "washing_in_progress_2" is orange because of
    // what it contains, whereas "renewed" stays grey although "new" is part of it.
    const Case cases[] = {
        {"IN_PROGRESS", "В работе", "В работе", ChipTone::Orange},
        {"Новая", nullptr, "Новая", ChipTone::Blue},
        {"new", "Новый", "Новый", ChipTone::Blue},
        {"delivered", "Выдан", "Выдан", ChipTone::Grey},
        {nullptr, nullptr, "—", ChipTone::Grey},
        {"washing_in_progress_2", nullptr, "washing_in_progress_2", ChipTone::Orange},
        {"assigned", "Назначен", "Назначен", ChipTone::Orange},
        {"ready", "Готов", "Готов", ChipTone::Green},
        {"PICKUP_DONE", nullptr, "PICKUP_DONE", ChipTone::Green},
        {"measured", nullptr, "measured", ChipTone::Green},
        {"cancelled", "Отменён", "Отменён", ChipTone::Red},
        {"Rejected", nullptr, "Rejected", ChipTone::Red},
        {"new", "", "", ChipTone::Blue},
        {"", nullptr, "", ChipTone::Grey},
        {nullptr, "Без статуса", "Без статуса", ChipTone::Grey},
        {"renewed", nullptr, "renewed", ChipTone::Grey},
    };
    for (const Case &c : cases) {
        const StatusChipLook look = statusChipLook(opt(c.status), opt(c.label));
        EXPECT_EQ(look.text, QString::fromUtf8(c.text)) << (c.status ? c.status : "none");
        EXPECT_EQ(look.tone, c.tone) << (c.status ? c.status : "none");
    }
}

TEST_F(WidgetTest, StatusChipWidgetShowsTheLookAndPaintsTheSameSize)
{
    QLabel *chip = statusChip(QStringLiteral("ready"), QStringLiteral("Готов"), window.get());
    layout->addWidget(chip);
    showWindow();
    EXPECT_EQ(chip->text(), QStringLiteral("Готов"));
    // The tone is exposed as a dynamic property holding the enum's number.
    EXPECT_EQ(chip->property("chipTone").toInt(), int(ChipTone::Green));

    QImage canvas(200, 60, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    const QRect r = paintStatusChip(p, QPoint(4, 4), statusChipLook(QStringLiteral("ready"), QStringLiteral("Готов")));
    // Painting must be finished before the canvas is read back.
    p.end();
    // The painted chip has to cover exactly the size computed beforehand, or code that reserves
    // room with statusChipSize would not fit what is drawn.
    EXPECT_EQ(r.size(), statusChipSize(statusChipLook(QStringLiteral("ready"), QStringLiteral("Готов"))));
    // The chip's pale green shows just inside its corner radius.
    EXPECT_EQ(canvas.pixelColor(r.center().x(), r.top() + 1), QColor(0xDC, 0xFC, 0xE7));
}

TEST_F(WidgetTest, EmptySyncStateButtonFollowsLoadingAndCallback)
{
    int syncs = 0;
    // The callback counts its calls in a local variable, which makes a click that should do
    // nothing detectable.
    auto *state = new EmptySyncState(QStringLiteral("Нет данных"), QStringLiteral("Синхронизируйте товары"),
                                     QStringLiteral("goods"), [&] { ++syncs; }, false, window.get());
    layout->addWidget(state);
    showWindow();
    auto *button = findVisible<BusyButton>(window.get(), QStringLiteral("emptySyncButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(textOf(window.get(), QStringLiteral("emptySyncTitle")), QStringLiteral("Нет данных"));
    EXPECT_EQ(button->text(), QStringLiteral("Синхронизировать"));
    EXPECT_TRUE(button->isEnabled());
    screenshot(window.get(), QStringLiteral("widgets_empty_sync_state"));
    // Measured before loading starts, because the spinner then replaces this icon on the button.
    const QSize iconSize = button->iconSize();
    const QRect iconInk = inkOf(button->icon(), iconSize);
    // Without any ink there would be nothing to compare the spinner with.
    ASSERT_FALSE(iconInk.isEmpty());
    click(button);
    EXPECT_EQ(syncs, 1);

    state->setLoading(true);
    EXPECT_EQ(button->text(), QStringLiteral("Загрузка..."));
    EXPECT_FALSE(button->isEnabled());
    // Clicking during loading must not start a second sync, so the count stays at 1.
    click(button);
    EXPECT_EQ(syncs, 1);
    screenshot(window.get(), QStringLiteral("widgets_empty_sync_state_loading"));
    // The turning indicator takes the icon's place and keeps the icon's clear
    // margin, so it stands as far from the text as the icon did.
    EXPECT_EQ(button->iconSize(), iconSize);
    const QRect spinnerInk = inkOf(button->icon(), iconSize);
    // One pixel of tolerance on each side allows for antialiased edges.
    EXPECT_TRUE(iconInk.adjusted(-1, -1, 1, 1).contains(spinnerInk)) << "spinner paints " << spinnerInk.x() << ","
                                                                     << spinnerInk.y() << " " << spinnerInk.width()
                                                                     << "x" << spinnerInk.height();
    // Guards against a spinner that fits only because it is tiny. The longer side is taken, since
    // an arc may span less in one direction: with an icon 16 pixels wide it must reach at least
    // 14, and the check above allows at most 18 across.
    EXPECT_GE(std::max(spinnerInk.width(), spinnerInk.height()), iconInk.width() - 2);

    state->setLoading(false);
    EXPECT_EQ(button->iconSize(), iconSize);
    // An empty callback disables the button even when nothing is loading, but the caption stays.
    state->setOnSync({});
    EXPECT_EQ(button->text(), QStringLiteral("Синхронизировать"));
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(WidgetTest, DataListScaffoldCountsTheModelsRows)
{
    // Created without a parent on purpose, to check at the end that the scaffold adopts it; the
    // test therefore does not delete it.
    auto *model = new QStandardItemModel();
    auto *scaffold = new DataListScaffold(QStringLiteral("Клиенты"), model, new QStyledItemDelegate(), window.get());
    layout->addWidget(scaffold);
    showWindow();
    EXPECT_EQ(textOf(window.get(), QStringLiteral("dataListTitle")), QStringLiteral("Клиенты (0)"));
    EXPECT_EQ(scaffold->listView()->model()->rowCount(), 0);

    for (int i = 0; i < 3; ++i)
        model->appendRow(new QStandardItem(QStringLiteral("Клиент %1").arg(i + 1)));
    EXPECT_EQ(textOf(window.get(), QStringLiteral("dataListTitle")), QStringLiteral("Клиенты (3)"));
    // clear() resets the model instead of removing rows one by one, so the title has to follow
    // resets as well as the insertions above.
    model->clear();
    EXPECT_EQ(textOf(window.get(), QStringLiteral("dataListTitle")), QStringLiteral("Клиенты (0)"));
    // The scaffold took the parentless model: it goes with the scaffold.
    EXPECT_EQ(model->parent(), scaffold);
}

TEST_F(WidgetTest, ListWaitingStates)
{
    auto *loadingState = new ListLoadingState(QStringLiteral("Загрузка журнала зарплат…"), window.get());
    auto *shimmer = new ListShimmerPlaceholder(6, window.get());
    layout->addWidget(loadingState);
    layout->addWidget(shimmer);
    showWindow();
    EXPECT_EQ(textOf(window.get(), QStringLiteral("listLoadingMessage")), QStringLiteral("Загрузка журнала зарплат…"));
    // Six rows of 72 pixels with five gaps of 10 between them: 432 + 50 = 482, with no gap after
    // the last row.
    EXPECT_EQ(shimmer->sizeHint().height(), 6 * 72 + 5 * 10);
    EXPECT_NE(findVisible<ProgressSpinner>(loadingState, QString()), nullptr);
    screenshot(window.get(), QStringLiteral("widgets_list_states"));
}
