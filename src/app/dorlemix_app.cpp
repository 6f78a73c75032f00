/*
 * Sets up the application object and drives start-up as a coroutine. The database opens first, and
 * the window is built only once that has succeeded. A failure becomes text for a message box, and
 * the caller's window pointer stays as it was. The caller owns the window through that reference,
 * so it must outlive the coroutine.
 */
#include "app/dorlemix_app.h"

#include "app/root_view.h"
#include "core/errors.h"
#include "core/settings.h"
#include "data/local/local_database.h"
#include "widgets/control_habits.h"
#include "widgets/crm_theme.h"
#include "widgets/plain_text.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

namespace dorlemix {

void DorlemixApp::prepare(QApplication &app)
{
    app.setApplicationName(QStringLiteral("Dorlemix"));
    app.setApplicationDisplayName(QString::fromUtf8(Title));
    app.setApplicationVersion(settings::appVersion());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    CrmTheme::applyApplicationLook(app);
    installPlainTextGuard(app);
    installControlHabits(app);
}

std::unique_ptr<RootView> DorlemixApp::createWindow(AppServices services)
{
    auto window = std::make_unique<RootView>(std::move(services));
    window->setWindowTitle(QString::fromUtf8(Title));
    window->resize(1280, 800);
    window->setMinimumSize(960, 600);
    return window;
}

QCoro::Task<void> startApplication(std::unique_ptr<RootView> &window, StartUp startUp)
{
    // A database passed in is only borrowed.
    LocalDatabase &db = startUp.db ? *startUp.db : LocalDatabase::instance();
    QString failure;
    try {
        auto opening = db.init();
        co_await opening;
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = QStringLiteral("Неизвестная ошибка");
    }
    if (!failure.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(DorlemixApp::Title),
                                    QStringLiteral("Не удалось открыть локальные данные:\n") + failure);
        box->setObjectName(QStringLiteral("startupFailure"));
        // The failure's text may carry a path or a stored value: as written.
        box->setTextFormat(Qt::PlainText);
        // open() returns at once and the coroutine ends, so the box has to free itself when
        // closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Copied out of startUp, which is gone with the coroutine's frame by the time the box
        // closes.
        std::function<void(int)> exit = startUp.exit ? startUp.exit : [](int code) { QCoreApplication::exit(code); };
        // Any way of closing the box emits finished, so the process ends with code 1 whichever it
        // was.
        QObject::connect(box, &QDialog::finished, box, [exit] { exit(1); });
        box->open();
        co_return;
    }
    window = DorlemixApp::createWindow(std::move(startUp.services));
    window->show();
}

} // namespace dorlemix
