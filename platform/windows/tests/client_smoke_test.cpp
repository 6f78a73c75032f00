// The Windows client as a user meets it, under Wine, against the demo server
// on the Linux side (scripts/test-windows.sh starts it and its gateway). The
// window is the program's own: the same start-up as dorlemix.exe, the
// configured site address, the box files in the documents folder of the
// Wine prefix, tokens sealed with the system's data protection.
//
// Each case is one run of the program, in order; the script starts them one
// by one, so "restart" is a new process. The platform is taken away and
// brought back by the script, asked through files in DORLEMIX_SMOKE_CONTROL.
#include "app/dorlemix_app.h"
#include "app/root_view.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/settings.h"
#include "data/remote/http_post_once.h"
#include "data/local/local_database.h"
#include "data/repositories/auth_repository.h"
#include "screens/sales_screen.h"
#include "screens/section_screen.h"
#include "screens/shell_screen.h"
#include "services/auth_service.h"
#include "services/print_document.h"
#include "services/sync_service.h"
#include "services/update_service.h"
#include "support/sync_wait.h"
#include "support/ui_helpers.h"
#include "widgets/document_opener.h"
#include "widgets/notice_host.h"
#include "widgets/product_list_view.h"
#include "widgets/record_card_list.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRawFont>
#include <QStandardPaths>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

namespace dorlemix::test {
namespace {

using namespace std::chrono_literals;

const QString SoldProduct = QStringLiteral("Щётка для ковров"); // 350 ₽

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

class ClientSmokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DorlemixApp::prepare(*qApp);
        starting = std::make_unique<QCoro::Task<void>>(startApplication(window));
        ASSERT_TRUE(waitUntil([&] { return window && window->isVisible(); }, 60s)) << "the window did not open";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        expectTextsCanBeDrawn();
    }

    // The window is the system's own and its font has a glyph for every
    // letter it shows. On a platform with no font database (the offscreen
    // one, which is what the program falls back to when Wine does not hand
    // it QT_QPA_PLATFORM) every text is drawn as boxes and nothing else
    // fails.
    void expectTextsCanBeDrawn() const
    {
        EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"));
        if (QFontDatabase::families().isEmpty()) {
            ADD_FAILURE() << "no font at all: every text of the window is drawn as boxes";
            return;
        }
        const QFont font = window->font();
        const QString family = QFontInfo(font).family();
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid()) << "the window's font " << family.toStdString() << " cannot be loaded";
        const QFontMetrics metrics(font);
        const QString sample = QStringLiteral("Дорлемикс Щётка для ковров ЁЪЫЭЮЯ 0123456789 350,00 ₽ Sign in");
        for (const char32_t c : sample.toUcs4()) {
            if (c == U' ')
                continue;
            const QString letter = QString::fromUcs4(&c, 1);
            EXPECT_TRUE(metrics.inFontUcs4(c) && raw.supportsCharacter(c))
                << "the window's font " << family.toStdString() << " has no glyph for " << letter.toStdString();
        }
        // Each letter has a glyph of its own: none falls to the "missing"
        // glyph 0.
        for (const quint32 glyph : raw.glyphIndexesForString(sample.simplified().remove(QLatin1Char(' '))))
            EXPECT_NE(glyph, 0u) << family.toStdString();
    }

    void TearDown() override
    {
        waitUntil([] {
            SyncService *background = activeSyncService();
            return !background || !background->isRunning();
        }, 30s);
        window.reset();
        // As the program does on its way out.
        LocalDatabase::instance().finishQueuedWrites();
    }

    ShellScreen *shell() const { return window ? window->shell() : nullptr; }

    // The home screen of a signed-in session, with the subscription notice
    // the platform shows at each start answered.
    void reachHome()
    {
        ASSERT_NE(waitFor(QStringLiteral("homeContent"), 60s), nullptr) << notices().join(" | ").toStdString();
        if (waitFor<QDialog>(QStringLiteral("subscriptionDialog"), 5s))
            answer(QStringLiteral("subscriptionDialog"), QStringLiteral("subscriptionOkButton"));
    }

    template <typename T = QWidget>
    T *waitFor(const QString &name, std::chrono::milliseconds timeout = 30s) const
    {
        return waitForVisible<T>(window.get(), name, timeout);
    }

    void click(const QString &name)
    {
        QWidget *w = waitFor(name, 10s);
        ASSERT_NE(w, nullptr) << "no visible control " << name.toStdString();
        ASSERT_TRUE(waitUntil([w] { return w->isEnabled(); }, 10s)) << name.toStdString() << " stays disabled";
        dorlemix::test::click(w);
    }

    void answer(const QString &dialogName, const QString &buttonName)
    {
        auto *d = waitFor<QDialog>(dialogName, 15s);
        ASSERT_NE(d, nullptr) << "no open dialog " << dialogName.toStdString();
        QPointer<QDialog> open(d);
        auto *button = findVisible<QPushButton>(d, buttonName);
        ASSERT_NE(button, nullptr) << buttonName.toStdString();
        dorlemix::test::click(button);
        ASSERT_TRUE(waitUntil([open] { return !open || !open->isVisible(); }, 10s));
    }

    QStringList notices() const
    {
        QStringList texts;
        if (NoticeHost *host = NoticeHost::of(window.get()))
            for (const Notice &n : host->log())
                texts << n.text;
        return texts;
    }

    // Asks the script to take the platform away ("offline") or bring it
    // back ("online") and waits until it has.
    void platformGoes(const QString &state)
    {
        const QString dir = env("DORLEMIX_SMOKE_CONTROL");
        ASSERT_FALSE(dir.isEmpty()) << "DORLEMIX_SMOKE_CONTROL is not set";
        QFile::remove(dir + QStringLiteral("/state"));
        QFile request(dir + QStringLiteral("/request"));
        ASSERT_TRUE(request.open(QIODevice::WriteOnly));
        request.write(state.toUtf8());
        request.close();
        ASSERT_TRUE(waitUntil([&] {
            QFile done(dir + QStringLiteral("/state"));
            return done.open(QIODevice::ReadOnly) && QString::fromUtf8(done.readAll()).trimmed() == state;
        }, 30s)) << "the script did not take the platform " << state.toStdString();
    }

    void saveScreenshot(const QString &name)
    {
        settleLayouts();
        EXPECT_TRUE(window->grab().save(screenshotPath(QStringLiteral("smoke_") + name)));
    }

    SalesScreen *salesScreen() const
    {
        return shell() ? qobject_cast<SalesScreen *>(shell()->sectionScreen()->view()) : nullptr;
    }

    void clickProduct(const QString &name)
    {
        SalesScreen *desk = salesScreen();
        ASSERT_NE(desk, nullptr);
        ProductListView *list = desk->catalog();
        ProductListModel *model = list->productModel();
        ASSERT_TRUE(waitUntil([model] { return model->rowCount() > 0; }, 15s));
        for (int i = 0; i < model->rowCount(); ++i) {
            if (readString(model->productAt(i).value(QStringLiteral("name"))) != name)
                continue;
            const QModelIndex index = model->index(i, 0);
            list->scrollTo(index);
            QApplication::processEvents();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
            return;
        }
        FAIL() << "no product " << name.toStdString();
    }

    QList<RecordCard> historyCards() const
    {
        QList<RecordCard> cards;
        RecordListModel *rows = salesScreen()->history()->records();
        for (int i = 0; i < rows->rowCount(); ++i)
            cards << SalesScreen::historyCard(rows->recordAt(i));
        return cards;
    }

    std::unique_ptr<RootView> window;
    std::unique_ptr<QCoro::Task<void>> starting;
};

// Every file under the folder, read whole.
QList<QPair<QString, QByteArray>> filesUnder(const QString &folder)
{
    QList<QPair<QString, QByteArray>> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.append({path, f.readAll()});
    }
    return out;
}

TEST_F(ClientSmokeTest, SignsInAndTheHomeFills)
{
    ASSERT_NE(waitFor(QStringLiteral("loginScreen")), nullptr) << "a fresh device starts at the sign-in form";
    EXPECT_EQ(settings::storageHome(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    saveScreenshot(QStringLiteral("login"));
    auto *email = waitFor<QLineEdit>(QStringLiteral("emailField"));
    ASSERT_NE(email, nullptr);
    typeInto(email, env("DORLEMIX_SMOKE_EMAIL"));
    typeInto(waitFor<QLineEdit>(QStringLiteral("passwordField")), env("DORLEMIX_SMOKE_PASSWORD"));
    click(QStringLiteral("loginButton"));
    reachHome();
    ASSERT_TRUE(waitUntil([&] {
        SyncService *background = activeSyncService();
        return shell() && !shell()->isSyncing() && background && !background->isRunning();
    }, 60s));
    ASSERT_TRUE(shell()->isOnline());
    // The cashier's shift, for the sale of the next run.
    auto opening = window->auth().openShift(QString(), QStringLiteral("1"), 1000);
    syncWait(std::move(opening), 60s);
    saveScreenshot(QStringLiteral("home"));

    const auto &token = window->auth().authRepository().accessToken();
    ASSERT_TRUE(token && !token->isEmpty());
    // The box files are in the user's documents folder; the token is in no
    // file of the user's folders as it is.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    LocalDatabase::instance().finishQueuedWrites();
    const auto stored = filesUnder(documents) + filesUnder(appData);
    EXPECT_GE(filesUnder(documents).size(), 1) << documents.toStdString();
    for (const auto &[path, bytes] : stored)
        EXPECT_FALSE(bytes.contains(token->toUtf8())) << "the access token lies in clear in " << path.toStdString();
}

TEST_F(ClientSmokeTest, RestartsIntoTheSessionSellsOfflineAndSynchronisesInTheBackground)
{
    reachHome();
    EXPECT_EQ(findVisible<QWidget>(window.get(), QStringLiteral("loginScreen")), nullptr) << "the session was not resumed";
    ASSERT_TRUE(waitUntil([&] { return shell()->isOnline(); }, 30s));

    platformGoes(QStringLiteral("offline"));
    // Only the client's own probe can see it (no connectivity backend here).
    ASSERT_TRUE(waitUntil([&] { return !shell()->isOnline(); }, 30s)) << "the indicator stays online";
    click(QStringLiteral("menu_sales"));
    ASSERT_TRUE(waitUntil([&] { return shell()->selectedKey() == QStringLiteral("sales") && salesScreen(); }));
    clickProduct(SoldProduct);
    const qsizetype before = notices().size();
    click(QStringLiteral("salesPayButton"));
    answer(QStringLiteral("salesPaymentDialog"), QStringLiteral("payCash"));
    ASSERT_TRUE(waitUntil([&] { return notices().mid(before).contains(QStringLiteral("Сохранено оффлайн (1 в очереди).")); }, 30s))
        << notices().mid(before).join(" | ").toStdString();
    EXPECT_EQ(window->auth().outboxCount(), 1);
    saveScreenshot(QStringLiteral("sold_offline"));

    platformGoes(QStringLiteral("online"));
    // Nobody presses a button: the probe sees the platform again and the
    // background synchronisation sends the sale.
    ASSERT_TRUE(waitUntil([&] { return shell()->isOnline(); }, 30s)) << "the indicator stays offline";
    ASSERT_TRUE(waitUntil([&] { return window->auth().outboxCount() == 0; }, 90s))
        << "the queued sale was not sent: " << notices().join(" | ").toStdString();
}

TEST_F(ClientSmokeTest, AfterARestartTheHistoryHoldsTheSaleAsThePlatformKeptIt)
{
    reachHome();
    ASSERT_TRUE(waitUntil([&] { return shell()->isOnline(); }, 30s));
    click(QStringLiteral("syncButton"));
    ASSERT_TRUE(waitUntil([&] { return !shell()->isSyncing(); }, 60s));
    click(QStringLiteral("menu_sales"));
    ASSERT_TRUE(waitUntil([&] { return salesScreen() != nullptr; }));
    // The demo company's four sales and the one sold offline, as the
    // platform answers them now, with the platform's total: nothing waits
    // to be sent.
    ASSERT_TRUE(waitUntil([&] { return historyCards().size() >= 5; }, 30s)) << historyCards().size();
    int ours = 0;
    QStringList titles;
    for (const RecordCard &card : historyCards()) {
        titles << card.title;
        const QString subtitle = card.subtitle.join(u'\n');
        EXPECT_FALSE(subtitle.contains(QStringLiteral("ожидает синхронизации"))) << card.title.toStdString();
        if (card.title == QStringLiteral("Без клиента · 350 ₽"))
            ++ours;
    }
    EXPECT_EQ(ours, 1) << titles.join(" | ").toStdString();
    EXPECT_EQ(window->auth().outboxCount(), 0);
    saveScreenshot(QStringLiteral("synchronised"));
}

// --- HTTPS through the system's TLS (Schannel), printing with no handler:
// no window needed.

struct GetResult {
    QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
    QByteArray body;
};

GetResult getOnce(const QString &address)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(address)));
    waitUntil([reply] { return reply->isFinished(); }, 30s);
    GetResult out{reply->error(), reply->readAll()};
    reply->deleteLater();
    return out;
}

http::PostResult postOnce(const QString &address)
{
    http::PostRequest request;
    request.url = address.toUtf8();
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "{}";
    request.deadline = 20s;
    return http::postOnce(request);
}

bool underWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The script runs two TLS gateways before the demo server: one with a
// throw-away certificate for 127.0.0.1 that the fixture adds to the user's
// trusted roots, as an administrator would, and one with a certificate
// nobody trusts.
class WindowsTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        trusted = env("DORLEMIX_SMOKE_TLS_TRUSTED");
        untrusted = env("DORLEMIX_SMOKE_TLS_UNTRUSTED");
        const QString rootFile = env("DORLEMIX_SMOKE_TLS_ROOT");
        if (trusted.isEmpty() || untrusted.isEmpty() || rootFile.isEmpty())
            GTEST_SKIP() << "run by scripts/windows-smoke.sh, which starts the TLS gateways";
        QFile root(rootFile);
        ASSERT_TRUE(root.open(QIODevice::ReadOnly)) << rootFile.toStdString();
        const QByteArray der = root.readAll();
        ASSERT_TRUE(CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE *>(der.constData()),
                                                            DWORD(der.size())))
            << "error " << GetLastError();
    }

    QString trusted;
    QString untrusted;
};

// GET requests (profile, pulls, probes) go through Qt's network access.
TEST_F(WindowsTls, GetRequestsReachATrustedServerAndRefuseAnUntrustedOne)
{
    const GetResult good = getOnce(trusted + QStringLiteral("/ping.php"));
    EXPECT_EQ(good.error, QNetworkReply::NoError);
    EXPECT_FALSE(good.body.isEmpty());

    const GetResult bad = getOnce(untrusted + QStringLiteral("/ping.php"));
    EXPECT_EQ(bad.error, QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(bad.body.isEmpty());
}

// POSTs that must not repeat go through libcurl.
TEST_F(WindowsTls, PostsReachATrustedServer)
{
    const http::PostResult good = postOnce(trusted + QStringLiteral("/api/app/index.php?route=health"));
    EXPECT_EQ(good.outcome, http::PostResult::Outcome::Answered) << good.failure.toStdString();
    EXPECT_EQ(good.status, 200);
}

TEST_F(WindowsTls, PostsRefuseAnUntrustedServer)
{
    if (underWine())
        GTEST_SKIP() << "libcurl leaves the certificate check to Schannel's automatic validation, which Wine's "
                        "Schannel does not do (it accepts any certificate); the refusal can only be shown on real Windows";
    const http::PostResult bad = postOnce(untrusted + QStringLiteral("/api/app/index.php?route=health"));
    EXPECT_EQ(bad.outcome, http::PostResult::Outcome::Failed);
    EXPECT_FALSE(bad.mayHaveArrived) << "the request left before the certificate was checked";
}

// The script has removed the prefix's handler of .html files: the user
// reads why in Russian, and the document stays where it is said to be.
TEST(WindowsPrinting, WithNoHandlerForHtmlTheUserReadsWhyInRussianAndTheDocumentStays)
{
    if (env("DORLEMIX_SMOKE_NO_HTML_HANDLER") != QStringLiteral("1"))
        GTEST_SKIP() << "run by scripts/windows-smoke.sh, which removes the handler of .html files";
    QString failure;
    auto printing = PrintDocument::print(PrintDocument::dryCleaningPrefix, std::chrono::system_clock::now(),
                                         [](const Clock &) { return QStringLiteral("<p>Квитанция №1</p>"); },
                                         [] { return &documentOpener(); });
    try {
        syncWait(std::move(printing), 30s);
    } catch (const AppError &e) {
        failure = e.textForm();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    const QString told = QStringLiteral("Не удалось открыть документ: в системе нет программы для файлов HTML. Документ сохранён: ");
    ASSERT_TRUE(failure.contains(told)) << failure.toStdString();
    const QString path = failure.mid(failure.indexOf(told) + told.size()).trimmed();
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_TRUE(QString::fromUtf8(kept.readAll()).contains(QStringLiteral("Квитанция №1")));
}

// --- the self-update, as the update dialog runs it: the system's signature
// check with this build's pinned publisher, the system's "open" action.
// The script serves the manifest of a newer version and its installer, and
// two installers that must never start, from the site's "/updates/".

struct UpdateRun {
    int started = 0;
    bool quit = false;
    std::optional<QString> error;
};

UpdateRun runUpdate(const AppUpdateManifest &manifest)
{
    UpdateRun run;
    UpdateEnvironment environment = UpdateEnvironment::standard();
    const auto open = environment.openFile;
    environment.openFile = [open, &run](const QString &path) {
        ++run.started;
        return open(path);
    };
    environment.quit = [&run] { run.quit = true; };
    UpdateDialogRender render = [&run](const UpdateDialogState &state) { run.error = state.error; };
    auto updating = UpdateService::startDownload(manifest, environment, render);
    syncWait(std::move(updating), 120s);
    return run;
}

bool updateServed()
{
    return env("DORLEMIX_SMOKE_UPDATE") == QStringLiteral("1");
}

TEST(WindowsUpdate, ANewerInstallerOfThePinnedPublisherIsDownloadedCheckedAndStartedAndTheClientEnds)
{
    if (!updateServed())
        GTEST_SKIP() << "run by scripts/windows-smoke.sh, which serves the update";
    ASSERT_FALSE(settings::updatePublisher().isEmpty());
    auto fetching = UpdateService::fetchManifest(UpdateEnvironment::standard());
    const AppUpdateManifest manifest = syncWait(std::move(fetching), 30s);
    ASSERT_TRUE(UpdateService::isRemoteNewer(manifest.version(), settings::appVersion()))
        << manifest.version().toStdString() << " over " << settings::appVersion().toStdString();
    const UpdateRun run = runUpdate(manifest);
    EXPECT_EQ(run.error, std::nullopt) << run.error.value_or(QString()).toStdString();
    EXPECT_EQ(run.started, 1);
    EXPECT_TRUE(run.quit);
}

TEST(WindowsUpdate, AnInstallerOfAnotherSignerOrChangedAfterSigningIsRefusedAndNotStarted)
{
    if (!updateServed())
        GTEST_SKIP() << "run by scripts/windows-smoke.sh, which serves the update";
    const struct {
        const char *file;
        QString refusal;
    } cases[] = {
        {"other-setup.exe", QStringLiteral("Установщик подписан не издателем «%1», а «Посторонний издатель», поэтому он не запущен.")
                                .arg(settings::updatePublisher())},
        {"tampered-setup.exe", QStringLiteral("Подпись установщика недействительна или ей нет доверия")},
        {"unsigned-setup.exe", QStringLiteral("Установщик не подписан, поэтому он не запущен.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const AppUpdateManifest manifest = AppUpdateManifest::fromJson(QJsonObject{
            {"version", "99.0.0"}, {"url", settings::siteAddress() + QStringLiteral("/updates/") + QLatin1String(c.file)}});
        const UpdateRun run = runUpdate(manifest);
        ASSERT_TRUE(run.error.has_value());
        EXPECT_TRUE(run.error->contains(c.refusal)) << run.error->toStdString();
        EXPECT_EQ(run.started, 0);
        EXPECT_FALSE(run.quit);
    }
}

} // namespace
} // namespace dorlemix::test
