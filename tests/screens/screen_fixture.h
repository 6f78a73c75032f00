#pragma once

#include "services/session_fixture.h"
#include "support/ui_helpers.h"

#include "screens/section_screen.h"
#include "widgets/crm_theme.h"
#include "widgets/empty_sync_state.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorlemix::test {

inline QCoro::Task<void> finishedSync()
{
    co_return;
}

// A section view in a shown window, over a session service with its own
// box files and a fake platform, refreshed as the shell's rebuild does.
class ScreenTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        CrmTheme::applyApplicationLook(*qApp);
        window = std::make_unique<QWidget>();
        window->resize(900, 640);
        layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void TearDown() override
    {
        window.reset();
        SessionTest::TearDown();
    }

    SectionContext context(bool syncing = false)
    {
        SectionContext c;
        c.auth = service.get();
        c.syncing = syncing;
        c.onSync = [this] {
            ++syncRequests;
            return finishedSync();
        };
        return c;
    }

    // The view in the window, refreshed once and shown.
    template <typename View>
    View *place(View *view, bool syncing = false)
    {
        layout->addWidget(view);
        view->refresh(context(syncing));
        window->show();
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return view;
    }

    // The shell's rebuild.
    void rebuild(SectionView *view, bool syncing = false)
    {
        view->refresh(context(syncing));
        QApplication::processEvents();
    }

    // The titles of the rows a list shows, as painted.
    template <typename Card>
    static QStringList titles(QAbstractItemModel *model, Card cardOf, int role)
    {
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out << cardOf(model->index(i, 0).data(role).template value<QJsonObject>()).title;
        return out;
    }

    EmptySyncState *placeholder() { return findVisible<EmptySyncState>(window.get(), "emptySyncState"); }

    std::unique_ptr<QWidget> window;
    QVBoxLayout *layout = nullptr;
    int syncRequests = 0;
};

} // namespace dorlemix::test
