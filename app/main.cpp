// Tarvex RPG Cache Cleaner: finds FiveM's data folder, shows how big its
// caches are, and deletes them on one press.

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "native_window.h"
#include "tarvex_cleaner.h"

int main(int argc, char** argv) {
    // The program scales itself from the screen's DPI; Qt's own scaling would scale everything twice.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    tarvex::native::_enable_dpi_awareness();
    auto app = std::make_unique<QApplication>(argc, argv);
    int status = 0;
    bool left_running = false;
    {
        tarvex::ui::MainWindow root;
        tarvex::TarvexCleaner cleaner(&root);
        cleaner.route_closing();
        // Returns once the close guard has let the window go.
        status = app->exec();
        left_running = cleaner.background_running();
    }
    app.reset();
    // Discovery, the size preview or a cleaning run given up still reads a
    // file system that does not answer, and may never come back: the program
    // ends here, without waiting for it and without running anything more
    // that it might still be using. Nothing is lost: the setting is written
    // when it is chosen, and what a run deleted stays deleted.
    if (left_running) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
