/*
 * Lays out real widgets in a shown window and reads their scroll bars to judge two CrmTheme
 * helpers, one that sizes a text box to a number of lines and one that builds a scrolling page.
 * Both tests use the window and layout of the fixture, let the layouts settle before measuring,
 * and check both sides of the limit: content that fits and content that does not.
 */
#include "widget_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The lines are joined with no newline at the end, because a trailing one would count as a
// further, empty line in the box. A count of 2 therefore gives exactly two lines.
QString linesOfText(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("Строка %1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// Whether the box shows all its text without scrolling.
bool showsAll(QPlainTextEdit *box)
{
    // Pending layout work has to finish first, or the bar could still hold the range of an earlier
    // text or height. The bar of a plain text box counts lines, so a maximum of 0 means none is
    // out of view.
    settleLayouts();
    return box->verticalScrollBar()->maximum() == 0;
}

} // namespace

class VisibleLinesTest : public WidgetTest {};

TEST_F(VisibleLinesTest, TheBoxShowsExactlyTheLinesAskedUnderTheStyleItHas)
{
    const struct Case {
        const char *name;
        const char *shot;
        int lines;
        // Done to the box (or its surroundings) after the height was set.
        std::function<void(QPlainTextEdit *)> change;
    } cases[] = {
        {"one line", "one", 1, {}},
        {"two lines", "two", 2, {}},
        {"three lines", "three", 3, {}},
        {"focused: thicker outline, less padding", "focused", 2, [](QPlainTextEdit *box) { box->setFocus(); }},
        {"a parent's sheet with more padding", "parent_padding", 2,
         [](QPlainTextEdit *box) {
             box->parentWidget()->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 14px 10px; }"));
         }},
        {"a larger font", "larger_font", 3,
         [](QPlainTextEdit *box) {
             QFont font = box->font();
             font.setPixelSize(22);
             box->setFont(font);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *holder = new QWidget(window.get());
        auto *column = new QVBoxLayout(holder);
        auto *box = new QPlainTextEdit(holder);
        column->addWidget(box);
        column->addStretch(1);
        layout->addWidget(holder);
        // The height is asked for before the window is shown and before the case's change, so it
        // has to follow a later change of focus, sheet or font.
        CrmTheme::setVisibleLines(box, c.lines);
        showWindow();
        if (c.change)
            c.change(box);

        box->setPlainText(linesOfText(c.lines));
        EXPECT_TRUE(showsAll(box)) << "height " << box->height();
        screenshot(window.get(), QStringLiteral("widgets_visible_lines_") + QLatin1String(c.shot));
        // One line more must overflow. With 2 asked, 2 fit and 3 do not, which also catches a box
        // that is too tall.
        box->setPlainText(linesOfText(c.lines + 1));
        EXPECT_FALSE(showsAll(box)) << "height " << box->height();
        // Deleting the holder takes its box out of the layout, so the next case starts with the
        // space to itself.
        delete holder;
    }
}

TEST_F(WidgetTest, AScrollingPageScrollsWhenItsRowsDoNotFit)
{
    // The three rows added below need at least 270 of these 300 pixels, which leaves too little
    // for the header and the last label.
    window->resize(420, 300);
    auto *host = new QWidget(window.get());
    layout->addWidget(host);
    const CrmTheme::ScrollingPage scrolling = CrmTheme::scrollingPage(host, QMargins(12, 12, 12, 12), 10);
    scrolling.column->addWidget(CrmTheme::sectionHeader(QStringLiteral("Запись клиента"),
                                                        QStringLiteral("Карта, контакты и перечень вещей / услуг"),
                                                        scrolling.page));
    for (int i = 0; i < 3; ++i) {
        auto *row = new QWidget(scrolling.page);
        row->setMinimumHeight(90);
        scrolling.column->addWidget(row);
    }
    auto *last = CrmTheme::label(QStringLiteral("Последняя строка"), theme::bodyPx, 400, theme::textPrimary, scrolling.page);
    scrolling.column->addWidget(last);
    showWindow();
    settleLayouts();
    screenshot(window.get(), QStringLiteral("widgets_scrolling_page"));

    EXPECT_TRUE(scrolling.scroll->verticalScrollBar()->isVisible());
    scrolling.scroll->ensureWidgetVisible(last, 0, 0);
    // The label's rectangle is moved into viewport coordinates, so the check demands the whole
    // label in view and not just an edge of it.
    const QRect shown(last->mapTo(scrolling.scroll->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(scrolling.scroll->viewport()->rect().contains(shown));

    // A window tall enough shows everything without a scroll bar.
    window->resize(420, 2000);
    settleLayouts();
    EXPECT_FALSE(scrolling.scroll->verticalScrollBar()->isVisible());
}
