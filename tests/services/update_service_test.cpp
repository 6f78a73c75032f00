#include "services/update_service.h"

#include "core/errors.h"
#include "core/settings.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <mutex>

using namespace dorlemix;
using namespace dorlemix::test;
using namespace std::chrono_literals;

namespace {

const QString ManifestPath = QStringLiteral("/updates/version.json");
const QString Publisher = QStringLiteral("ООО Дорлемикс");

// --- pure rules

TEST(UpdateVersions, ComparesTheFirstThreeNumbersOnly)
{
    struct Case {
        const char *offered;
        const char *installed;
        bool newer;
    };
    // Pieces are compared as numbers from left to right: 1.10.0 beats 1.9.3 because 10 > 9,
    // although a text comparison would say the opposite. Missing or unreadable pieces count as 0,
    // so 2.0 equals 2.0.0 and 1.2.x equals 1.2.0, and an equal version is not newer.
    const Case cases[] = {
        {"1.10.0", "1.9.3", true},
        {"1.9.3", "1.10.0", false},
        {"2.0", "2.0.0", false},
        {"2.0.1", "2.0", true},
        {"v1.2.3-beta", "1.2.3", false},
        {"1.2.4", "1.2.3+45", true},
        {"1.2.3.9", "1.2.3", false}, // a fourth number is a build suffix
        {"2", "1.99.99", true},
        {"", "0.0.1", false},
        {"1.2.x", "1.2.0", false},
        {"99999999999999999999.0.0", "1.0.0", false}, // unreadable piece counts as 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateService::isRemoteNewer(c.offered, c.installed), c.newer) << c.offered << " vs " << c.installed;

    using Triple = std::array<qint64, 3>;
    EXPECT_EQ(UpdateService::parseVersion("v1.2.3-beta"), (Triple{1, 2, 3}));
    EXPECT_EQ(UpdateService::parseVersion("1.2.3+45"), (Triple{1, 2, 3}));
    // Text before the first digit is skipped, so this gives 7 and two zeros. Input without digits
    // gives three zeros, which can't be newer than an installed version.
    EXPECT_EQ(UpdateService::parseVersion("release 7"), (Triple{7, 0, 0}));
    EXPECT_EQ(UpdateService::parseVersion("..."), (Triple{0, 0, 0}));
}

TEST(UpdateManifest, ReadsTheFieldsWithTheirFallbacks)
{
    struct Case {
        const char *json;
        const char *version; // nullptr: refused
        const char *url;
        const char *description;
    };
    // Text fields are trimmed, and a numeric version is turned into text. The second name of a
    // field is used only when the first is absent or null: an empty description stays empty beside
    // release_notes, and an empty url is refused even though download_url is filled.
    const Case cases[] = {
        {R"({"version":" 1.4.0 ","url":" https://h/a.exe ","description":" Новое "})", "1.4.0", "https://h/a.exe", "Новое"},
        {R"({"version":"1.4","download_url":"https://h/b.exe","release_notes":"notes"})", "1.4", "https://h/b.exe", "notes"},
        {R"({"version":"1.4","url":null,"download_url":"https://h/b.exe","description":null,"release_notes":"r"})", "1.4",
         "https://h/b.exe", "r"},
        {R"({"version":"1.4","url":"https://h/a.exe","download_url":"https://h/b.exe","description":"","release_notes":"r"})",
         "1.4", "https://h/a.exe", ""},
        {R"({"version":2,"url":"https://h/a.exe"})", "2", "https://h/a.exe", ""},
        {R"({"version":2.5,"url":"https://h/a.exe"})", "2.5", "https://h/a.exe", ""},
        {R"({"version":"1.4","url":"","download_url":"https://h/b.exe"})", nullptr, nullptr, nullptr},
        {R"({"version":"1.4","url":"   "})", nullptr, nullptr, nullptr},
        {R"({"version":"","url":"https://h/a.exe"})", nullptr, nullptr, nullptr},
        {R"({"version":null,"url":"https://h/a.exe"})", nullptr, nullptr, nullptr},
        {R"({"url":"https://h/a.exe"})", nullptr, nullptr, nullptr},
        {R"({"version":"1.4"})", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const QJsonObject json = QJsonDocument::fromJson(c.json).object();
        if (!c.version) {
            try {
                AppUpdateManifest::fromJson(json);
                // Reached only if nothing was thrown. It records the failure without leaving the
                // test, so the remaining rows still run.
                ADD_FAILURE() << "accepted";
            } catch (const FormatError &e) {
                // The refused rows share this one text. The user doesn't see it, because
                // humanError() replaces a FormatError with a general sentence.
                EXPECT_EQ(e.textForm(), "FormatException: version.json: нужны поля version и url");
            }
            continue;
        }
        const AppUpdateManifest m = AppUpdateManifest::fromJson(json);
        EXPECT_EQ(m.version(), c.version);
        EXPECT_EQ(m.url(), c.url);
        EXPECT_EQ(m.description(), QString::fromUtf8(c.description));
    }
}

TEST(UpdateTexts, HumanErrorNamesTheKindOfFailure)
{
    // The generic parameter keeps each error's own type inside the exception_ptr; passing it as a
    // base class would slice it and hide the type humanError() may go by.
    const auto human = [](auto error) { return UpdateService::humanError(std::make_exception_ptr(error)); };
    EXPECT_EQ(human(NetworkException("SocketException: Connection refused (address: h, port: 443)")),
              "Нет подключения к интернету или сервер недоступен.");
    EXPECT_EQ(human(NetworkException("SocketException: Failed host lookup: 'h'")),
              "Нет подключения к интернету или сервер недоступен.");
    EXPECT_EQ(human(TimeoutException(30)), "Превышено время ожидания ответа сервера.");
    // A plain runtime_error gets the timeout sentence as well, so the text of an error counts and
    // not just its type.
    EXPECT_EQ(human(std::runtime_error("TimeoutException after 0:00:30")), "Превышено время ожидания ответа сервера.");
    EXPECT_EQ(human(FormatError("Unexpected character")), "Сервер вернул некорректный файл обновления.");
    EXPECT_EQ(human(FormatError("version.json: нужны поля version и url")), "Сервер вернул некорректный файл обновления.");
    EXPECT_EQ(human(UpdateHttpException("Сервер вернул 500")), "Ошибка обновления: HttpException: Сервер вернул 500");
    EXPECT_EQ(human(PlainException("x")), "Ошибка обновления: Exception: x");
    // A refusal is already written for the user and appears without a class name, unlike the
    // HttpException and Exception texts above.
    EXPECT_EQ(human(UpdateRefusedException("Установщик не подписан.")), "Ошибка обновления: Установщик не подписан.");
    // The same type as the two connection errors at the top, but a ClientException text: a reply
    // that breaks off is not reported as a missing connection.
    EXPECT_EQ(human(NetworkException("ClientException: Connection closed before full reply was received")),
              "Ошибка обновления: ClientException: Connection closed before full reply was received");
}

// The name is the last piece of the path, without query or fragment, and must end in .exe in upper
// or lower case. It is judged after percent-decoding: a%2Fb.exe becomes a/b.exe, whose separator
// could lead out of the download folder, so the fallback name is used. Backslashes, colons,
// control characters and leading dots written as escapes end the same way.
TEST(UpdateAddresses, InstallerFileNameIsAPlainExeNameOrTheFallback)
{
    const struct {
        const char *address;
        const char *name;
    } cases[] = {
        {"https://h/files/Setup-1.4.exe", "Setup-1.4.exe"},
        {"https://h/files/x.EXE?y=1", "x.EXE"},
        {"https://h/files/%D0%A3%D1%81%D1%82%D0%B0%D0%BD%D0%BE%D0%B2%D0%BA%D0%B0.exe", "Установка.exe"},
        {"https://h/files/setup", "dorlemix_update.exe"},
        {"https://h/files/setup.msi", "dorlemix_update.exe"},
        {"https://h/files/", "dorlemix_update.exe"},
        {"https://h", "dorlemix_update.exe"},
        {"https://h/..%5Cx.exe", "dorlemix_update.exe"},
        {"https://h/a%2Fb.exe", "dorlemix_update.exe"},
        {"https://h/a%5Cb.exe", "dorlemix_update.exe"},
        {"https://h/%2E%2E.exe", "dorlemix_update.exe"},
        {"https://h/x%00.exe", "dorlemix_update.exe"},
        {"https://h/x%0A.exe", "dorlemix_update.exe"},
        {"https://h/c%3A.exe", "dorlemix_update.exe"},
        {"https://h/setup.exe#frag", "setup.exe"},
        {"https://h/files/Установка 2.exe", "Установка 2.exe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdateService::installerFileName(QUrl(QString::fromUtf8(c.address))), QString::fromUtf8(c.name)) << c.address;
}

TEST(UpdateAddresses, PlainHttpOnlyOnTheSitesOwnHost)
{
    const QString site = QStringLiteral("http://127.0.0.1:8080");
    const struct {
        const char *address;
        bool allowed;
    } cases[] = {
        {"https://cdn.example.com/a.exe", true},
        {"HTTPS://cdn.example.com/a.exe", true},
        {"http://127.0.0.1:8080/a.exe", true},
        {"http://127.0.0.1:9999/a.exe", true}, // same scheme and host
        {"http://localhost:8080/a.exe", false},
        {"http://evil.example/a.exe", false},
        {"ftp://127.0.0.1/a.exe", false},
        {"file:///tmp/a.exe", false},
        {"/updates/a.exe", false},
        {"a.exe", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdateService::isAllowedAddress(QUrl(c.address), site), c.allowed) << c.address;
    // The hosts match here, but the site uses https, so a step down to http is refused.
    EXPECT_FALSE(UpdateService::isAllowedAddress(QUrl("http://h/a.exe"), "https://h"));
    EXPECT_TRUE(UpdateService::isAllowedAddress(QUrl("https://h/a.exe"), "https://other"));
}

TEST(UpdateSettings, TheVersionIsTheProjectVersion)
{
    EXPECT_FALSE(settings::appVersion().isEmpty());
    EXPECT_NE(settings::appVersion(), "0.0.0") << "the build did not hand the project version over";
    // The real environment must offer the same version and site as the settings; the flow tests
    // below replace these values with their own.
    EXPECT_EQ(UpdateEnvironment::standard().installedVersion, settings::appVersion());
    EXPECT_EQ(UpdateEnvironment::standard().manifestAddress, settings::siteAddress() + "/updates/version.json");
}

// --- over the fake server

// A signature check that answers as told and remembers what it saw. It runs
// on a worker thread.
class FakeVerifier final : public CodeSignatureVerifier {
public:
    // Reads the file at the moment of the check, so a test can tell whether the download was
    // complete by then; a file that can't be opened is recorded as empty. Signer and detail are
    // filled in for every status, which leaves it to the updater to pick the ones its message
    // needs.
    SignatureVerdict verify(const std::filesystem::path &file, std::string_view publisher) override
    {
        std::lock_guard lock(mutex);
        QFile f(QString::fromStdString(file.string()));
        seenBytes.append(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        seenFiles.append(QString::fromStdString(file.string()));
        seenPublishers.append(QString::fromUtf8(publisher.data(), qsizetype(publisher.size())));
        SignatureVerdict verdict;
        verdict.status = answer;
        verdict.signer = "Кто-то другой";
        verdict.detail = "0x800B0109";
        if (answer == SignatureVerdict::Status::Trusted) {
            // After the return the verdict owns the only strong reference, while lastHold merely
            // watches it. lastHold therefore expires exactly when the updater lets go of the last
            // copy of the verdict's hold.
            auto hold = std::make_shared<int>(1);
            lastHold = hold;
            verdict.hold = hold;
        }
        return verdict;
    }

    std::mutex mutex;
    // Accepting is the default, so tests about other steps get past the signature check without
    // any setup.
    SignatureVerdict::Status answer = SignatureVerdict::Status::Trusted;
    QStringList seenFiles;
    QStringList seenPublishers;
    QList<QByteArray> seenBytes;
    std::weak_ptr<void> lastHold;
};

// The window side: notices and the dialog. Each shown dialog presses
// "Обновить" `presses` times (each run awaited), then "Позже".
class FakeView final : public UpdateView {
public:
    struct Notice {
        QString text;
        bool isError;
        std::chrono::milliseconds duration;
    };

    bool isShown() const override { return shown; }
    void showNotice(const QString &text, bool isError, std::chrono::milliseconds duration) override
    {
        notices.append({text, isError, duration});
    }
    // The arguments are taken by value so that they live in the coroutine's frame across the
    // co_await below. Returning stands for the dialog being closed; with presses at 0 that happens
    // without a download.
    QCoro::Task<void> showUpdateDialog(QString installed, AppUpdateManifest manifest, UpdateAction startDownload) override
    {
        ++dialogs;
        dialogInstalled = installed;
        dialogVersion = manifest.version();
        dialogDescription = manifest.description();
        for (int i = 0; i < presses; ++i) {
            // Receives the zero-based number of the press and runs before the download begins, so
            // a test can change the conditions between two attempts.
            if (beforePress)
                beforePress(i);
            // The state is stored before onState runs, so a callback that looks at the list
            // already finds the current state in it.
            UpdateDialogRender render = [this](const UpdateDialogState &state) {
                states.append(state);
                if (onState)
                    onState(state);
            };
            // The named task keeps the running download alive until it is awaited, and awaiting it
            // inside the loop keeps two presses from overlapping.
            auto run = startDownload(render, cancel);
            co_await run;
        }
    }

    QStringList noticeTexts() const
    {
        QStringList out;
        for (const auto &n : notices)
            out.append(n.text);
        return out;
    }
    // Without any state this gives a default one, so a comparison fails normally instead of
    // reading from an empty list.
    UpdateDialogState lastState() const { return states.isEmpty() ? UpdateDialogState{} : states.last(); }

    // Set to false by a test to play a user who has left the screen while a check is still
    // running.
    bool shown = true;
    int presses = 1;
    // What the dialog's closing would cancel.
    std::shared_ptr<UpdateCancellation> cancel = std::make_shared<UpdateCancellation>();
    std::function<void(int)> beforePress;
    std::function<void(const UpdateDialogState &)> onState;
    QList<Notice> notices;
    int dialogs = 0;
    QString dialogInstalled;
    QString dialogVersion;
    QString dialogDescription;
    QList<UpdateDialogState> states;
};

// The letters repeat every 23 bytes. Parts of 250 or 1000 bytes are no multiple of that (they
// leave 20 and 11 over), so a part that is lost, doubled or misplaced changes the content and
// shows up in a comparison. The first two bytes are the usual mark of a Windows executable.
QByteArray installerBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('A' + i % 23);
    bytes.replace(0, 2, "MZ");
    return bytes;
}

// An unreadable file gives empty bytes, which then differ from the expected installer.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class UpdateFlowTest : public TempDirTest {
protected:
    // The order matters: the temporary folder must exist before path() becomes the download root,
    // and the server must be listening before its address, which contains the port, is read.
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(server.listen());
        verifier = std::make_shared<FakeVerifier>();
        view = std::make_shared<FakeView>();
        env.siteAddress = server.siteAddress();
        env.manifestAddress = env.siteAddress + ManifestPath;
        // The spaces are deliberate input: the notices and the dialog are expected to show the
        // version trimmed.
        env.installedVersion = QStringLiteral(" 1.2.3 ");
        env.publisher = Publisher;
        env.downloadRoot = path();
        env.verifier = verifier;
        // Notes at the very moment of opening whether the verdict's hold is still alive; after the
        // check has returned that could no longer be told.
        env.openFile = [this](const QString &file) {
            opened.append(file);
            heldWhileOpening.append(!verifier->lastHold.expired());
            return openResult;
        };
        env.quit = [this] { ++quits; };
        env.quitDelay = 1ms;
    }

    void offer(const QString &version, const QString &installerPath, const QString &description = QString())
    {
        offerUrl(version, server.siteAddress() + installerPath, description);
    }
    // Takes the whole address, for tests that need another host or a relative one; offer() puts
    // the fake server's address in front.
    void offerUrl(const QString &version, const QString &url, const QString &description = QString())
    {
        server.onPath(ManifestPath,
                      FakeReply::json(QJsonObject{{"version", version}, {"url", url}, {"description", description}}));
    }

    // Runs one check to its end, with the dialog and its downloads awaited inside, so the records
    // can be read right afterwards. It takes view and env as they are at the call, which lets
    // tests swap them between checks.
    void check() { syncWait(UpdateService::checkUpdate(view, env), 30s); }

    // The folders the downloads were written to.
    QStringList downloadFolders() const
    {
        return dir().entryList({"dorlemix_update-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    FakeServer server;
    std::shared_ptr<FakeVerifier> verifier;
    std::shared_ptr<FakeView> view;
    UpdateEnvironment env;
    QStringList opened;
    QList<bool> heldWhileOpening;
    // 42 counts as a successful start. ShellExecute on Windows likewise reports success with
    // values above 32 and errors with lower ones.
    int openResult = 42;
    int quits = 0;
};

TEST_F(UpdateFlowTest, TheNewestVersionIsReportedWithoutADialog)
{
    // Three ways of not being newer: equal, equal apart from a suffix, and lower. 1.2 belongs to
    // the last kind, because it is read as 1.2.0 and the installed version is 1.2.3.
    for (const char *offered : {"1.2.3", "v1.2.3-beta", "1.2", "1.1.9"}) {
        SCOPED_TRACE(offered);
        view = std::make_shared<FakeView>();
        offer(offered, "/setup.exe");
        check();
        ASSERT_EQ(view->notices.size(), 2);
        EXPECT_EQ(view->notices[0].text, "Проверка обновлений…");
        EXPECT_EQ(view->notices[1].text, "Установлена последняя версия (1.2.3).");
        for (const auto &n : view->notices) {
            EXPECT_FALSE(n.isError);
            EXPECT_EQ(n.duration, 3000ms);
        }
        EXPECT_EQ(view->dialogs, 0);
    }
    EXPECT_EQ(server.countPath("/setup.exe"), 0);
    const RecordedRequest manifestRequest = server.requests().first();
    EXPECT_EQ(manifestRequest.method, "GET");
    // The manifest is requested without the user's access token.
    EXPECT_TRUE(manifestRequest.header("authorization").isEmpty());
}

TEST_F(UpdateFlowTest, ManifestFailuresBecomeRedNotices)
{
    struct Case {
        const char *what;
        FakeReply reply;
        QString text;
    };
    const QString format = QStringLiteral("Сервер вернул некорректный файл обновления.");
    // Three groups of outcome: a bad status is named by its number, a body that isn't a usable
    // manifest gets one common sentence, and a connection that breaks off keeps its technical text
    // with address and port. "[1,2]" belongs to the second group, since it is valid JSON but not
    // an object.
    const Case cases[] = {
        {"status 500", FakeReply::json({{"ok", false}}, 500), "Ошибка обновления: HttpException: Сервер вернул 500"},
        {"status 404", FakeReply::html("<h1>nope</h1>", 404), "Ошибка обновления: HttpException: Сервер вернул 404"},
        {"not JSON", FakeReply::html("<html>maintenance</html>"), format},
        {"a list", FakeReply::jsonText("[1,2]"), format},
        {"no url", FakeReply::jsonText(R"({"version":"9.0.0"})"), format},
        {"empty url beside download_url", FakeReply::jsonText(R"({"version":"9.0.0","url":"","download_url":"https://h/a.exe"})"),
         format},
        {"not UTF-8", FakeReply::bytes("{\"version\":\"9.0.0\",\"url\":\"https://h/\xff.exe\"}", "application/json"), format},
        {"empty body", FakeReply::empty(), format},
        {"cut reply", FakeReply::drop(),
         "Ошибка обновления: ClientException: Connection closed before full reply was received (address: 127.0.0.1, port: "
             + QString::number(server.port()) + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        view = std::make_shared<FakeView>();
        server.scriptPath(ManifestPath, c.reply);
        check();
        ASSERT_EQ(view->notices.size(), 2);
        EXPECT_EQ(view->notices[1].text, c.text);
        EXPECT_TRUE(view->notices[1].isError);
        // Errors stay on screen longer than the 3000ms of ordinary notices.
        EXPECT_EQ(view->notices[1].duration, 5000ms);
        EXPECT_EQ(view->dialogs, 0);
    }
}

TEST_F(UpdateFlowTest, AManifestLateOrUnreachableHasItsOwnText)
{
    // Far below the reply's delay of 10s, so the limit is what ends the request.
    env.manifestTimeout = 200ms;
    server.scriptPath(ManifestPath, FakeReply::json({{"version", "9.0.0"}, {"url", "https://h/a.exe"}}).delayed(10s));
    check();
    ASSERT_EQ(view->notices.size(), 2);
    EXPECT_EQ(view->notices[1].text, "Превышено время ожидания ответа сервера.");
    EXPECT_TRUE(view->notices[1].isError);

    // A port nobody listens on.
    env.manifestTimeout = 30s;
    quint16 closedPort = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // the block, so the number is left with no listener and a connection to it is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    view = std::make_shared<FakeView>();
    // The site moves along with the manifest, which keeps the manifest on the site's own host as
    // plain http requires.
    env.siteAddress = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    env.manifestAddress = env.siteAddress + ManifestPath;
    check();
    ASSERT_EQ(view->notices.size(), 2);
    EXPECT_EQ(view->notices[1].text, "Нет подключения к интернету или сервер недоступен.");
    EXPECT_TRUE(view->notices[1].isError);
}

TEST_F(UpdateFlowTest, NothingMoreIsShownOnceTheScreenIsGone)
{
    offer("9.0.0", "/setup.exe");
    server.scriptPath(ManifestPath, FakeReply::json({{"version", "9.0.0"}, {"url", server.siteAddress() + "/setup.exe"}}).delayed(300ms));
    // The coroutine runs at once up to its first wait, so the first notice is out before the next
    // line hides the view. The delayed reply then arrives when the screen is already gone.
    auto task = UpdateService::checkUpdate(view, env);
    view->shown = false; // the user left the settings while the manifest was on its way
    syncWait(std::move(task), 30s);
    EXPECT_EQ(view->noticeTexts(), QStringList{"Проверка обновлений…"});
    EXPECT_EQ(view->dialogs, 0);

    view = std::make_shared<FakeView>();
    server.scriptPath(ManifestPath, FakeReply::json({{"ok", false}}, 500).delayed(300ms));
    // The same course with a failing reply: an error must not bring up a notice on a screen that
    // has been left, either.
    auto failing = UpdateService::checkUpdate(view, env);
    view->shown = false;
    syncWait(std::move(failing), 30s);
    EXPECT_EQ(view->noticeTexts(), QStringList{"Проверка обновлений…"});
}

TEST_F(UpdateFlowTest, LaterClosesTheDialogAndNothingIsDownloaded)
{
    offer("1.10.0", "/setup.exe", "  Исправления  ");
    // No press on the download button: the dialog is opened and closed again. Neither a request
    // for the installer nor a folder may exist afterwards, so nothing is fetched ahead of the
    // user's choice.
    view->presses = 0;
    check();
    EXPECT_EQ(view->dialogs, 1);
    EXPECT_EQ(view->dialogInstalled, "1.2.3");
    EXPECT_EQ(view->dialogVersion, "1.10.0");
    EXPECT_EQ(view->dialogDescription, "Исправления");
    EXPECT_EQ(view->noticeTexts(), QStringList{"Проверка обновлений…"});
    EXPECT_EQ(server.countPath("/setup.exe"), 0);
    EXPECT_TRUE(downloadFolders().isEmpty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateFlowTest, ADownloadWithALengthReportsProgressThenIsCheckedStartedAndTheAppQuits)
{
    const QByteArray bytes = installerBytes(1000);
    offer("1.10.0", "/files/Setup-1.10.exe");
    // Sends 250 of the 1000 bytes and holds the rest, which makes the progress stop at exactly
    // 0.25. Without the hold the parts could arrive together and that state might not be seen.
    server.onPath("/files/Setup-1.10.exe", FakeReply::streamedUntilReleased(bytes, true, 250));
    // The rest of the body follows once the dialog has shown the first part.
    view->onState = [this](const UpdateDialogState &state) {
        if (state.progress >= 0.25)
            server.releaseHeldParts();
    };
    check();

    // At least the start, the held quarter and the end. Further states in between are allowed as
    // long as the progress doesn't go back, which the loop below checks.
    ASSERT_GE(view->states.size(), 3);
    EXPECT_EQ(view->states.first(), (UpdateDialogState{true, 0.0, std::nullopt}));
    EXPECT_TRUE(view->states.contains(UpdateDialogState{true, 0.25, std::nullopt}));
    EXPECT_EQ(view->states.last(), (UpdateDialogState{true, 1.0, std::nullopt}));
    double previous = 0;
    for (const auto &s : view->states) {
        EXPECT_TRUE(s.downloading);
        EXPECT_GE(s.progress, previous);
        previous = s.progress;
    }

    ASSERT_EQ(opened.size(), 1);
    const QFileInfo file(opened.first());
    EXPECT_EQ(file.fileName(), "Setup-1.10.exe");
    EXPECT_EQ(readFile(file.filePath()), bytes);
    ASSERT_EQ(downloadFolders().size(), 1);
    // The installer lies directly in its own folder, not in the shared download root.
    EXPECT_EQ(file.absolutePath(), QFileInfo(dir().filePath(downloadFolders().first())).absoluteFilePath());
#ifdef Q_OS_UNIX
    // Masks out the owner's rights; what remains for group and others must be empty. Otherwise
    // another user could replace the installer between the check and the start.
    EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions()) << "the download folder is open to other users";
#endif

    // The very file that was opened was checked, complete, against the pinned publisher, and held until opened.
    ASSERT_EQ(verifier->seenFiles.size(), 1);
    EXPECT_EQ(QFileInfo(verifier->seenFiles.first()).absoluteFilePath(), file.absoluteFilePath());
    EXPECT_EQ(verifier->seenBytes.first(), bytes);
    EXPECT_EQ(verifier->seenPublishers, QStringList{Publisher});
    EXPECT_EQ(heldWhileOpening, QList<bool>{true});
    // Once the flow is over nobody keeps the hold, so the file isn't held for longer than the
    // start needs.
    EXPECT_TRUE(verifier->lastHold.expired());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(view->noticeTexts(), QStringList{"Проверка обновлений…"});
}

TEST_F(UpdateFlowTest, ADownloadWithoutALengthRunsWithoutProgressUntilTheEnd)
{
    const QByteArray bytes = installerBytes(3000);
    offer("2.0.0", "/setup");
    // Three parts of 1000 bytes, 300ms apart and without a total length. Several parts arrive, but
    // no fraction can be worked out from them, so just the states at 0.0 and 1.0 are expected.
    server.onPath("/setup", FakeReply::streamed(bytes, false, 1000, 300ms));
    check();
    ASSERT_EQ(view->states.size(), 2);
    EXPECT_EQ(view->states[0], (UpdateDialogState{true, 0.0, std::nullopt}));
    EXPECT_EQ(view->states[1], (UpdateDialogState{true, 1.0, std::nullopt}));
    ASSERT_EQ(opened.size(), 1);
    // The address ends in "setup" without .exe, so the fallback name is used.
    EXPECT_EQ(QFileInfo(opened.first()).fileName(), "dorlemix_update.exe");
    EXPECT_EQ(readFile(opened.first()), bytes);
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdateFlowTest, DownloadFailuresAreShownInTheDialogAndNothingIsStarted)
{
    const QByteArray bytes = installerBytes(4000);
    struct Case {
        const char *what;
        FakeReply reply;
        QString error;
        // Generous for the cases that fail for another reason; only "late" lowers it, to 300ms
        // against a reply delayed by 10s.
        std::chrono::milliseconds startTimeout = 30s;
    };
    // A status other than success, a body that ends after 1500 of 4000 bytes and an answer that
    // doesn't begin in time are different failures, each with its own text. In all of them the
    // dialog must return to its idle state with the progress back at 0.
    const Case cases[] = {
        {"not found", FakeReply::html("<h1>404</h1>", 404),
         "Ошибка обновления: HttpException: Не удалось скачать установщик (404)"},
        {"server error", FakeReply::json({{"ok", false}}, 503),
         "Ошибка обновления: HttpException: Не удалось скачать установщик (503)"},
        {"cut", FakeReply::cut(bytes, 1500),
         "Ошибка обновления: ClientException: Connection closed before full reply was received (address: 127.0.0.1, port: "
             + QString::number(server.port()) + ")"},
        {"late", FakeReply::streamed(bytes, true).delayed(10s), "Превышено время ожидания ответа сервера.", 300ms},
    };
    offer("1.10.0", "/setup.exe");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        env.downloadStartTimeout = c.startTimeout;
        view = std::make_shared<FakeView>();
        server.scriptPath("/setup.exe", c.reply);
        check();
        ASSERT_FALSE(view->states.isEmpty());
        EXPECT_EQ(view->states.first(), (UpdateDialogState{true, 0.0, std::nullopt}));
        EXPECT_EQ(view->lastState(), (UpdateDialogState{false, 0.0, c.error}));
        // From the dialog on, errors are shown there and not as a notice, so the opening notice
        // remains the only one.
        EXPECT_EQ(view->noticeTexts(), QStringList{"Проверка обновлений…"});
    }
    // A broken download is dropped before the signature check, so the verifier isn't even asked.
    EXPECT_TRUE(verifier->seenFiles.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(quits, 0);
    // A failed attempt leaves no part of the installer behind.
    EXPECT_TRUE(downloadFolders().isEmpty());
}

// A server that sends the first bytes and then trickles (here: holds) the
// rest runs into the deadline of the whole download, with a clear message;
// a download cancelled by the dialog's closing stops there. Neither leaves a
// file, nor checks or starts anything.
TEST_F(UpdateFlowTest, ADownloadPastItsDeadlineOrCancelledStopsAndLeavesNoFile)
{
    const QByteArray bytes = installerBytes(100000);
    offer("1.10.0", "/setup.exe");

    // The start is prompt, so the limit for the beginning of the download can't fire; only the
    // limit for the whole download ends this one.
    server.scriptPath("/setup.exe", FakeReply::streamedUntilReleased(bytes, true, 1000));
    env.downloadTimeout = 300ms;
    check();
    // The deadline of 300ms is reported as 1 minute: the text counts in minutes and doesn't go
    // below one. The hour checked next gives 60.
    EXPECT_EQ(view->lastState(),
              (UpdateDialogState{false, 0.0,
                                 QStringLiteral("Ошибка обновления: Загрузка установщика не завершилась за 1 мин. и "
                                                "остановлена. Проверьте подключение к интернету и попробуйте ещё раз.")}));
    EXPECT_EQ(UpdateService::downloadDeadlineText(std::chrono::hours(1)),
              QStringLiteral("Загрузка установщика не завершилась за 60 мин. и остановлена. Проверьте подключение к "
                             "интернету и попробуйте ещё раз."));
    EXPECT_TRUE(downloadFolders().isEmpty());
    // Lets the server finish the reply it was still holding before the next case scripts a new
    // one.
    server.releaseHeldParts();

    env.downloadTimeout = 60s;
    view = std::make_shared<FakeView>();
    server.scriptPath("/setup.exe", FakeReply::streamedUntilReleased(bytes, true, 1000));
    view->onState = [this](const UpdateDialogState &state) {
        // The first state has progress 0 and is passed over. With 1000 of 100000 bytes received
        // the progress is 0.01, and the cancel falls in the middle of the download, when there is
        // a folder to clean up.
        if (state.downloading && state.progress > 0) {
            EXPECT_FALSE(downloadFolders().isEmpty());
            view->cancel->cancel();
        }
    };
    check();
    EXPECT_EQ(view->lastState(), (UpdateDialogState{false, 0.0, QStringLiteral("Ошибка обновления: Загрузка обновления отменена.")}));
    EXPECT_TRUE(downloadFolders().isEmpty());
    server.releaseHeldParts();

    // Cancelled before it began: nothing is asked for.
    const int asked = server.countPath("/setup.exe");
    // A new view brings a new cancellation object; the one used before stays cancelled.
    view = std::make_shared<FakeView>();
    view->cancel->cancel();
    check();
    EXPECT_EQ(server.countPath("/setup.exe"), asked);
    EXPECT_TRUE(verifier->seenFiles.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateFlowTest, AnInstallerThatFailsTheSignatureCheckIsNeverStarted)
{
    using Status = SignatureVerdict::Status;
    // The messages differ in what they quote: Untrusted and Failed give the code from the verdict,
    // PublisherMismatch names the expected publisher and the actual signer, and the other two
    // quote nothing. The check that can't be made at all is refused like a bad signature.
    const struct {
        Status status;
        QString error;
    } cases[] = {
        {Status::Unsigned, "Ошибка обновления: Установщик не подписан, поэтому он не запущен."},
        {Status::Untrusted,
         "Ошибка обновления: Подпись установщика недействительна или ей нет доверия (код 0x800B0109), поэтому он не запущен."},
        {Status::PublisherMismatch,
         "Ошибка обновления: Установщик подписан не издателем «ООО Дорлемикс», а «Кто-то другой», поэтому он не запущен."},
        {Status::Unavailable,
         "Ошибка обновления: Проверка подписи установщика недоступна в этой системе, поэтому он не запущен."},
        {Status::Failed,
         "Ошибка обновления: Не удалось проверить подпись установщика (0x800B0109), поэтому он не запущен."},
    };
    offer("1.10.0", "/setup.exe");
    server.onPath("/setup.exe", FakeReply::streamed(installerBytes(500), true));
    for (const auto &c : cases) {
        view = std::make_shared<FakeView>();
        verifier->answer = c.status;
        check();
        EXPECT_EQ(view->lastState(), (UpdateDialogState{false, 0.0, c.error}));
    }
    // One check per case: every attempt downloads and verifies anew, and no earlier verdict is
    // reused.
    EXPECT_EQ(verifier->seenFiles.size(), int(std::size(cases)));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateFlowTest, AfterARefusalTheUserCanTryAgain)
{
    offer("1.10.0", "/setup.exe");
    server.onPath("/setup.exe", FakeReply::streamed(installerBytes(500), true));
    verifier->answer = SignatureVerdict::Status::Unsigned;
    view->presses = 2;
    // Presses count from 0, so 1 is the second one. The first download is refused as unsigned
    // before the answer changes.
    view->beforePress = [this](int press) {
        if (press == 1)
            verifier->answer = SignatureVerdict::Status::Trusted; // a corrected installer on the server
    };
    check();
    // The second press downloads the installer again and doesn't take up the refused file.
    EXPECT_EQ(server.countPath("/setup.exe"), 2);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(quits, 1);
    // The refused attempt's folder went with the second attempt.
    ASSERT_EQ(downloadFolders().size(), 1);
    EXPECT_TRUE(opened.first().contains(downloadFolders().first()));
}

#ifndef _WIN32
TEST_F(UpdateFlowTest, WithoutASystemSignatureCheckTheInstallerIsNeverStarted)
{
    // Uses the platform's own verifier in place of the fake. On systems other than Windows it
    // can't give a verdict, and the flow must then stop instead of skipping the check.
    env.verifier = std::shared_ptr<CodeSignatureVerifier>(makePlatformSignatureVerifier());
    offer("1.10.0", "/setup.exe");
    server.onPath("/setup.exe", FakeReply::streamed(installerBytes(500), true));
    check();
    EXPECT_EQ(view->lastState(),
              (UpdateDialogState{false, 0.0,
                                 "Ошибка обновления: Проверка подписи установщика недоступна в этой системе, поэтому он не запущен."}));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(quits, 0);
}
#endif

TEST_F(UpdateFlowTest, AFailedOpenShowsTheSystemsResultCode)
{
    // Stands for an error result from the system. The installer has passed the signature check by
    // then, but the app must keep running because nothing has been started.
    openResult = 2;
    offer("1.10.0", "/setup.exe");
    server.onPath("/setup.exe", FakeReply::streamed(installerBytes(500), true));
    check();
    ASSERT_EQ(opened.size(), 1);
    // The message contains the full path of the file that was to be opened, so the expected text
    // is built from the recorded one.
    EXPECT_EQ(view->lastState(),
              (UpdateDialogState{false, 0.0,
                                 "Ошибка обновления: Exception: there are some errors when open " + opened.first()
                                     + "   HINSTANCE=2"}));
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateFlowTest, HostileInstallerNamesAreSavedUnderASafeName)
{
    const struct {
        const char *path;
        const char *saved;
    } cases[] = {
        {"/..%5Cx.exe", "dorlemix_update.exe"},
        {"/a%2Fb.exe", "dorlemix_update.exe"},
        {"/files/x.EXE?y=1", "x.EXE"},
        {"/files/setup", "dorlemix_update.exe"},
    };
    const QByteArray bytes = installerBytes(300);
    // Answers any path without a rule of its own, so the escaped names needn't match the form in
    // which the server sees them. The manifest still comes from the rule set by offer().
    server.setFallback([bytes](const RecordedRequest &) { return FakeReply::streamed(bytes, true); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        opened.clear();
        view = std::make_shared<FakeView>();
        offer("1.10.0", c.path);
        check();
        ASSERT_EQ(opened.size(), 1) << (view->lastState().error ? view->lastState().error->toStdString() : "");
        const QFileInfo file(opened.first());
        EXPECT_EQ(file.fileName(), c.saved);
        // A single folder even after several rounds: each new download clears away the folder of
        // the one before.
        ASSERT_EQ(downloadFolders().size(), 1);
        EXPECT_EQ(file.absolutePath(), QFileInfo(dir().filePath(downloadFolders().first())).absoluteFilePath());
        EXPECT_EQ(readFile(file.filePath()), bytes);
    }
    // Nothing was written beside the private folders.
    EXPECT_EQ(dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
}

TEST_F(UpdateFlowTest, InsecureAddressesAreRefusedBeforeAnythingIsDownloaded)
{
    // The message names scheme and host only, without port or path, so one text fits all three
    // refusals below.
    const QString refused = QStringLiteral(
        "Ошибка обновления: Загрузка обновления с адреса «http://localhost» отклонена: разрешено только защищённое соединение (https).");
    server.onPath("/setup.exe", FakeReply::streamed(installerBytes(300), true));

    // An http installer on another host.
    offerUrl("1.10.0", QStringLiteral("http://localhost:%1/setup.exe").arg(server.port()));
    check();
    EXPECT_EQ(view->lastState(), (UpdateDialogState{false, 0.0, refused}));

    // A redirect from the site to http on another host.
    view = std::make_shared<FakeView>();
    offer("1.10.0", "/moved.exe");
    // The first address is on the site and passes, so the rule has to be applied again to the
    // target of the redirect.
    server.onPath("/moved.exe", FakeReply::redirect(QStringLiteral("http://localhost:%1/setup.exe").arg(server.port()).toUtf8()));
    check();
    EXPECT_EQ(view->lastState(), (UpdateDialogState{false, 0.0, refused}));

    // A manifest that redirects off the site.
    view = std::make_shared<FakeView>();
    // No dialog exists at this stage, so the same refusal appears as a red notice.
    server.scriptPath(ManifestPath, FakeReply::redirect(QStringLiteral("http://localhost:%1/v.json").arg(server.port()).toUtf8()));
    check();
    ASSERT_EQ(view->notices.size(), 2);
    EXPECT_EQ(view->notices[1].text, refused);
    EXPECT_TRUE(view->notices[1].isError);

    // Counted before the last case, which does fetch /setup.exe.
    EXPECT_EQ(server.countPath("/setup.exe"), 0);
    EXPECT_EQ(server.countPath("/v.json"), 0);
    EXPECT_TRUE(opened.isEmpty());

    // An address without a host (a path on the site) is not guessed at.
    view = std::make_shared<FakeView>();
    offerUrl("1.10.0", "/setup.exe");
    check();
    // There is no host to name here, so the message shows the address as it was given.
    EXPECT_EQ(view->lastState().error,
              "Ошибка обновления: Загрузка обновления с адреса «/setup.exe» отклонена: разрешено только защищённое соединение (https).");

    // A redirect that stays on the site is followed.
    view = std::make_shared<FakeView>();
    offer("1.10.0", "/moved.exe");
    server.onPath("/moved.exe", FakeReply::redirect((server.siteAddress() + "/setup.exe").toUtf8()));
    check();
    EXPECT_EQ(opened.size(), 1);
    // Exactly one request: the redirect was followed once, and the refused attempts above added
    // none.
    EXPECT_EQ(server.countPath("/setup.exe"), 1);
}

} // namespace
