/*
 * Runs the section inside the signed-in shell against the demo platform and gives the tests their
 * common steps: switching the connection, filling the form, opening a card, paying. Steps act
 * through the widgets, while orders(), orderById() and pending() read the local database, so a
 * test can compare what is shown with what is stored. A failed ASSERT inside a step leaves that
 * step alone and the test body runs on, which is why callers check returned pointers themselves.
 */
#pragma once

#include "core/json_values.h"
#include "screens/crm_dry_cleaning/client_registration_tab.h"
#include "screens/crm_dry_cleaning/crm_dry_cleaning_screen.h"
#include "screens/crm_dry_cleaning/dry_order_dialog.h"
#include "screens/shell_fixture.h"
#include "support/failing_box.h"
#include "support/recording_opener.h"
#include "widgets/document_opener.h"

#include <orlet/error.h>
#include <orlet/orlet.h>

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QListView>
#include <QTabWidget>

#include <memory>

namespace dorlemix::test {

// The window over the demo platform, signed in, on the dry-cleaning section.
class DrySectionTest : public ShellTest {
protected:
    // The box wrapper shares the outboxFails flag instead of copying its value, so a test can make
    // writes fail, or work again, while the window is open.
    void prepare() override
    {
        ui.wrapBox = failingOutbox(outboxFails);
        preparePlatform();
    }
    // Hook for derived fixtures that need other rows on the platform; prepare() calls it.
    virtual void preparePlatform() {}

    void SetUp() override
    {
        // Set before the shell is built, so that no document can reach a real viewer.
        setDocumentOpener(opener);
        ShellTest::SetUp();
        ui.click(QStringLiteral("menu_crm_dry_cleaning"));
        screen = ui.waitFor<CrmDryCleaningScreen>(QStringLiteral("crmDryCleaningScreen"));
        ASSERT_NE(screen, nullptr);
    }

    void TearDown() override { setDocumentOpener(nullptr); }

    void goOffline()
    {
        ui.goOffline();
        // The shell learns of the change with a delay; without the wait the next step could still
        // run as online.
        ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isOnline(); }));
    }

    void goOnline()
    {
        ui.goOnline();
        ASSERT_TRUE(ui.waitUntil([&] { return shell()->isOnline(); }));
        // Lets work set off by the return of the connection finish before the test goes on.
        ui.waitForBackgroundIdle();
    }

    RowList orders() const { return ui.database().getModuleList("crm_dry_cleaning", "orders"); }

    std::optional<QJsonObject> orderById(const QString &id) const
    {
        // Ids are compared as text, so a numeric 952 and a "local:..." id are found the same way.
        for (const QJsonObject &row : orders())
            if (readString(row.value("id")) == id)
                return row;
        return std::nullopt;
    }

    QList<SyncOperation> pending(const QString &type) const
    {
        QList<SyncOperation> out;
        for (const SyncOperation &op : ui.database().getPendingSyncOps())
            if (op.type == type)
                out.append(op);
        return out;
    }

    void toRegistration()
    {
        screen->tabs()->setCurrentIndex(1);
        ASSERT_NE(ui.waitFor(QStringLiteral("regSubmit")), nullptr);
    }

    // One line typed into the row of the tab's (or the dialog's) editor.
    void typeLine(int row, const QString &name, const QString &price)
    {
        ui.type(QStringLiteral("lineName_%1").arg(row), name);
        ui.type(QStringLiteral("linePrice_%1").arg(row), price);
    }

    // Clicks the name part of the card of the listed order with that id.
    DryOrderDialog *openOrder(const QString &id)
    {
        screen->tabs()->setCurrentIndex(0);
        QListView *list = screen->listView();
        DryOrderListModel *model = screen->listModel();
        // Searches the listed cards, so an order hidden by a filter counts as missing: the test
        // fails and gets null.
        for (int row = 0; row < model->rowCount(); ++row) {
            if (readString(model->card(row).order.value("id")) != id)
                continue;
            const QModelIndex index = model->index(row);
            // Scrolled to first, because a row outside the viewport has no spot that a click could
            // hit.
            list->scrollTo(index);
            const QRect area = DryOrderCardDelegate::openArea(list->visualRect(index));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, area.center());
            auto *dialog = qobject_cast<DryOrderDialog *>(ui.dialog(QStringLiteral("dryOrderDialog"), std::chrono::seconds(5)));
            // The card field reports its empty text after the first frame.
            spinFor(std::chrono::milliseconds(20));
            return dialog;
        }
        ADD_FAILURE() << "no listed order " << id.toStdString();
        return nullptr;
    }

    // "Принять оплату", then the method of that button in the choice.
    void payWith(DryOrderDialog *dialog, const char *methodButton)
    {
        // Returns once the method is clicked, without waiting for the payment; callers go on with
        // settled().
        ASSERT_NE(dialog, nullptr);
        ui.click(QStringLiteral("dryDialogPay"));
        QDialog *methods = ui.dialog(QStringLiteral("dryCleaningPaymentDialog"));
        ASSERT_NE(methods, nullptr);
        click(findVisible<QPushButton>(methods, QString::fromUtf8(methodButton)));
    }

    bool settled(DryOrderDialog *dialog)
    {
        // The dialog may be deleted during the wait. The guarded pointer then turns null, which
        // counts as settled.
        QPointer<DryOrderDialog> d(dialog);
        return ui.waitUntil([&] { return !d || !d->isLocked(); });
    }

    std::shared_ptr<bool> outboxFails = std::make_shared<bool>(false);
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    CrmDryCleaningScreen *screen = nullptr;
};

} // namespace dorlemix::test
