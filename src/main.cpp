#include "app/dorlemix_app.h"
#include "app/root_view.h"
#include "data/local/local_database.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The client reads no command line: Qt gets the program name only.
    int qtArgc = 1;
    char *qtArgv[] = {argc > 0 ? argv[0] : const_cast<char *>("dorlemix"), nullptr};
    QApplication app(qtArgc, qtArgv);
    dorlemix::DorlemixApp::prepare(app);

    std::unique_ptr<dorlemix::RootView> window;
    auto starting = dorlemix::startApplication(window);
    const int code = app.exec();
    window.reset();
    // A change the user made just before closing the window may still be on
    // its way to the box files: the process ends only after it has landed.
    dorlemix::LocalDatabase::instance().finishQueuedWrites();
    return code;
}
