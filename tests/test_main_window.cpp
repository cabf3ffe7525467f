#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "main_window.h"
#include "theme.h"

namespace tarvex::ui {
namespace {

TEST(Center, WhereTheWindowGoes) {
    const struct {
        double scale;
        QSize screen;
        QRect window;
    } cases[] = {
        {1.0, {1920, 1080}, {550, 170, 820, 700}},   {1.5, {2560, 1440}, {665, 165, 1230, 1050}},
        {1.25, {1920, 1080}, {447, 77, 1025, 875}},  {1.0, {1280, 720}, {230, 0, 820, 700}},
        {1.0, {799, 1080}, {-11, 170, 820, 700}},
    };
    for (const auto& c : cases) {
        apply_scale({c.scale, 1.0});
        const int W = s(820), H = s(700);
        EXPECT_EQ(QRect(center_position(c.screen, W, H), QSize(W, H)), c.window) << c.scale;
    }
    apply_scale({});
}

// The whole window, built as at start-up at one scale.
class Window : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        apply_scale({GetParam(), GetParam() * 96 / 72});
        window.W = s(820);
        window.H = s(700);
        window.set_actions({[this] { ++closes; }, {}, {}, {}, {}});
        window._build_window();
        window._build_ui("/games/FiveM.app/data");
        window.setGeometry(100, 100, window.W, window.H);
        window.show();
        window.layout()->activate();
        settle();
    }
    void TearDown() override { apply_scale({}); }

    void settle() {
        QApplication::processEvents();
        window.layout()->activate();
        for (QWidget* w : window.findChildren<QWidget*>())
            if (w->layout()) w->layout()->activate();
        QApplication::processEvents();
    }
    QRect in_window(const QWidget* w) const { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }

    MainWindow window;
    int closes = 0;
};

TEST_P(Window, RegionsAndTheirSizes) {
    const int W = window.W, H = window.H;
    EXPECT_EQ(window.size(), QSize(W, H));
    EXPECT_EQ(in_window(window.titlebar), QRect(1, 1, W - 2, s(38)));
    EXPECT_EQ(in_window(window.footer), QRect(1, H - 1 - s(52), W - 2, s(52)));
    const QRect button = in_window(window.btn);
    EXPECT_EQ(button.size(), QSize(s(300), s(46)));
    EXPECT_LE(std::abs(button.center().x() + 1 - W / 2), 1);
    // The bar is drawn W - s(52) wide on a canvas as wide as the body's inside.
    EXPECT_EQ(window.progress->bw, W - s(52));
    EXPECT_EQ(window.progress->width(), W - 2 - 2 * s(26));
    EXPECT_EQ(window.progress->height(), s(8));
    EXPECT_EQ(window.change_btn->size(), QSize(s(88), s(28)));
    EXPECT_EQ(window.copy_btn->size(), QSize(s(126), s(24)));
    // The body ends s(14) above the footer, and the log box reaches down to it.
    EXPECT_EQ(in_window(window.log_box).bottom() + 1, in_window(window.footer).top() - s(14));
    EXPECT_FALSE(window.error_bar_shown());
    EXPECT_EQ(window.path_var(), "/games/FiveM.app/data");
}

TEST_P(Window, TheErrorBarTakesItsPlaceBelowTheLog) {
    const QRect before = in_window(window.log_box);
    window.show_error_bar();
    settle();
    const QRect bar = in_window(window.errbar);
    const QRect after = in_window(window.log_box);
    EXPECT_EQ(after.height(), before.height() - bar.height() - s(10));
    EXPECT_EQ(bar.top(), after.bottom() + 1 + s(10));
    EXPECT_EQ(bar.width(), window.body->width() - 2 * 0);
    EXPECT_EQ(in_window(window.footer).height(), s(52));
    window.show_error_bar();  // shown twice: the same place
    settle();
    EXPECT_EQ(in_window(window.errbar), bar);
    window.hide_error_bar();
    settle();
    EXPECT_EQ(in_window(window.log_box), before);
}

TEST_P(Window, TitleBarControlsAndDragging) {
    const auto ground = [](QWidget* w) { return w->palette().color(QPalette::Window); };
    const auto text = [](QWidget* w) { return w->palette().color(QPalette::WindowText); };
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window.close_ctl, &enter);
    EXPECT_EQ(ground(window.close_ctl), qcolour(Colour::ERR));
    EXPECT_EQ(text(window.close_ctl), QColor("#FFFFFF"));
    QApplication::sendEvent(window.close_ctl, &leave);
    EXPECT_EQ(ground(window.close_ctl), qcolour(Colour::BG_BAR));
    EXPECT_EQ(text(window.close_ctl), qcolour(Colour::MUTED));
    QApplication::sendEvent(window.min_ctl, &enter);
    EXPECT_EQ(ground(window.min_ctl), qcolour(Colour::PANEL_HI));
    EXPECT_EQ(text(window.min_ctl), qcolour(Colour::TEXT));
    EXPECT_EQ(window.close_ctl->height(), s(38));

    const auto press = [](QWidget* w, QPoint global) {
        QMouseEvent event(QEvent::MouseButtonPress, w->mapFromGlobal(global), global, Qt::LeftButton, Qt::LeftButton,
                          {});
        QApplication::sendEvent(w, &event);
    };
    const auto drag = [](QWidget* w, QPoint global) {
        QMouseEvent event(QEvent::MouseMove, w->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &event);
    };
    const QPoint start = window.pos();
    // A press on "✕" closes (through the guard), and the motion that follows it moves nothing.
    press(window.close_ctl, QPoint(900, 120));
    drag(window.close_ctl, QPoint(950, 170));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(window.pos(), start);
    // A press on the title and a motion move the window by the pointer's displacement.
    const QPoint origin = window.pos();
    press(window.title_lbl, QPoint(300, 130));
    drag(window.title_lbl, QPoint(260, 90));
    drag(window.title_lbl, QPoint(-400, -300));
    EXPECT_EQ(window.pos(), origin + QPoint(-700, -430));
}

TEST_P(Window, ALongPathIsShortenedInTheMiddleAndTheButtonKeepsItsSize) {
    const QString start = "/home/jucator/", end = "/FiveM.app/data";
    const QString path = start + QString(120 - start.size() - end.size(), 'x') + end;
    window.set_path_var(path);
    settle();
    EXPECT_EQ(window.change_btn->size(), QSize(s(88), s(28)));
    const QRect label = in_window(window.path_lbl), button = in_window(window.change_btn);
    EXPECT_LE(label.right(), button.left());
    EXPECT_LE(button.right(), in_window(window.body).right());
    const QString shown = window.path_lbl->text();
    EXPECT_TRUE(shown.startsWith("/home/") && shown.endsWith("data") && shown.contains(QChar(0x2026)))
        << shown.toStdString();
    EXPECT_LE(window.path_lbl->fontMetrics().horizontalAdvance(shown), window.path_lbl->contentsRect().width());
    EXPECT_EQ(window.path_var(), path);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(window.path_lbl->toolTip()).toPlainText(), path);
    // A path that fits is shown whole.
    window.set_path_var("/games/FiveM.app/data");
    EXPECT_EQ(window.path_lbl->text(), "/games/FiveM.app/data");
}

// A folder named like markup shows as written, in every label and in the tooltip.
TEST_P(Window, LabelsShowTextAsWritten) {
    for (const QLabel* label : window.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    window.set_path_var("/jocuri/<b>x</b>&amp;");
    EXPECT_EQ(window.path_lbl->text(), "/jocuri/<b>x</b>&amp;");
    EXPECT_EQ(QTextDocumentFragment::fromHtml(window.path_lbl->toolTip()).toPlainText(), "/jocuri/<b>x</b>&amp;");
}

// The lines of the log view as the player sees them: each line's place in the viewport, and its text.
struct ShownLine {
    QRect rect;
    QString text;
};
std::vector<ShownLine> shown_lines(LogView& log) {
    std::vector<ShownLine> lines;
    for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + layout->lineAt(i).textStart());
            lines.push_back({log.cursorRect(cursor), block.text().mid(layout->lineAt(i).textStart(),
                                                                       layout->lineAt(i).textLength())});
        }
    }
    return lines;
}

// Lines appended as the program appends them: each followed by a line feed. Once the log
// holds more than fit, its last line sits at the bottom and no line is cut at the top, after
// every append and after the view shrinks.
TEST_P(Window, TheLogShowsItsLastLineAtTheBottomAndNoHalfLineAtTheTop) {
    LogView& log = *window.log;
    const auto check = [&](const QString& when) {
        const std::vector<ShownLine> lines = shown_lines(log);
        const int height = log.viewport()->height();
        ASSERT_GE(lines.size(), 2u);
        const ShownLine& last = lines[lines.size() - 2];  // the empty line after the last line feed follows it
        EXPECT_LE(last.rect.bottom() + 1, height) << when.toStdString();
        if (lines.back().rect.bottom() + 1 > height) {  // more than fit: the last line ends less than a line above the bottom
            EXPECT_GT(last.rect.bottom() + 1, height - last.rect.height()) << when.toStdString();
        }
        for (const ShownLine& line : lines)
            EXPECT_FALSE(line.rect.top() < 0 && line.rect.bottom() >= 0)
                << when.toStdString() << ": \"" << line.text.toStdString() << "\" cut at the top";
    };
    const QString long_line = "[12:00:00]   x " + QString(60, 'y') + " " + QString(120, 'z');
    for (int n = 1; n <= 24; ++n) {
        QTextCursor cursor(log.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText((n == 9 ? long_line : n == 14 ? QString() : QString("[12:00:00] line %1").arg(n)) + "\n");
        log.scroll_to_end();
        check(QString("%1 lines").arg(n));
    }
    window.show_error_bar();
    settle();
    check("error bar shown");
    window.hide_error_bar();
    settle();
    check("error bar hidden");
}

// What a screen reader finds in the window: every control and every text
// that changes has a role and a name.
TEST_P(Window, EveryControlHasANameAndARole) {
    const struct {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
    } cases[] = {
        {window.change_btn, QAccessible::Button, "Schimba"},
        {window.btn, QAccessible::Button, "CURATA CACHE-UL"},
        {window.copy_btn, QAccessible::Button, "Copiaza jurnalul"},
        {window.errbar_btn, QAccessible::Button, "Deschide Discord"},
        {window.website_btn, QAccessible::Button, "tarvex-rpg.ro"},
        {window.discord_btn, QAccessible::Button, "Discord"},
        {window.close_ctl, QAccessible::Button, "Inchide"},
        {window.min_ctl, QAccessible::Button, "Minimizeaza"},
        {window.progress, QAccessible::ProgressBar, "Progresul curatarii"},
        {window.status, QAccessible::StaticText, "Gata de curatare."},
        {window.errbar, QAccessible::Notification, window.errlbl->text()},
        {window.log, QAccessible::EditableText, "Jurnal"},
        {&window, QAccessible::Window, "Tarvex RPG - Cache Cleaner"},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(iface, nullptr) << c.name.toStdString();
        EXPECT_EQ(iface->role(), c.role) << c.name.toStdString();
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
    }
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(window.log)->state().readOnly);
    // The folder is read whole, however the label shortens it, and with its caption, not the tooltip's markup.
    const QString path = "/home/jucator/" + QString(150, 'x') + "/FiveM.app/data";
    window.set_path_var(path);
    QAccessibleInterface* folder = QAccessible::queryAccessibleInterface(window.path_lbl);
    EXPECT_EQ(folder->role(), QAccessible::StaticText);
    EXPECT_EQ(folder->text(QAccessible::Name), path);
    EXPECT_EQ(folder->text(QAccessible::Description), "FOLDER FiveM");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window.discord_btn)->text(QAccessible::Description),
              "https://discord.gg/tarvexrpg");
    window.status->setText("Se pot elibera aproximativ 4.5 MB.");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window.status)->text(QAccessible::Name),
              "Se pot elibera aproximativ 4.5 MB.");
    // The close control, pressed through its interface, goes to the close guard as a click does.
    QAccessible::queryAccessibleInterface(window.close_ctl)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    EXPECT_EQ(closes, 1);
}

// Tab and Shift+Tab go round the buttons in reading order; the log view, the
// title bar's controls, a hidden error bar and a disabled button are passed over.
TEST_P(Window, TabFollowsTheReadingOrder) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto round = [&](QWidget* from, Qt::Key key, int steps) {
        from->setFocus();
        std::vector<QWidget*> visited;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            visited.push_back(QApplication::focusWidget());
        }
        return visited;
    };
    using List = std::vector<QWidget*>;
    EXPECT_EQ(round(window.change_btn, Qt::Key_Tab, 5),
              (List{window.btn, window.copy_btn, window.website_btn, window.discord_btn, window.change_btn}));
    EXPECT_EQ(round(window.change_btn, Qt::Key_Backtab, 5),
              (List{window.discord_btn, window.website_btn, window.copy_btn, window.btn, window.change_btn}));
    window.show_error_bar();
    settle();
    EXPECT_EQ(round(window.copy_btn, Qt::Key_Tab, 2), (List{window.errbar_btn, window.website_btn}));
    window.btn->set_enabled(false);
    EXPECT_EQ(round(window.change_btn, Qt::Key_Tab, 1), List{window.copy_btn});
    // A click on the log takes the focus there; Tab leads on from it to a button.
    QTest::mouseClick(window.log->viewport(), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), window.log);
    QTest::keyClick(window.log, Qt::Key_Tab);
    EXPECT_TRUE(qobject_cast<NeonButton*>(QApplication::focusWidget()));
}

INSTANTIATE_TEST_SUITE_P(Scales, Window, ::testing::Values(1.0, 1.25));

}  // namespace
}  // namespace tarvex::ui
