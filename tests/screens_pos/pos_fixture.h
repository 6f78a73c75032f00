#pragma once

#include "support/demo_seed.h"
#include "support/sync_wait.h"
#include "support/ui_harness.h"

#include "core/json_values.h"
#include "screens/cart_line_tile.h"
#include "screens/sales_screen.h"
#include "screens/section_screen.h"
#include "screens/shell_screen.h"
#include "screens/shift_screen.h"
#include "services/auth_service.h"
#include "widgets/crm_theme.h"
#include "widgets/product_list_view.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace dorlemix::test {

using namespace std::chrono_literals;

// The window over the demo platform, signed in, the subscription notice
// answered and the first background synchronisation done: the cash-shift
// screen and the sales desk as the cashier reaches them.
class PosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepare();
        ui.start();
        const DemoAccount account = demoAccount();
        ui.signInThroughForm(account.email, account.password);
        ui.answer(QStringLiteral("subscriptionDialog"), QStringLiteral("subscriptionOkButton"));
        ui.waitForBackgroundIdle();
        ui.notices()->clearLog();
    }

    void TearDown() override { standalone.reset(); }

    // Changes to the platform before the window starts.
    virtual void prepare() {}

    ShellScreen *shell() const { return ui.shell(); }
    QString email() const { return demoAccount().email; }

    // Chooses the section in the sidebar.
    void openSection(const QString &key)
    {
        ui.click(QStringLiteral("menu_") + key);
        ASSERT_TRUE(ui.waitUntil([&] { return shell()->selectedKey() == key; }));
    }

    ShiftScreen *shiftScreen() const
    {
        return shell() ? qobject_cast<ShiftScreen *>(shell()->sectionScreen()->view()) : nullptr;
    }
    SalesScreen *salesScreen() const
    {
        return shell() ? qobject_cast<SalesScreen *>(shell()->sectionScreen()->view()) : nullptr;
    }

    // The shift section, its first load done.
    ShiftScreen *openShiftSection()
    {
        openSection(QStringLiteral("shift"));
        ShiftScreen *screen = shiftScreen();
        EXPECT_NE(screen, nullptr);
        if (screen) {
            EXPECT_TRUE(waitLoaded(screen));
        }
        return screen;
    }

    // Waits until the screen has settled: an answered dialog hands its
    // result on from the next pass of the event loop, so that pass comes
    // first, then the action and its load run to their end.
    bool waitLoaded(ShiftScreen *screen)
    {
        QPointer<ShiftScreen> s(screen);
        QTest::qWait(20);
        return ui.waitUntil([s] { return !s || (!s->isLoading() && !s->isActing()); });
    }

    // The device loses its network and the shell has noticed.
    void goOffline()
    {
        ui.goOffline();
        syncWait(shell()->refreshOnline());
        ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isOnline(); }));
    }

    void goOnline()
    {
        ui.goOnline();
        syncWait(shell()->refreshOnline());
        ASSERT_TRUE(ui.waitUntil([&] { return shell()->isOnline(); }));
    }

    // Presses the sidebar's synchronisation button and waits for the end.
    void syncByButton()
    {
        ui.click(QStringLiteral("syncButton"));
        ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSyncing(); }));
    }

    // A shift opened through the service, the shell rebuilt.
    void openShiftDirectly(const QString &pointId, double cash)
    {
        syncWait(ui.auth().openShift(QString(), pointId, cash));
        shell()->rebuild();
    }

    // Replaces what a field holds by typing, key by key.
    void retype(const QString &name, const QString &text)
    {
        auto *field = ui.waitFor<QLineEdit>(name, 5s);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            typeKeys(field, text);
    }

    QString field(const QString &name) const
    {
        auto *f = ui.find<QLineEdit>(name);
        return f ? f->text() : QStringLiteral("<no field %1>").arg(name);
    }

    // The notices asked for since `from`, as texts.
    QStringList newNotices(qsizetype from) const { return ui.noticeTexts().mid(from); }

    // Clicks the catalog row of the product with that name.
    void clickProduct(const QString &name)
    {
        SalesScreen *desk = salesScreen();
        ASSERT_NE(desk, nullptr);
        ProductListView *list = desk->catalog();
        ProductListModel *model = list->productModel();
        for (int i = 0; i < model->rowCount(); ++i) {
            if (readString(model->productAt(i).value(QStringLiteral("name"))) != name)
                continue;
            const QModelIndex index = model->index(i, 0);
            list->scrollTo(index);
            QApplication::processEvents();
            const QRect rect = list->visualRect(index);
            // The middle of the row: the texts, not the thumbnail.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
            return;
        }
        FAIL() << "no product " << name.toStdString();
    }

    // A section view of its own, in a window of its own, over the window's
    // session service, with the shell's values the test chooses.
    template <typename View>
    View *placeAlone(View *view, SectionContext context)
    {
        standalone = std::make_unique<QWidget>();
        standalone->resize(1000, 700);
        auto *layout = new QVBoxLayout(standalone.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        context.auth = &ui.auth();
        view->refresh(context);
        standalone->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(standalone.get()));
        return view;
    }

    UiHarness ui;
    std::unique_ptr<QWidget> standalone;
};

inline const QString &productA()
{
    static const QString name = QStringLiteral("Щётка для ковров"); // 350 ₽
    return name;
}
inline const QString &productB()
{
    static const QString name = QStringLiteral("Лента окантовочная"); // 35 ₽
    return name;
}
inline const QString &productC()
{
    static const QString name = QStringLiteral("Вода питьевая 19 л"); // 320 ₽
    return name;
}

} // namespace dorlemix::test
