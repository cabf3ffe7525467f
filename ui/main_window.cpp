/*
 * Builds the frameless main window out of nested frames and turns the program's calls into what
 * the user sees. build() has to run before the other public methods, since they use widgets that
 * it creates. Presses travel the other way: each button calls a function in the WindowActions that
 * build() stored, and the window decides nothing about the run itself. With no native frame, the
 * window draws its own border and title bar, moves itself through an event filter, and hands close
 * requests to the caller's handler instead of closing.
 */
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <cmath>

#include "branding.h"
#include "images.h"
#include "native_window.h"
#include "qstring.h"
#include "theme.h"

namespace tarvex::ui {
namespace {

// Floor division, toward minus infinity.
int floor_div(int a, int b) { return int(std::floor(double(a) / b)); }

// The look shared by the quieter buttons. The outline stays unset, which NeonButton takes to mean
// the fill colour.
NeonButton::Look secondary(QColor hover, QFont font, QColor bg) {
    NeonButton::Look look;
    look.fill = qcolour(Colour::PANEL_HI);
    look.fill_hover = hover;
    look.fg = qcolour(Colour::TEXT);
    look.font = std::move(font);
    look.bg = std::move(bg);
    return look;
}

// A label with its own ground and text colour. Its text is shown as written,
// never read as markup: labels show paths and the system's own texts.
void style_label(QLabel* label, const QFont& font, QColor bg, QColor fg) {
    // Set before a caller gives the label its text, so a path with angle brackets in it is not
    // taken for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // Without this a label does not paint its palette's Window colour, and bg would have no
    // effect.
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::WindowText, fg);
    label->setPalette(palette);
}

// The parent owns the label, so callers may drop the pointer when they never change it again.
QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, QColor bg, QColor fg) {
    auto* label = new QLabel(parent);
    style_label(label, font, bg, fg);
    label->setText(text);
    return label;
}

// Starts from the label's present palette, so the ground set by style_label stays.
void set_label_colour(QLabel* label, QColor fg) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, fg);
    label->setPalette(palette);
}

// A widget with the name that tests and tools find it by.
template <typename W>
W* named(W* widget, const char* name) {
    // Gives back the pointer with its own type, so that it can wrap a new expression in place.
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Discord's own blue, under the pointer on the footer's Discord button.
constexpr QColor DISCORD_HOVER = rgb(0x5865F2);
// The error bar's own colours: a dark red ground, pale red text, and its button's hover fill.
constexpr QColor ERRBAR_GROUND = rgb(0x2A0E19);
constexpr QColor ERRBAR_TEXT = rgb(0xFFC9D4);
constexpr QColor ERRBAR_HOVER = rgb(0xFF6B85);

// Used both to build the copy button and to restore it in show_copy_result, so the two cannot
// differ.
const QString COPY_CAPTION = QStringLiteral("Copiaza jurnalul");
// How long the copy button says "Copiat! ✓".
constexpr int COPIED_MS = 1800;

}  // namespace

// A screen of 1920 × 1080 and a window of 820 × 700 give x = 550 and y = 190 - s(20). On a screen
// 720 high, y would be 10 - s(20); it stops at 0 so that the title bar, the only handle for moving
// the window, stays on the screen. x may go negative: a screen 801 wide gives -10, where plain
// integer division would give -9.
QPoint center_position(QSize screen, int W, int H) {
    return {floor_div(screen.width() - W, 2), std::max(0, floor_div(screen.height() - H, 2) - s(20))};
}

MainWindow::MainWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    // The constructor makes no child widgets; those wait for build(), which knows the actions and
    // takes its sizes from s().
    setObjectName("root");
    // A plain widget is no window to assistive technology; a screen reader
    // follows the focus only inside the window it knows to be active.
    set_accessible_role(this, QAccessible::Window);
}

void MainWindow::build(WindowActions actions, const QString& data_path) {
    actions_ = std::move(actions);
    // The sizes come first: _build_window fixes the window to them and _build_action_area takes
    // the progress bar's width from W.
    W = s(820);
    H = s(700);
    _build_window();
    _build_ui(data_path);
    _center();
    show();
    // Comes after show(), because it may hide the window and show it again.
    _appwindow_fix();
    // Enter alone starts a run; without a data folder it opens the chooser.
    (data_path.isEmpty() ? change_btn_ : btn)->setFocus();
}

void MainWindow::_build_window() {
    setWindowTitle(qs(APP_NAME));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, qcolour(Colour::BG));
    setPalette(palette);
    resize(W, H);
    // The layout may ask for less, but the window does not shrink below its designed size.
    setMinimumSize(W, H);
    // The window keeps the icon, and Qt keeps it for the windows made later.
    const QPixmap icon_img = _img(SHIELD_PNG, 64);
    // A picture that did not decode costs only the icon; the window is built all the same.
    if (!icon_img.isNull()) {
        setWindowIcon(icon_img);
        QApplication::setWindowIcon(icon_img);
    }
}

void MainWindow::_build_ui(const QString& data_path) {
    auto* layout = new PackLayout(this);
    // This frame fills the window in the border colour, and the shell lies on it with one pixel
    // free on each side. What stays visible is the window's thin outline.
    auto* outer = new Frame(this, qcolour(Colour::BORDER));
    layout->pack(outer, Pack{.fill = Pack::both, .expand = true});
    auto* shell = new Frame(outer, qcolour(Colour::BG));
    outer->pack(shell, Pack{.fill = Pack::both, .expand = true}.padx(1).pady(1));
    _build_titlebar(shell);
    _build_header(shell);
    // The footer is packed before the body, against the bottom edge, so the expanding body gets
    // only the height left between header and footer.
    _build_footer(shell);
    _build_body(shell);
    // Needs path_lbl, which _build_body has just made.
    set_data_folder(data_path);
    // Tab follows the reading order: the folder, the action, the log, the error bar's link, the footer's links.
    QWidget* const order[] = {change_btn_, btn, copy_btn, errbar_btn_, website_btn_, discord_btn_};
    // setTabOrder links two widgets at a time, so the list is chained pair by pair. All six
    // buttons must exist by now.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void MainWindow::_build_titlebar(Frame* parent) {
    auto* bar = named(new Frame(parent, qcolour(Colour::BG_BAR)), "titlebar");
    bar->setFixedHeight(s(38));
    parent->pack(bar, Pack{.fill = Pack::x});
    const QColor ground = qcolour(Colour::BG_BAR);

    const QPixmap tb_icon = _img(SHIELD_PNG, s(22));
    auto* icon = make_label(bar, {}, make_font(Family::text, 9), ground, ground);
    icon->setPixmap(tb_icon);
    bar->pack(icon, Pack{.side = Pack::left}.padx(s(10), s(8)));
    auto* title_lbl = named(make_label(bar, QStringLiteral("TARVEX RPG  ·  FiveM Cache Cleaner"),
                                       make_font(Family::semibold, 10), ground, qcolour(Colour::TEXT)),
                            "title_lbl");
    bar->pack(title_lbl, Pack{.side = Pack::left});
    auto* version = make_label(bar, "v" + qs(APP_VERSION), make_font(Family::text, 8), ground, qcolour(Colour::MUTED));
    bar->pack(version, Pack{.side = Pack::left}.padx(s(8)));

    // The lambda reads actions_ when the control is pressed, not when it is built.
    auto* close_ctl = named(new TitleControl(bar, QStringLiteral("✕"), QStringLiteral("Inchide"), qcolour(Colour::ERR),
                                             TEXT_ON_ERR, [this] { act(actions_.on_close); }),
                            "close_ctl");
    bar->pack(close_ctl, Pack{.side = Pack::right, .fill = Pack::y});
    // Packed after the close control on the same side, so it sits to the left of it.
    auto* min_ctl = named(new TitleControl(bar, QStringLiteral("—"), QStringLiteral("Minimizeaza"),
                                           qcolour(Colour::PANEL_HI), qcolour(Colour::TEXT), [this] { _minimize(); }),
                          "min_ctl");
    bar->pack(min_ctl, Pack{.side = Pack::right, .fill = Pack::y});

    // The bar and its icon, title and version move the window; the two controls do not.
    for (QWidget* w : {static_cast<QWidget*>(bar), static_cast<QWidget*>(icon), static_cast<QWidget*>(title_lbl),
                       static_cast<QWidget*>(version)})
        w->installEventFilter(this);
}

void MainWindow::_build_header(Frame* parent) {
    const QColor ground = qcolour(Colour::BG);
    auto* frame = named(new Frame(parent, ground), "header");
    parent->pack(frame, Pack{.fill = Pack::x}.pady(s(14), s(4)));
    // The logo comes as an opaque picture with its halo already mixed into this ground. If the
    // frame's colour changes, the one passed here must change with it, or a rectangle shows around
    // the logo.
    const QPixmap logo_img = _logo_with_glow(s(132), hex(Colour::BG));
    auto* logo = make_label(frame, {}, make_font(Family::text, 9), ground, ground);
    logo->setPixmap(logo_img);
    frame->pack(logo, Pack{});
    frame->pack(make_label(frame, QStringLiteral("FiveM Cache Cleaner"), make_font(Family::semibold, 16), ground,
                           qcolour(Colour::TEXT)),
                Pack{}.pady(s(6), 0));
    frame->pack(make_label(frame, "Curata cache-ul FiveM in cateva secunde  ·  " + qs(SERVER_TAGLINE),
                           make_font(Family::text, 9), ground, qcolour(Colour::MUTED)),
                Pack{}.pady(s(2), 0));
    frame->pack(new Divider(frame), Pack{.fill = Pack::x}.padx(s(60)).pady(s(12), 0));
}

void MainWindow::_build_footer(Frame* parent) {
    const QColor ground = qcolour(Colour::BG_BAR);
    auto* frame = named(new Frame(parent, ground), "footer");
    // Fixed, so the texts and buttons inside do not set the height of the strip.
    frame->setFixedHeight(s(52));
    parent->pack(frame, Pack{.side = Pack::bottom, .fill = Pack::x});

    auto* left = new Frame(frame, ground);
    frame->pack(left, Pack{.side = Pack::left}.padx(s(16)));
    left->pack(make_label(left, qs(SERVER_NAME), make_font(Family::black, 11), ground, qcolour(Colour::ACCENT)),
               Pack{.anchor_w = true}.pady(s(8), 0));
    left->pack(make_label(left, qs(CONNECT_INFO) + "   ·   " + qs(SERVER_TAGLINE), make_font(Family::mono, 8), ground,
                          qcolour(Colour::MUTED)),
               Pack{.anchor_w = true});

    auto* right = new Frame(frame, ground);
    frame->pack(right, Pack{.side = Pack::right}.padx(s(16)));
    discord_btn_ = named(new NeonButton(
                             right, QStringLiteral("Discord"), [this] { open(DISCORD_URL); }, s(92), s(30),
                             secondary(DISCORD_HOVER, make_font(Family::semibold, 9), ground)),
                         "discord_btn");
    // The caption names only the service; the description lets a screen reader also say where the
    // button leads.
    discord_btn_->setAccessibleDescription(qs(DISCORD_URL));
    right->pack(discord_btn_, Pack{.side = Pack::right}.pady(s(11)).padx(s(8), 0));
    // The caption is taken from the address, so the two cannot disagree.
    const QString host = QUrl(qs(WEBSITE_URL)).host();
    website_btn_ = named(new NeonButton(
                             right, host, [this] { open(WEBSITE_URL); }, s(112), s(30),
                             secondary(qcolour(Colour::ACCENT_DK), make_font(Family::semibold, 9), ground)),
                         "website_btn");
    website_btn_->setAccessibleDescription(qs(WEBSITE_URL));
    right->pack(website_btn_, Pack{.side = Pack::right}.pady(s(11)));
}

void MainWindow::_build_body(Frame* parent) {
    auto* frame = named(new Frame(parent, qcolour(Colour::BG)), "body");
    parent->pack(frame, Pack{.fill = Pack::both, .expand = true}.padx(s(26)).pady(s(14)));
    // The order here is the order from top to bottom. Only the log area expands, so extra height
    // goes to the log.
    _build_path_row(frame);
    _build_action_area(frame);
    _build_log_area(frame);
}

// The data folder's row: its caption, the path and "Schimba".
void MainWindow::_build_path_row(Frame* body) {
    const QColor panel = qcolour(Colour::PANEL);
    auto* path_row = new Frame(body, panel, qcolour(Colour::BORDER));
    body->pack(path_row, Pack{.fill = Pack::x});
    path_row->pack(make_label(path_row, QStringLiteral("FOLDER FiveM"), make_font(Family::semibold, 8), panel,
                              qcolour(Colour::ACCENT)),
                   Pack{.anchor_w = true}.padx(s(12)).pady(s(8), 0));
    auto* inner = new Frame(path_row, panel);
    path_row->pack(inner, Pack{.fill = Pack::x}.padx(s(12)).pady(s(2), s(10)));
    path_lbl = named(new PathLabel(inner), "path_lbl");
    // The text colour is only a start: set_data_folder and set_data_folder_pending change it with
    // the state of the path.
    style_label(path_lbl, make_font(Family::mono, 9), panel, qcolour(Colour::TEXT));
    path_lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Expands, so a long path has all the width that the button leaves.
    inner->pack(path_lbl, Pack{.side = Pack::left, .fill = Pack::x, .expand = true});
    change_btn_ = named(new NeonButton(
                            inner, QStringLiteral("Schimba"), [this] { act(actions_.browse); }, s(88), s(28),
                            secondary(qcolour(Colour::BORDER), make_font(Family::text, 9), panel)),
                        "change_btn");
    inner->pack(change_btn_, Pack{.side = Pack::right}.padx(s(8), 0));
}

// What a run shows while it goes: the action button, the status line and the progress bar.
void MainWindow::_build_action_area(Frame* body) {
    const QColor ground = qcolour(Colour::BG);
    auto* action_row = new Frame(body, ground);
    body->pack(action_row, Pack{.fill = Pack::x}.pady(s(16), s(10)));
    NeonButton::Look action_look;
    action_look.font = make_font(Family::semibold, 12);
    action_look.bg = ground;
    btn = named(
        new NeonButton(
            action_row, QStringLiteral("CURATA CACHE-UL"), [this] { act(actions_.start); }, s(300), s(46), action_look),
        "btn");
    // Gives set_busy a caption to go back to even if it is called with busy false before a run has
    // started.
    caption_before_run_ = btn->text();
    action_row->pack(btn, Pack{});

    status = named(make_label(body, QStringLiteral("Gata de curatare."), make_font(Family::text, 9), ground,
                              qcolour(Colour::MUTED)),
                   "status");
    body->pack(status, Pack{}.pady(0, s(6)));
    // The width is the window's less the body's s(26) padding on both sides: at scale 1, 820 - 52
    // = 768.
    progress = named(new ProgressBar(body, W - s(52), s(8), ground), "progress");
    progress->setAccessibleName(QStringLiteral("Progresul curatarii"));
    body->pack(progress, Pack{.fill = Pack::x});
}

// The log box, with its caption and the copy button, and below it the slot of
// the error bar, packed first so that the log box takes the height left.
void MainWindow::_build_log_area(Frame* body) {
    const QColor ground = qcolour(Colour::BG), panel = qcolour(Colour::PANEL);
    // The slot stays in the layout all the time and is empty while the error bar is hidden, so the
    // log box grows into that space and gives it back when the bar shows.
    auto* errslot = named(new Frame(body, ground), "errslot");
    body->pack(errslot, Pack{.side = Pack::bottom, .fill = Pack::x});

    auto* log_box = named(new Frame(body, panel, qcolour(Colour::BORDER)), "log_box");
    body->pack(log_box, Pack{.fill = Pack::both, .expand = true}.pady(s(14), 0));
    auto* log_header = new Frame(log_box, panel);
    log_box->pack(log_header, Pack{.fill = Pack::x}.padx(s(10)).pady(s(6), 0));
    log_header->pack(make_label(log_header, QStringLiteral("JURNAL"), make_font(Family::semibold, 8), panel,
                                qcolour(Colour::ACCENT)),
                     Pack{.side = Pack::left});
    copy_btn = named(new NeonButton(
                         log_header, COPY_CAPTION, [this] { act(actions_.copy_log); }, s(126), s(24),
                         secondary(qcolour(Colour::BORDER), make_font(Family::text, 8), panel)),
                     "copy_btn");
    log_header->pack(copy_btn, Pack{.side = Pack::right});
    log = named(new LogView(log_box), "log");
    log->setAccessibleName(QStringLiteral("Jurnal"));
    log_box->pack(log, Pack{.fill = Pack::both, .expand = true});

    errbar = named(new Frame(errslot, ERRBAR_GROUND, qcolour(Colour::ERR)), "errbar");
    errlbl = named(
        make_label(errbar,
                   QStringLiteral("A aparut o eroare. Apasa \"Copiaza jurnalul\" si trimite-l pe Discord la staff."),
                   make_font(Family::text, 9), ERRBAR_GROUND, ERRBAR_TEXT),
        "errlbl");
    errlbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    errbar->pack(errlbl, Pack{.side = Pack::left, .fill = Pack::x, .expand = true}.padx(s(10)).pady(s(7)));
    NeonButton::Look danger;
    danger.fill = qcolour(Colour::ERR);
    danger.fill_hover = ERRBAR_HOVER;
    danger.fg = TEXT_ON_ERR;
    danger.font = make_font(Family::semibold, 8);
    danger.bg = ERRBAR_GROUND;
    errbar_btn_ =
        named(new NeonButton(
                  errbar, QStringLiteral("Deschide Discord"), [this] { open(DISCORD_URL); }, s(130), s(26), danger),
              "errbar_btn");
    errbar_btn_->setAccessibleDescription(qs(DISCORD_URL));
    // A notification to a screen reader, which speaks it when it shows.
    set_accessible_role(errbar, QAccessible::Notification);
    // The frame has no text of its own, so it borrows the label's; show_error_bar announces the
    // same words.
    errbar->setAccessibleName(errlbl->text());
    errbar->pack(errbar_btn_, Pack{.side = Pack::right}.padx(s(10)).pady(s(7)));
    // Built, but shown only after a run that did not fully succeed.
    errbar->hide();
    // The bar was hidden explicitly, so showing the window later does not bring it up along with
    // its parent.
    errslot->pack(errbar, Pack{.fill = Pack::x}.pady(s(10), 0));
}

void MainWindow::show_error_bar() {
    // isHidden() looks at the bar's own flag, not at whether it can be seen at the moment, so the
    // test also holds while the whole window is hidden. A second call then neither shows nor
    // announces the bar again.
    if (!errbar->isHidden()) return;
    errbar->show();
    announce(errbar, errlbl->text());
}
void MainWindow::hide_error_bar() { errbar->hide(); }

void MainWindow::set_status(const QString& text, LogTag tone) {
    // Compared before the label is overwritten. A change of tone alone recolours the line but is
    // not spoken, since the words are the same.
    const bool changed = text != status->text();
    status->setText(text);
    set_label_colour(status, qcolour(colour_of(tone)));
    if (changed) announce(status, text);
}

// ProgressBar::set clamps the value to 0..1, so a fraction slightly over 1 is harmless here.
void MainWindow::set_progress(double fraction) { progress->set(fraction); }

// Each call with busy true needs one with false before the next: the caption is saved on the way
// in, and a second true in a row would save the running caption instead. After a run that was
// attempted, the button offers another one; when nothing was attempted, it gets back exactly what
// it said before, be it the first caption or the one for a repeat.
void MainWindow::set_busy(bool busy, bool attempted) {
    btn->set_enabled(!busy);
    if (busy) {
        caption_before_run_ = btn->text();
        btn->set_text(QStringLiteral("SE CURATA..."));
    } else {
        btn->set_text(attempted ? QStringLiteral("CURATA DIN NOU") : caption_before_run_);
    }
}

// Leaves the caption alone, unlike set_busy.
void MainWindow::set_action_enabled(bool enabled) { btn->set_enabled(enabled); }

void MainWindow::append_log(const QString& line, LogTag tag) {
    // A cursor separate from the view's, so the new line goes to the end and does not replace text
    // the user has selected for copying.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    // The format applies to the inserted text only, so earlier lines keep the colours of their own
    // tags.
    QTextCharFormat format;
    format.setForeground(qcolour(colour_of(tag)));
    cursor.insertText(line + "\n", format);
    log->scroll_to_end();
}

// An empty path means that no folder is known: the label then shows a fixed text in the warning
// colour instead of an empty row.
void MainWindow::set_data_folder(const QString& path) {
    set_path_var(path.isEmpty() ? QStringLiteral("Nu a fost gasit automat") : path);
    set_label_colour(path_lbl, qcolour(path.isEmpty() ? Colour::WARN : Colour::TEXT));
}

// For the time while the folder is still being worked out; the muted colour lasts until
// set_data_folder sets the outcome.
void MainWindow::set_data_folder_pending(const QString& doing) {
    set_path_var(doing);
    set_label_colour(path_lbl, qcolour(Colour::MUTED));
}

// The failure caption has no timer and stays until the next result, while the success caption goes
// back by itself.
void MainWindow::show_copy_result(bool copied) {
    if (!copied) {
        copy_btn->set_text(QStringLiteral("Eroare copiere"));
        return;
    }
    copy_btn->set_text(QStringLiteral("Copiat! ✓"));
    // The button is the timer's context object, so Qt drops the call if the button is destroyed
    // first and the captured pointer is never used after its end.
    QTimer::singleShot(COPIED_MS, copy_btn, [button = copy_btn] { button->set_text(COPY_CAPTION); });
}

// Without an open_url function the link buttons do nothing.
void MainWindow::open(std::string_view url) const {
    if (actions_.open_url) actions_.open_url(qs(url));
}

void MainWindow::_center() {
    // Settles any pending layout work first, so that it does not resize the window after it has
    // been placed.
    if (QLayout* l = layout()) l->activate();
    const QScreen* screen = this->screen();
    // With no screen to ask, the window's own size stands in, which puts the window at (0, 0).
    const QSize size = screen ? screen->geometry().size() : QSize(W, H);
    const QPoint at = center_position(size, W, H);
    setGeometry(at.x(), at.y(), W, H);
}

void MainWindow::_appwindow_fix() {
    // Qt's top-level widget is itself the native top-level window: no frame is wrapped around it.
    if (!native::make_app_window(reinterpret_cast<void*>(winId()))) return;
    hide();
    // Shown again from the event loop 15 ms later, not at once, so the hiding can take effect in
    // between. With the window as context, nothing runs if it is destroyed meanwhile.
    QTimer::singleShot(15, this, [this] { show(); });
}

void MainWindow::_minimize() {
    if (native::minimize(reinterpret_cast<void*>(winId()))) return;
    // Qt's own way, for when the native call reports that it did not minimise the window.
    showMinimized();
}

// Keeps the distance from the window's corner to the pointer. With the window at (100, 50) and a
// press at (130, 60) it is (30, 10); when the pointer reaches (200, 90), _drag_move puts the
// corner at (170, 80), so the same spot stays under the pointer.
void MainWindow::_drag_start(QPoint global) {
    _dx = global.x() - x();
    _dy = global.y() - y();
}

void MainWindow::_drag_move(QPoint global) { move(global.x() - _dx, global.y() - _dy); }

// Receives the events of the title bar and its icon, title and version before they do. Left
// presses and drags are used up here by returning true; everything else goes on as usual.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) {
        // The cast is valid only because the type was checked just before.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Global coordinates, because positions inside the watched widget shift as the window
        // moves under the pointer and differ from one widget to the next.
        const QPoint global = mouse->globalPosition().toPoint();
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            _drag_start(global);
            return true;
        }
        // A move event has no button of its own, so the test is on buttons(), the set held down at
        // the moment.
        if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
            _drag_move(global);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window system's close request goes to the same guard as the close control.
    event->ignore();
    // The event was refused above, so calling close() does not end this window by itself; the
    // on_close handler decides whether the program ends and has to bring that about in another
    // way.
    act(actions_.on_close);
}

}  // namespace tarvex::ui
