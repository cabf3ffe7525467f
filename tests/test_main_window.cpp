#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "find_widget.h"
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
        {1.0, {1920, 1080}, {550, 170, 820, 700}},  {1.5, {2560, 1440}, {665, 165, 1230, 1050}},
        {1.25, {1920, 1080}, {447, 77, 1025, 875}}, {1.0, {1280, 720}, {230, 0, 820, 700}},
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
        W = s(820);
        H = s(700);
        window.build({[this] { ++closes; }, {}, {}, {}, {}}, "/games/FiveM.app/data");
        window.move(100, 100);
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
    template <typename T = QWidget>
    T* find(const char* name) const {
        return testing::find_widget<T>(window, name);
    }
    QRect in_window(const char* name) const {
        const QWidget* w = find(name);
        return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
    }

    MainWindow window;
    int W = 0, H = 0;  // the window's size at this scale
    int closes = 0;
};

TEST_P(Window, RegionsAndTheirSizes) {
    EXPECT_EQ(window.size(), QSize(W, H));
    EXPECT_EQ(in_window("titlebar"), QRect(1, 1, W - 2, s(38)));
    EXPECT_EQ(in_window("footer"), QRect(1, H - 1 - s(52), W - 2, s(52)));
    const QRect button = in_window("btn");
    EXPECT_EQ(button.size(), QSize(s(300), s(46)));
    EXPECT_LE(std::abs(button.center().x() + 1 - W / 2), 1);
    // The bar is drawn W - s(52) wide on a canvas as wide as the body's inside.
    const auto* progress = find<ProgressBar>("progress");
    EXPECT_EQ(progress->bw, W - s(52));
    EXPECT_EQ(progress->width(), W - 2 - 2 * s(26));
    EXPECT_EQ(progress->height(), s(8));
    EXPECT_EQ(find("change_btn")->size(), QSize(s(88), s(28)));
    EXPECT_EQ(find("copy_btn")->size(), QSize(s(126), s(24)));
    // The body ends s(14) above the footer, and the log box reaches down to it.
    EXPECT_EQ(in_window("log_box").bottom() + 1, in_window("footer").top() - s(14));
    EXPECT_TRUE(find("errbar")->isHidden());
    EXPECT_EQ(find<PathLabel>("path_lbl")->full_text(), "/games/FiveM.app/data");
}

TEST_P(Window, TheErrorBarTakesItsPlaceBelowTheLog) {
    const QRect before = in_window("log_box");
    window.show_error_bar();
    settle();
    const QRect bar = in_window("errbar");
    const QRect after = in_window("log_box");
    EXPECT_EQ(after.height(), before.height() - bar.height() - s(10));
    EXPECT_EQ(bar.top(), after.bottom() + 1 + s(10));
    // It fills the error slot, which spans the body's inside: no margin at either side, and none below.
    const QRect body = in_window("body");
    EXPECT_EQ(bar.width(), body.width());
    EXPECT_EQ(bar.left(), body.left());
    EXPECT_EQ(bar.bottom(), body.bottom());
    EXPECT_EQ(in_window("footer").height(), s(52));
    window.show_error_bar();  // shown twice: the same place
    settle();
    EXPECT_EQ(in_window("errbar"), bar);
    window.hide_error_bar();
    settle();
    EXPECT_EQ(in_window("log_box"), before);
}

TEST_P(Window, TitleBarControlsAndDragging) {
    const auto ground = [](QWidget* w) { return w->palette().color(QPalette::Window); };
    const auto text = [](QWidget* w) { return w->palette().color(QPalette::WindowText); };
    QWidget* const close_ctl = find("close_ctl");
    QWidget* const min_ctl = find("min_ctl");
    QWidget* const title_lbl = find("title_lbl");
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(close_ctl, &enter);
    EXPECT_EQ(ground(close_ctl), qcolour(Colour::ERR));
    EXPECT_EQ(text(close_ctl), QColor("#FFFFFF"));
    QApplication::sendEvent(close_ctl, &leave);
    EXPECT_EQ(ground(close_ctl), qcolour(Colour::BG_BAR));
    EXPECT_EQ(text(close_ctl), qcolour(Colour::MUTED));
    QApplication::sendEvent(min_ctl, &enter);
    EXPECT_EQ(ground(min_ctl), qcolour(Colour::PANEL_HI));
    EXPECT_EQ(text(min_ctl), qcolour(Colour::TEXT));
    EXPECT_EQ(close_ctl->height(), s(38));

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
    press(close_ctl, QPoint(900, 120));
    drag(close_ctl, QPoint(950, 170));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(window.pos(), start);
    // A press on the title and a motion move the window by the pointer's displacement.
    const QPoint origin = window.pos();
    press(title_lbl, QPoint(300, 130));
    drag(title_lbl, QPoint(260, 90));
    drag(title_lbl, QPoint(-400, -300));
    EXPECT_EQ(window.pos(), origin + QPoint(-700, -430));
}

TEST_P(Window, ALongPathIsShortenedInTheMiddleAndTheButtonKeepsItsSize) {
    const QString start = "/home/jucator/", end = "/FiveM.app/data";
    const QString path = start + QString(120 - start.size() - end.size(), 'x') + end;
    window.set_data_folder(path);
    settle();
    EXPECT_EQ(find("change_btn")->size(), QSize(s(88), s(28)));
    const QRect label = in_window("path_lbl"), button = in_window("change_btn");
    EXPECT_LE(label.right(), button.left());
    EXPECT_LE(button.right(), in_window("body").right());
    const PathLabel* path_lbl = find<PathLabel>("path_lbl");
    const QString shown = path_lbl->text();
    EXPECT_TRUE(shown.startsWith("/home/") && shown.endsWith("data") && shown.contains(QChar(0x2026)))
        << shown.toStdString();
    EXPECT_LE(path_lbl->fontMetrics().horizontalAdvance(shown), path_lbl->contentsRect().width());
    EXPECT_EQ(path_lbl->full_text(), path);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(path_lbl->toolTip()).toPlainText(), path);
    // A path that fits is shown whole.
    window.set_data_folder("/games/FiveM.app/data");
    EXPECT_EQ(path_lbl->text(), "/games/FiveM.app/data");
}

// A folder named like markup shows as written, in every label and in the tooltip.
TEST_P(Window, LabelsShowTextAsWritten) {
    for (const QLabel* label : window.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    window.set_data_folder("/jocuri/<b>x</b>&amp;");
    const QLabel* path_lbl = find<QLabel>("path_lbl");
    EXPECT_EQ(path_lbl->text(), "/jocuri/<b>x</b>&amp;");
    EXPECT_EQ(QTextDocumentFragment::fromHtml(path_lbl->toolTip()).toPlainText(), "/jocuri/<b>x</b>&amp;");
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
            lines.push_back({log.cursorRect(cursor),
                             block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength())});
        }
    }
    return lines;
}

// Lines appended as the program appends them: each followed by a line feed. Once the log
// holds more than fit, its last line sits at the bottom and no line is cut at the top, after
// every append and after the view shrinks.
TEST_P(Window, TheLogShowsItsLastLineAtTheBottomAndNoHalfLineAtTheTop) {
    LogView& log = *find<LogView>("log");
    const auto check = [&](const QString& when) {
        const std::vector<ShownLine> lines = shown_lines(log);
        const int height = log.viewport()->height();
        ASSERT_GE(lines.size(), 2u);
        const ShownLine& last = lines[lines.size() - 2];  // the empty line after the last line feed follows it
        EXPECT_LE(last.rect.bottom() + 1, height) << when.toStdString();
        if (lines.back().rect.bottom() + 1 >
            height) {  // more than fit: the last line ends less than a line above the bottom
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
        {find("change_btn"), QAccessible::Button, "Schimba"},
        {find("btn"), QAccessible::Button, "CURATA CACHE-UL"},
        {find("copy_btn"), QAccessible::Button, "Copiaza jurnalul"},
        {find("errbar_btn"), QAccessible::Button, "Deschide Discord"},
        {find("website_btn"), QAccessible::Button, "tarvex-rpg.ro"},
        {find("discord_btn"), QAccessible::Button, "Discord"},
        {find("close_ctl"), QAccessible::Button, "Inchide"},
        {find("min_ctl"), QAccessible::Button, "Minimizeaza"},
        {find("progress"), QAccessible::ProgressBar, "Progresul curatarii"},
        {find("status"), QAccessible::StaticText, "Gata de curatare."},
        {find("errbar"), QAccessible::Notification, find<QLabel>("errlbl")->text()},
        {find("log"), QAccessible::EditableText, "Jurnal"},
        {&window, QAccessible::Window, "Tarvex RPG - Cache Cleaner"},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(iface, nullptr) << c.name.toStdString();
        EXPECT_EQ(iface->role(), c.role) << c.name.toStdString();
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
    }
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(find("log"))->state().readOnly);
    // The folder is read whole, however the label shortens it, and with its caption, not the tooltip's markup.
    const QString path = "/home/jucator/" + QString(150, 'x') + "/FiveM.app/data";
    window.set_data_folder(path);
    QAccessibleInterface* folder = QAccessible::queryAccessibleInterface(find("path_lbl"));
    EXPECT_EQ(folder->role(), QAccessible::StaticText);
    EXPECT_EQ(folder->text(QAccessible::Name), path);
    EXPECT_EQ(folder->text(QAccessible::Description), "FOLDER FiveM");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(find("discord_btn"))->text(QAccessible::Description),
              "https://discord.gg/tarvexrpg");
    window.set_status("Se pot elibera aproximativ 4.5 MB.", LogTag::accent);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(find("status"))->text(QAccessible::Name),
              "Se pot elibera aproximativ 4.5 MB.");
    // The close control, pressed through its interface, goes to the close guard as a click does.
    QAccessible::queryAccessibleInterface(find("close_ctl"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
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
    QWidget *const change_btn = find("change_btn"), *const btn = find("btn"), *const copy_btn = find("copy_btn"),
                   *const errbar_btn = find("errbar_btn"), *const website_btn = find("website_btn"),
                   *const discord_btn = find("discord_btn");
    EXPECT_EQ(round(change_btn, Qt::Key_Tab, 5), (List{btn, copy_btn, website_btn, discord_btn, change_btn}));
    EXPECT_EQ(round(change_btn, Qt::Key_Backtab, 5), (List{discord_btn, website_btn, copy_btn, btn, change_btn}));
    window.show_error_bar();
    settle();
    EXPECT_EQ(round(copy_btn, Qt::Key_Tab, 2), (List{errbar_btn, website_btn}));
    window.set_action_enabled(false);
    EXPECT_EQ(round(change_btn, Qt::Key_Tab, 1), List{copy_btn});
    // A click on the log takes the focus there; Tab leads on from it to a button.
    auto* log = find<LogView>("log");
    QTest::mouseClick(log->viewport(), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), log);
    QTest::keyClick(log, Qt::Key_Tab);
    EXPECT_TRUE(qobject_cast<NeonButton*>(QApplication::focusWidget()));
}

INSTANTIATE_TEST_SUITE_P(Scales, Window, ::testing::Values(1.0, 1.25));

}  // namespace
}  // namespace tarvex::ui
