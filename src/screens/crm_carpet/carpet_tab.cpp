#include "screens/crm_carpet/carpet_tab.h"

#include "widgets/crm_theme.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace dorlemix::carpet {

CarpetTab::Page CarpetTab::addScrollingPage(const QString &pageName, const QString &title, const QString &subtitle)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *page = new QWidget(scroll);
    page->setObjectName(pageName);
    scroll->setWidget(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(14);
    column->addWidget(CrmTheme::sectionHeader(title, subtitle, page));
    return {page, column};
}

} // namespace dorlemix::carpet
