// Renders the drawn widgets and the glowing logo to PNG files, to look at:
// the action button in its three looks, the progress bar at a few
// fractions, and the logo at scale 1.0 and 2.0.
// Usage: ui_gallery OUT_DIR

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QPainter>

#include "drawn_widgets.h"
#include "images.h"
#include "theme.h"

using namespace tarvex;
using namespace tarvex::ui;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? argv[1] : ".");
    QDir().mkpath(out.path());

    for (double scale : {1.0, 2.0}) {
        apply_scale({scale, scale * 96 / 72});
        const QString tag = QString::number(scale, 'f', 1);
        ButtonLook look;
        look.bg = qcolour(Colour::BG);
        NeonButton button(
            nullptr, "CURATA CACHE-UL", [] {}, s(300), s(46), look);
        button.grab().save(out.filePath("button-normal-" + tag + ".png"));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&button, &enter);
        button.grab().save(out.filePath("button-hover-" + tag + ".png"));
        button.set_enabled(false);
        button.set_text("SE CURATA...");
        button.grab().save(out.filePath("button-disabled-" + tag + ".png"));

        ProgressBar bar(nullptr, s(768), s(8), qcolour(Colour::BG));
        bar.resize(s(768), s(8));
        for (double fraction : {0.0, 0.005, 0.02, 0.5, 1.0}) {
            bar.set(fraction);
            bar.grab().save(out.filePath(QString("bar-%1-%2.png").arg(fraction).arg(tag)));
        }
        _logo_with_glow(s(132), hex(Colour::BG)).save(out.filePath("logo-" + tag + ".png"));
    }
    return 0;
}
