/*
 * Checks the update dialog at two levels, using an event loop in the test process. The first group
 * builds the dialog directly, pushes states into it with setState, and reads back its child
 * widgets and counted signals. The second group runs a whole update check against a local fake
 * server, with the real dialog raised by a view over a small window and a verifier that rejects
 * the installer. There the environment's callbacks only record what happened, so no installer is
 * started. A check is begun first, the dialog is driven while events are processed, and syncWait
 * then collects the finished check.
 */
#include "widgets/update_dialog.h"

#include "services/update_service.h"
#include "support/fake_server.h"
#include "support/screenshots.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"
#include "widgets/crm_theme.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;
using namespace std::chrono_literals;

namespace {

// The offered 1.10.0 is newer than the installed 1.9.3 only when the parts are compared as
// numbers; compared as plain text, "1.10.0" would sort before "1.9.3".
AppUpdateManifest manifest(const QString &description = QStringLiteral("Исправлена печать накладных.\nУскорена синхронизация."))
{
    return AppUpdateManifest::fromJson(QJsonObject{
        {"version", "1.10.0"}, {"url", "https://dorlemix.example.com/files/Setup.exe"}, {"description", description}});
}

// Searches the whole tree below the parent by object name and type. The result is null when either
// does not match, and most callers dereference it at once, so the object names used here must stay
// in step with the dialog's.
template <typename T>
T *child(QWidget &parent, const char *name)
{
    return parent.findChild<T *>(QString::fromLatin1(name));
}

// Reads the widget's own hidden flag instead of isVisible(), so the answer does not depend on
// whether its parents are on screen. A null widget counts as not shown.
bool shows(QWidget *w)
{
    return w && !w->isHidden();
}

// The dialog as the window shows it: with the application's look.
class UpdateDialogTest : public ::testing::Test {
protected:
    // Dereferences qApp, so a QApplication must exist before any of these tests run.
    void SetUp() override { CrmTheme::applyApplicationLook(*qApp); }
};

TEST_F(UpdateDialogTest, ShowsTheVersionsAndOffersItsActions)
{
    UpdateDialog dialog("1.9.3", manifest());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Доступно обновление");
    EXPECT_EQ(child<QLabel>(dialog, "titleLabel")->text(), "Доступно обновление");
    EXPECT_EQ(child<QLabel>(dialog, "currentVersionLabel")->text(), "Текущая версия: 1.9.3");
    EXPECT_EQ(child<QLabel>(dialog, "newVersionLabel")->text(), "Новая версия: 1.10.0");
    EXPECT_EQ(child<QLabel>(dialog, "descriptionLabel")->text(), "Исправлена печать накладных.\nУскорена синхронизация.");
    EXPECT_FALSE(shows(child<QProgressBar>(dialog, "downloadProgress")));
    EXPECT_FALSE(shows(child<QLabel>(dialog, "downloadStatusLabel")));
    EXPECT_FALSE(shows(child<QLabel>(dialog, "errorLabel")));
    EXPECT_EQ(child<QPushButton>(dialog, "laterButton")->text(), "Позже");
    EXPECT_EQ(child<QPushButton>(dialog, "updateButton")->text(), "Обновить");
    EXPECT_TRUE(shows(child<QPushButton>(dialog, "laterButton")));
    EXPECT_TRUE(shows(child<QPushButton>(dialog, "updateButton")));
    EXPECT_FALSE(saveScreenshot(dialog, "update_dialog").isEmpty());

    // No description: no line for it. Markup from the server is shown as text.
    UpdateDialog bare("1.9.3", manifest(QString()));
    EXPECT_EQ(child<QLabel>(bare, "descriptionLabel"), nullptr);
    UpdateDialog marked("1.9.3", manifest("<b>жирный</b> <img src='x'>"));
    EXPECT_EQ(child<QLabel>(marked, "descriptionLabel")->textFormat(), Qt::PlainText);
}

TEST_F(UpdateDialogTest, WhileDownloadingShowsProgressInPlaceOfTheActionsAndStaysOpen)
{
    UpdateDialog dialog("1.9.3", manifest());
    int requests = 0;
    QObject::connect(&dialog, &UpdateDialog::updateRequested, [&] { ++requests; });
    dialog.show();
    auto *bar = child<QProgressBar>(dialog, "downloadProgress");
    auto *status = child<QLabel>(dialog, "downloadStatusLabel");

    // Both ends of the range expect a bar without a value, while the text at 1.0 still says 100%.
    // Between them the text is rounded to whole percent: 0.425 is 42.5 and becomes 43%, and 0.004
    // is 0.4 and becomes 0% although the bar already has a value.
    const struct {
        double progress;
        const char *text;
        bool running; // a bar without a value
        const char *screenshot;
    } cases[] = {
        {0.0, "Загрузка установщика…", true, "update_dialog_running"},
        {0.004, "Загрузка 0%…", false, nullptr},
        {0.425, "Загрузка 43%…", false, "update_dialog_progress"},
        {1.0, "Загрузка 100%…", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        dialog.setState(UpdateDialogState{true, c.progress, std::nullopt});
        EXPECT_TRUE(shows(bar));
        EXPECT_EQ(status->text(), QString::fromUtf8(c.text));
        // A QProgressBar whose minimum and maximum are both 0 draws a busy indicator, so a maximum
        // of 0 is the mark of the running look.
        EXPECT_EQ(bar->maximum() == 0, c.running);
        if (!c.running) {
            // The bar counts in thousandths, finer than the text: 0.004 gives 4 and 0.425 gives
            // 425.
            EXPECT_EQ(bar->value(), qRound(c.progress * 1000));
        }
        EXPECT_FALSE(shows(child<QPushButton>(dialog, "laterButton")));
        EXPECT_FALSE(shows(child<QPushButton>(dialog, "updateButton")));
        if (c.screenshot) {
            EXPECT_FALSE(saveScreenshot(dialog, c.screenshot).isEmpty());
        }
    }

    // "Отменить" stands in place of the actions; a press on "Обновить" that
    // slipped through while downloading starts nothing.
    EXPECT_TRUE(shows(child<QPushButton>(dialog, "cancelDownloadButton")));
    // click() also works on a hidden button as long as it is enabled, so hiding the button would
    // not be enough to keep the count at 0.
    child<QPushButton>(dialog, "updateButton")->click();
    EXPECT_EQ(requests, 0);
}

// Closing the dialog in any way while the installer downloads cancels it.
TEST_F(UpdateDialogTest, ClosingWhileDownloadingCancelsTheDownload)
{
    const struct {
        const char *how;
        std::function<void(UpdateDialog &)> close;
    } cases[] = {
        {"Escape", [](UpdateDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"the window's close button", [](UpdateDialog &d) { d.close(); }},
        {"Отменить", [](UpdateDialog &d) { child<QPushButton>(d, "cancelDownloadButton")->click(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // A fresh dialog and counter for each way of closing keep the cases independent.
        UpdateDialog dialog("1.9.3", manifest());
        int cancels = 0;
        QObject::connect(&dialog, &UpdateDialog::downloadCancelled, [&] { ++cancels; });
        dialog.show();
        dialog.setState(UpdateDialogState{true, 0.3, std::nullopt});
        c.close(dialog);
        EXPECT_FALSE(dialog.isVisible());
        // Exactly one is expected because closing a QDialog can pass through both its close event
        // and reject(); a signal sent from each would count 2.
        EXPECT_EQ(cancels, 1);
    }
    // Closed when nothing downloads: no cancel.
    UpdateDialog idle("1.9.3", manifest());
    int cancels = 0;
    QObject::connect(&idle, &UpdateDialog::downloadCancelled, [&] { ++cancels; });
    idle.show();
    QTest::keyClick(&idle, Qt::Key_Escape);
    EXPECT_FALSE(idle.isVisible());
    EXPECT_EQ(cancels, 0);
}

TEST_F(UpdateDialogTest, AnErrorIsShownInRedAndTheActionsComeBack)
{
    UpdateDialog dialog("1.9.3", manifest());
    int requests = 0;
    QObject::connect(&dialog, &UpdateDialog::updateRequested, [&] { ++requests; });
    dialog.show();
    // Starts from a running download, so that the next state has to take the progress widgets away
    // and not merely leave them hidden.
    dialog.setState(UpdateDialogState{true, 0.3, std::nullopt});
    const QString error = QStringLiteral("Ошибка обновления: HttpException: Не удалось скачать установщик (404)");
    dialog.setState(UpdateDialogState{false, 0.0, error});
    auto *errorLabel = child<QLabel>(dialog, "errorLabel");
    EXPECT_TRUE(shows(errorLabel));
    EXPECT_EQ(errorLabel->text(), error);
    EXPECT_TRUE(errorLabel->styleSheet().contains("#d32f2f"));
    EXPECT_FALSE(shows(child<QProgressBar>(dialog, "downloadProgress")));
    EXPECT_FALSE(shows(child<QLabel>(dialog, "downloadStatusLabel")));
    EXPECT_FALSE(saveScreenshot(dialog, "update_dialog_error").isEmpty());

    // A failed start names the installer's path, which cannot wrap.
    const QString openError = QStringLiteral(
        "Ошибка обновления: Exception: there are some errors when open "
        "C:\\Users\\Пользователь\\AppData\\Local\\Temp\\dorlemix_update-AbCdEf\\Setup-1.10.0.exe   HINSTANCE=5");
    // Sets a second error straight over the first, so the same label has to take the new text and
    // grow for it.
    dialog.setState(UpdateDialogState{false, 0.0, openError});
    EXPECT_EQ(errorLabel->text(), openError);
    // Lets the pending layout work run first; the width read below would otherwise be that of the
    // earlier, shorter error.
    QApplication::processEvents();
    // Only the path is measured, since the words around it may move to other lines.
    EXPECT_GE(errorLabel->width(), errorLabel->fontMetrics().horizontalAdvance(
                                       "C:\\Users\\Пользователь\\AppData\\Local\\Temp\\dorlemix_update-AbCdEf\\Setup-1.10.0.exe"));
    EXPECT_FALSE(saveScreenshot(dialog, "update_dialog_open_failed").isEmpty());

    child<QPushButton>(dialog, "updateButton")->click();
    EXPECT_EQ(requests, 1);
    child<QPushButton>(dialog, "laterButton")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The whole check from a screen, with the real dialog.
class UpdateFromScreenTest : public TempDirTest {
protected:
    // Answers Unsigned for every file without looking at it, so each finished download ends in a
    // refusal.
    class RefusingVerifier final : public CodeSignatureVerifier {
    public:
        SignatureVerdict verify(const std::filesystem::path &, std::string_view) override
        {
            SignatureVerdict verdict;
            verdict.status = SignatureVerdict::Status::Unsigned;
            return verdict;
        }
    };

    // The order matters: the base class prepares the folder that path() returns, and the server
    // must be listening before its address is put into the environment and the manifest.
    void SetUp() override
    {
        TempDirTest::SetUp();
        CrmTheme::applyApplicationLook(*qApp);
        ASSERT_TRUE(server.listen());
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        // Owned by the window, so this pointer dangles once the window is reset.
        screen = new QWidget(window.get());
        window->show();
        view = std::make_shared<WidgetUpdateView>(screen, [this](const QString &text, bool isError, std::chrono::milliseconds) {
            notices.append(text);
            errors.append(isError);
        });
        env.siteAddress = server.siteAddress();
        env.manifestAddress = env.siteAddress + "/updates/version.json";
        env.installedVersion = "1.9.3";
        env.downloadRoot = path();
        env.verifier = std::make_shared<RefusingVerifier>();
        // The comma operator counts the call and then returns 42; nothing is opened.
        env.openFile = [this](const QString &) { return ++opens, 42; };
        env.quit = [] {};
        server.onPath("/updates/version.json",
                      FakeReply::json({{"version", "1.10.0"}, {"url", server.siteAddress() + "/Setup.exe"}, {"description", "Исправления."}}));
        server.onPath("/Setup.exe", FakeReply::streamed(QByteArray(2000, 'x'), true, 500, 200ms));
    }

    // Processes events for up to ten seconds until the dialog is visible. It uses EXPECT because
    // ASSERT cannot be used in a function that returns a value, so callers must check for null
    // themselves.
    UpdateDialog *waitForDialog()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return view->dialog() && view->dialog()->isVisible(); }, 10000));
        return view->dialog();
    }

    FakeServer server;
    std::unique_ptr<QWidget> window;
    QWidget *screen = nullptr;
    std::shared_ptr<WidgetUpdateView> view;
    UpdateEnvironment env;
    // Filled together with errors: the entry at the same index there tells whether the notice was
    // an error.
    QStringList notices;
    QList<bool> errors;
    int opens = 0;
};

TEST_F(UpdateFromScreenTest, ARefusedInstallerIsReportedInTheDialogUntilTheUserClosesIt)
{
    auto check = UpdateService::checkUpdate(view, env);
    UpdateDialog *dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), window.get());

    child<QPushButton>(*dialog, "updateButton")->click();
    // Holds right after the click, before any further events are processed.
    EXPECT_TRUE(dialog->state().downloading);
    auto *error = child<QLabel>(*dialog, "errorLabel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(error); }, 10000));
    EXPECT_EQ(error->text(), "Ошибка обновления: Установщик не подписан, поэтому он не запущен.");
    EXPECT_TRUE(shows(child<QPushButton>(*dialog, "updateButton")));
    EXPECT_FALSE(saveScreenshot(*dialog, "update_dialog_refused").isEmpty());
    EXPECT_EQ(opens, 0);

    child<QPushButton>(*dialog, "laterButton")->click();
    syncWait(std::move(check), 10s);
    // The refusal appears in the dialog alone; the opening notice stays the only one.
    EXPECT_EQ(notices, QStringList{"Проверка обновлений…"});
    EXPECT_EQ(server.countPath("/Setup.exe"), 1);
}

// The user closes the dialog while a slow server trickles the installer:
// the transfer stops, nothing is checked or started, and no part of the
// file stays in the temporary folder.
TEST_F(UpdateFromScreenTest, ClosingTheDialogStopsTheDownloadAndLeavesNoFile)
{
    server.onPath("/Setup.exe", FakeReply::streamedUntilReleased(QByteArray(200000, 'x'), true, 1000));
    auto check = UpdateService::checkUpdate(view, env);
    UpdateDialog *dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Becomes null if the dialog is deleted during the wait, so the condition below never reads a
    // destroyed object.
    QPointer<UpdateDialog> open(dialog);
    child<QPushButton>(*dialog, "updateButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return open && open->state().progress > 0; }, 10000));
    // Proves that the download folder exists at this point; without it, the empty listing expected
    // later would prove nothing.
    ASSERT_FALSE(QDir(path()).entryList({"dorlemix_update-*"}, QDir::Dirs).isEmpty());
    EXPECT_FALSE(saveScreenshot(*dialog, "update_dialog_downloading_cancel").isEmpty());

    QTest::keyClick(dialog, Qt::Key_Escape);
    syncWait(std::move(check), 10s);
    // Allows the folder a little time to disappear after the check itself has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(path()).entryList({"dorlemix_update-*"}, QDir::Dirs).isEmpty(); }, 5000));
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(notices, QStringList{"Проверка обновлений…"});
    // Released only after the expectations, so the transfer cannot have ended by simply running to
    // completion.
    server.releaseHeldParts();
}

TEST_F(UpdateFromScreenTest, TheCheckEndsWhenTheWindowGoesAwayWithTheDialogOpen)
{
    auto check = UpdateService::checkUpdate(view, env);
    ASSERT_NE(waitForDialog(), nullptr);
    // Destroys the screen and the open dialog along with the window, while the check is still
    // waiting for an answer from the user.
    window.reset();
    syncWait(std::move(check), 10s);
    EXPECT_FALSE(view->isShown());
    EXPECT_EQ(notices, QStringList{"Проверка обновлений…"});
}

TEST_F(UpdateFromScreenTest, TheNewestVersionIsToldInANotice)
{
    // Offers the very version that is installed, 1.9.3, so there is nothing to update and no
    // dialog is raised.
    server.onPath("/updates/version.json", FakeReply::json({{"version", "1.9.3"}, {"url", server.siteAddress() + "/Setup.exe"}}));
    syncWait(UpdateService::checkUpdate(view, env), 10s);
    EXPECT_EQ(notices, (QStringList{"Проверка обновлений…", "Установлена последняя версия (1.9.3)."}));
    EXPECT_EQ(errors, (QList<bool>{false, false}));
    EXPECT_EQ(view->dialog(), nullptr);
}

} // namespace
