/*
 * Supplies the pieces that section screens share: a stack that swaps a synchronisation placeholder
 * for the real content, a light page widget and a row of exclusive filter chips. The stack takes
 * the shell's callback from each context and wraps it into a button action that starts the task
 * without waiting for it. A chip keeps its filter value as a dynamic property, and the signal and
 * the lookups read it back from there.
 */
#include "screens/section_page.h"

#include "widgets/crm_theme.h"
#include "widgets/empty_sync_state.h"
#include "widgets/flow_layout.h"

#include <QButtonGroup>
#include <QPushButton>

namespace dorlemix {

namespace {

// The callback is taken by value so that the coroutine frame owns a copy; a reference could dangle
// once the button's lambda is replaced or destroyed during the wait.
QCoro::Task<void> runSync(std::function<QCoro::Task<void>()> onSync)
{
    // The shell reports its own failures; nothing may escape a task nobody
    // waits for.
    try {
        auto sync = onSync();
        co_await sync;
    } catch (...) {
    }
}

} // namespace

// An empty callback gives an empty action, not a lambda around nothing, so the receiver can still
// test whether there is something to run.
std::function<void()> syncAction(const std::function<QCoro::Task<void>()> &onSync)
{
    if (!onSync)
        return {};
    return [onSync] { runSync(onSync); };
}

PlaceholderOrContent::PlaceholderOrContent(const QString &title, const QString &message, const QString &icon,
                                           QWidget *content, QWidget *parent)
    : QStackedWidget(parent), page(content)
{
    empty = new EmptySyncState(title, message, icon, {}, false, this);
    addWidget(empty);
    addWidget(page);
}

// Sets the callback and the flag again on each call, since both may differ from those of the
// previous context.
void PlaceholderOrContent::showPlaceholder(const SectionContext &context)
{
    empty->setOnSync(syncAction(context.onSync));
    empty->setLoading(context.syncing);
    setCurrentWidget(empty);
}

void PlaceholderOrContent::showContent()
{
    setCurrentWidget(page);
}

bool PlaceholderOrContent::showsPlaceholder() const
{
    return currentWidget() == empty;
}

QWidget *sectionPageWidget(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, theme::pageBackground);
    page->setPalette(pal);
    return page;
}

FilterChips::FilterChips(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("filterChips"));
    new FlowLayout(this, 8, 8);
    group = new QButtonGroup(this);
    group->setExclusive(true);
    setStyleSheet(QStringLiteral(
        "QPushButton[chip=\"true\"] { background: #FFFFFF; color: #0F172A; border: 1px solid #E2E8F0;"
        " border-radius: 15px; padding: 5px 14px; font-weight: 500; min-height: 20px; }"
        "QPushButton[chip=\"true\"]:hover { background: #F8FAFC; }"
        "QPushButton[chip=\"true\"]:checked { background: #EEF2FF; color: #3730A3; border-color: #A5B4FC; }"));
    // buttonClicked comes from clicks only, so setValue() changes the checked chip without
    // emitting chosen.
    connect(group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        Q_EMIT chosen(button->property("filterValue").toString());
    });
}

QAbstractButton *FilterChips::addChip(const QString &label, const QString &chipValue, const QString &objectPrefix)
{
    auto *button = new QPushButton(label, this);
    button->setObjectName(objectPrefix + (chipValue.isEmpty() ? QStringLiteral("all") : chipValue));
    button->setProperty("chip", true);
    button->setProperty("filterValue", chipValue);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    group->addButton(button);
    layout()->addWidget(button);
    // The first chip added starts checked, so a non-empty row has a value from the start.
    if (group->buttons().size() == 1)
        button->setChecked(true);
    return button;
}

// A value without a chip leaves the current choice as it is.
void FilterChips::setValue(const QString &chipValue)
{
    if (QAbstractButton *button = chip(chipValue))
        button->setChecked(true);
}

// An empty string means either the "all" chip or a row without chips.
QString FilterChips::value() const
{
    QAbstractButton *checked = group->checkedButton();
    return checked ? checked->property("filterValue").toString() : QString();
}

QAbstractButton *FilterChips::chip(const QString &chipValue) const
{
    for (QAbstractButton *button : group->buttons())
        if (button->property("filterValue").toString() == chipValue)
            return button;
    return nullptr;
}

} // namespace dorlemix
