#pragma once

#include "app/app_services.h"

#include <QCoroTask>

#include <functional>
#include <memory>

class QApplication;
class QWidget;

namespace dorlemix {

class LocalDatabase;
class RootView;

// The application object: its title and look, and the window over the root
// view.
class DorlemixApp {
public:
    static constexpr const char *Title = "Дорлемикс";

    // Title, the only locale declared (English, United States), palette from
    // the indigo seed, "Segoe UI" with DejaVu Sans behind it.
    static void prepare(QApplication &app);
    // The main window: the root view, titled "Дорлемикс".
    static std::unique_ptr<RootView> createWindow(AppServices services = AppServices::defaults());
};

// What the start-up uses; the application takes the defaults.
struct StartUp {
    LocalDatabase *db = nullptr;           // none: LocalDatabase::instance()
    AppServices services = AppServices::defaults();
    std::function<void(int code)> exit;    // none: QCoreApplication::exit
};

// The process entry's start-up: waits for the local database, then shows the
// window; when the database cannot be opened (another copy holds the boxes)
// shows the failure's text and ends the process once it is read. Nothing is
// shown before.
QCoro::Task<void> startApplication(std::unique_ptr<RootView> &window, StartUp startUp = {});

} // namespace dorlemix
