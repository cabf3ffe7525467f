// Tarvex RPG Cache Cleaner: finds FiveM's data folder, shows how big its
// caches are, and deletes them on one press.

#include <QApplication>

#include "native_window.h"
#include "tarvex_cleaner.h"

int main(int argc, char** argv) {
    // The program scales itself from the screen's DPI; Qt's own scaling would scale everything twice.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    tarvex::native::enable_dpi_awareness();
    QApplication app(argc, argv);
    auto* root = new tarvex::ui::MainWindow();
    tarvex::TarvexCleaner cleaner(root);
    cleaner.route_closing();
    return app.exec();
}
