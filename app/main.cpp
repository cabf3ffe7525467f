// Tarvex RPG Cache Cleaner: finds FiveM's data folder, shows how big its
// caches are, and deletes them on one press.

#include <QApplication>

#include "native_window.h"
#include "tarvex_cleaner.h"

int main(int argc, char** argv) {
    // The program scales itself from the screen's DPI; Qt's own scaling would scale everything twice.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    tarvex::native::_enable_dpi_awareness();
    QApplication app(argc, argv);
    tarvex::ui::MainWindow root;
    tarvex::TarvexCleaner cleaner(&root);
    cleaner.route_closing();
    // Returns once the close guard has let the window go.
    return app.exec();
}
