/*
 * Gives a tab its scrolling page with the section header already on top, so the tab only has to
 * add its own widgets to the returned column.
 */
#include "screens/crm_carpet/carpet_tab.h"

#include "widgets/crm_theme.h"

#include <QVBoxLayout>

namespace dorlemix::carpet {

CarpetTab::Page CarpetTab::addScrollingPage(const QString &pageName, const QString &title, const QString &subtitle)
{
    const CrmTheme::ScrollingPage scrolling = CrmTheme::scrollingPage(this, QMargins(24, 20, 24, 24), 14);
    scrolling.page->setObjectName(pageName);
    scrolling.column->addWidget(CrmTheme::sectionHeader(title, subtitle, scrolling.page));
    return {scrolling.page, scrolling.column};
}

} // namespace dorlemix::carpet
