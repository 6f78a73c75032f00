#include "screens/section_page.h"

#include "widgets/crm_theme.h"
#include "widgets/empty_sync_state.h"

namespace dorlemix {

namespace {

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

} // namespace dorlemix
