#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <condition_variable>
#include <system_error>
#include <utility>

#include "branding.h"
#include "find_widget.h"
#include "qstring.h"
#include "tarvex_cleaner.h"
#include "temp_dir.h"
#include "theme.h"

namespace fs = std::filesystem;

namespace tarvex {

// The application's state as the tests read it, and the worker's posting end.
struct AppProbe {
    static bool busy(const TarvexCleaner& app) { return app.busy; }
    static bool measuring(const TarvexCleaner& app) { return app.measuring_; }
    static bool discovering(const TarvexCleaner& app) { return app.discovering_; }
    // Kept by a test to see the background threads end after the window has gone.
    static std::shared_ptr<const void> background(const TarvexCleaner& app) { return app.background_; }
    static int running(const std::shared_ptr<const void>& background) {
        return static_cast<const TarvexCleaner::Background*>(background.get())->running.load();
    }
    static bool closed(const TarvexCleaner& app) { return app.closed_; }
    static const QStringList& log_lines(const TarvexCleaner& app) { return app.log_lines; }
    static std::optional<fs::path> data_path(const TarvexCleaner& app) {
        return app.data_path ? std::optional(app.data_path->path) : std::nullopt;
    }
    static void post(const TarvexCleaner& app, WorkerMessage message) {
        TarvexCleaner::_post(*app.queue, std::move(message));
    }
};

namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using ui::Colour;
using namespace std::chrono_literals;

// A file system that stopped answering: a thread that reaches `wait` stays
// there, whatever asks it to stop, until `open`. (After a minute it goes on
// all the same, so that a program that waits for such a thread fails its
// test rather than hanging it.)
class Stuck {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, 60s, [this] { return open_; });
        --waiting_;
        ++returned_;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether a thread is held here now; whether one came and went.
    bool holding() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    bool returned() {
        std::lock_guard lock(mutex_);
        return returned_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0, returned_ = 0;
    bool open_ = false;
};

// The version the build generated from CMakeLists.txt.
const QString version = QString::fromUtf8(APP_VERSION.data(), qsizetype(APP_VERSION.size()));

// Log lines without their time stamps.
QStringList unstamped(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) out << (line.startsWith('[') ? line.mid(11) : line);
    return out;
}

class App : public ::testing::Test {
protected:
    // Starts the program with the given data folder (or none) and stand-ins
    // for the world, and waits for its size preview unless the preview is held.
    void start(std::optional<std::string> folder) {
        AppServices services;
        services.measure_dpi = [](QWidget*) { return std::optional<double>(96); };
        services.now = [this] { return time_now; };
        services.find_data = [this, folder]() -> std::optional<DataFolder> {
            if (discovery_hangs) stuck_discovery.wait();
            if (!folder) return std::nullopt;
            return DataFolder{*folder, "%LOCALAPPDATA%"};
        };
        services.choose_folder = [this](QWidget*, const QString& title, const QString& from) {
            chooser_title = title;
            chooser_start = from;
            ++chooser_opened;
            if (while_choosing) while_choosing();
            return answer;
        };
        services.save = [this](std::string_view p) { saved.emplace_back(p); };
        services.open_url = [this](const QString& url) { opened.push_back(url); };
        services.run = [this](const KnownFolder& data, const Post& post) {
            ++runs;
            run_path = data.path;
            if (real_run) return cleaning_run(data, post, run_actions);
            if (run_hangs) {
                stuck_run.wait();
                // Comes back after the window has gone, to post into the channel alone.
                post(msg::Done{});
                return;
            }
            {
                std::unique_lock lock(gate_mutex);
                gate.wait(lock, [this] { return released; });
            }
            // Posted with the fixture's lock let go: once "done" is applied the test may end.
            post(msg::Log{"gata", LogTag::ok});
            post(msg::Error{});
            post(msg::Done{});
        };
        services.start_thread = [this, start = services.start_thread](std::function<void()> task) {
            if (no_thread) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            if (hold_thread) {
                held_task = std::move(task);
                return;
            }
            if (starting) return task();
            start(std::move(task));
        };
        // The real measurement, once the test lets it go; a stop request ends the wait.
        services.measure = [this](const fs::path& path, std::stop_token stop) {
            if (path.parent_path() == stuck_folder) {
                stuck_preview.wait();
                return std::uint64_t(1);
            }
            preview_entered = true;
            measured_after_paint = painted.load();
            {
                std::unique_lock lock(preview_mutex);
                preview_gate.wait(lock, stop, [this] { return !hold_preview; });
                if (stop.stop_requested()) {
                    preview_stopped = true;
                    return std::uint64_t(0);
                }
            }
            return folder_size(path, 0, stop);
        };
        root = new ui::MainWindow();
        // Discovery answers before the window is built, whatever the machine's load, unless it is to hang.
        starting = !discovery_hangs;
        app = std::make_unique<TarvexCleaner>(root, services);
        starting = false;
        btn = find<ui::NeonButton>("btn");
        change_btn = find<ui::NeonButton>("change_btn");
        copy_btn = find<ui::NeonButton>("copy_btn");
        status = find<QLabel>("status");
        path_lbl = find<ui::PathLabel>("path_lbl");
        progress = find<ui::ProgressBar>("progress");
        log = find<ui::LogView>("log");
        root->installEventFilter(&paint_watch);
        app->route_closing();
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root));
        if (!hold_preview && !discovery_hangs && stuck_folder.empty()) wait_for_preview();
    }
    void wait_for_preview() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !measuring(); }, 10000));
    }
    // Waits, with the window answering, until a thread is held at `stuck`.
    static bool held(Stuck& stuck) {
        return QTest::qWaitFor([&stuck] { return stuck.holding(); }, 10000);
    }
    void let_preview_go() {
        std::lock_guard lock(preview_mutex);
        hold_preview = false;
        preview_gate.notify_all();
    }
    // An accepted choice, with the preview that follows it.
    void browse() {
        app->_browse();
        wait_for_preview();
    }
    ~App() override {
        const auto background = app ? AppProbe::background(*app) : nullptr;
        release();
        // A run whose thread was kept from starting ends now, and its thread with it.
        if (held_task) std::exchange(held_task, nullptr)();
        app.reset();
        delete root;
        ui::apply_scale({});
        // Nothing waits for discovery and the preview: their threads, held by a
        // stuck file system or not, end here, before the fixture they call goes.
        stuck_discovery.open();
        stuck_preview.open();
        stuck_run.open();
        while (background && AppProbe::running(background) > 0) std::this_thread::sleep_for(1ms);
    }

    void release() {
        std::lock_guard lock(gate_mutex);
        released = true;
        gate.notify_all();
    }
    // Waits for the run's last record to be applied.
    void finish_run() {
        release();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !busy(); }, 5000));
    }
    QColor status_colour() const { return status->palette().color(QPalette::WindowText); }
    bool error_bar_shown() const { return !find("errbar")->isHidden(); }
    template <typename T = QWidget>
    T* find(const char* name) const {
        return testing::find_widget<T>(*root, name);
    }

    bool busy() const { return AppProbe::busy(*app); }
    bool measuring() const { return AppProbe::measuring(*app); }
    bool discovering() const { return AppProbe::discovering(*app); }
    bool closed() const { return AppProbe::closed(*app); }
    const QStringList& log_lines() const { return AppProbe::log_lines(*app); }
    std::optional<fs::path> data_path() const { return AppProbe::data_path(*app); }
    void post(WorkerMessage message) const { AppProbe::post(*app, std::move(message)); }

    TempDir dir;
    // The real runs' shared lock goes below the home folder: the test's own.
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().c_str()};
    ui::MainWindow* root = nullptr;
    std::unique_ptr<TarvexCleaner> app;
    // The window's widgets that the tests press and read, found by name.
    ui::NeonButton *btn = nullptr, *change_btn = nullptr, *copy_btn = nullptr;
    QLabel* status = nullptr;
    ui::PathLabel* path_lbl = nullptr;
    ui::ProgressBar* progress = nullptr;
    ui::LogView* log = nullptr;
    const SystemDescription system = describe_system();
    // The first two start-up lines, which never wait for discovery.
    const QStringList boot = {"Tarvex RPG Cache Cleaner v" + version,
                              "Windows: " + system.os + "  |  " + system.machine};
    QString answer, chooser_title, chooser_start;
    std::function<void()> while_choosing;  // what happens while the chooser is open
    int chooser_opened = 0;
    std::vector<std::string> saved;
    std::vector<QString> opened;
    std::atomic<int> runs{0};
    fs::path run_path;
    bool real_run = false;
    RunActions run_actions;    // what a real run asks of the system
    bool no_thread = false;    // the system refuses the run its thread, as under a process limit
    bool hold_thread = false;  // the run's thread is kept from starting: the run stays under way
    bool starting = false;     // threads asked for meanwhile run their task at once, in the caller's
    std::function<void()> held_task;
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool released = false;
    std::mutex preview_mutex;
    std::condition_variable_any preview_gate;
    bool hold_preview = false;
    std::atomic<bool> preview_entered{false}, preview_stopped{false};
    // Discovery, or the measuring of the cache folders in `stuck_folder`, or the run, stops answering.
    bool discovery_hangs = false, run_hangs = false;
    fs::path stuck_folder;
    Stuck stuck_discovery, stuck_preview, stuck_run;
    // The time the application reads: moved by hand.
    std::chrono::steady_clock::time_point time_now = std::chrono::steady_clock::now();
    // Whether the window had painted when the measuring began.
    std::atomic<bool> painted{false}, measured_after_paint{false};
    struct PaintWatch : QObject {
        std::atomic<bool>& painted;
        explicit PaintWatch(std::atomic<bool>& p) : painted(p) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted = true;
            return false;
        }
    } paint_watch{painted};
};

TEST_F(App, StartUpWithoutADataFolder) {
    start(std::nullopt);
    EXPECT_EQ(unstamped(log_lines()),
              (QStringList{"Tarvex RPG Cache Cleaner v" + version, "Windows: " + system.os + "  |  " + system.machine,
                           "Nu am gasit instalarea de FiveM automat.",
                           "Apasa \"Schimba\" si alege folderul FiveM.app\\data manual."}));
    EXPECT_FALSE(btn->enabled());
    EXPECT_EQ(status->text(), "Selecteaza manual folderul FiveM.");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::WARN));
    EXPECT_EQ(path_lbl->full_text(), "Nu a fost gasit automat");
    EXPECT_EQ(path_lbl->palette().color(QPalette::WindowText), ui::qcolour(Colour::WARN));
    EXPECT_EQ(root->size(), QSize(820, 700));
    app->_start();
    EXPECT_FALSE(busy());
}

TEST_F(App, StartUpPreviewsTheCacheSizes) {
    write_file(dir / "cache" / "a", 4718592);
    fs::create_directory(dir / "server-cache");
    start(dir.path().string());
    EXPECT_EQ(unstamped(log_lines()).mid(2),
              (QStringList{"Folder FiveM detectat (%LOCALAPPDATA%):", "  " + QString::fromStdString(dir.path()),
                           "  • cache              4.5 MB", "  • server-cache       0 B",
                           "  • server-cache-priv  lipseste (ok)"}));
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 4.5 MB.");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::ACCENT));
    EXPECT_TRUE(btn->enabled());
    EXPECT_TRUE(log_lines()[0].contains(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\] Tarvex)")));
}

// The preview measures off the GUI thread: the window is up and answers
// while it runs, the action button waits for its result, "Schimba" still
// opens the chooser, and the preview's lines come in order right after the
// folder's.
TEST_F(App, TheWindowAnswersWhileThePreviewMeasures) {
    write_file(dir / "cache" / "a", 4718592);
    fs::create_directory(dir / "server-cache");
    hold_preview = true;
    // Returns with the window up while the measuring waits: the GUI thread is free.
    start(dir.path().string());
    const QStringList boot = {"Tarvex RPG Cache Cleaner v" + ui::qs(APP_VERSION),
                              "Windows: " + system.os + "  |  " + system.machine,
                              "Folder FiveM detectat (%LOCALAPPDATA%):", "  " + QString::fromStdString(dir.path())};
    EXPECT_TRUE(root->isVisible());
    EXPECT_TRUE(measuring());
    EXPECT_EQ(unstamped(log_lines()), boot);
    EXPECT_EQ(status->text(), "Masor dimensiunea cache-ului...");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::MUTED));
    EXPECT_FALSE(btn->enabled());
    EXPECT_EQ(btn->text(), "CURATA CACHE-UL");
    QTest::mousePress(btn, Qt::LeftButton);
    app->_start();
    EXPECT_FALSE(busy());
    // Cancelled: the preview goes on.
    QTest::mousePress(change_btn, Qt::LeftButton);
    EXPECT_EQ(chooser_opened, 1);
    EXPECT_TRUE(measuring());
    // The walk began only once the window had painted: it would slow the first frame down.
    ASSERT_TRUE(QTest::qWaitFor([this] { return preview_entered.load(); }, 10000));
    EXPECT_TRUE(measured_after_paint);
    let_preview_go();
    wait_for_preview();
    const QStringList preview = {"  • cache              4.5 MB", "  • server-cache       0 B",
                                 "  • server-cache-priv  lipseste (ok)"};
    EXPECT_EQ(unstamped(log_lines()), boot + preview);
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 4.5 MB.");
    EXPECT_TRUE(btn->enabled());
    QTest::mousePress(btn, Qt::LeftButton);
    EXPECT_TRUE(busy());
    finish_run();
    EXPECT_EQ(runs, 1);
}

TEST_F(App, EscapeWhileThePreviewMeasuresClosesAndStopsIt) {
    fs::create_directory(dir / "cache");
    hold_preview = true;
    start(dir.path().string());
    ASSERT_TRUE(QTest::qWaitFor([this] { return preview_entered.load(); }, 10000));
    QTest::keyClick(root, Qt::Key_Escape);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(QTest::qWaitFor([this] { return preview_stopped.load(); }, 10000));
}

// Closing while discovery or the preview is held for good by a file system
// that stopped answering: the window closes, and nothing waits for the
// thread. It comes back, if ever, after the window has gone, and touches
// nothing of it (the sanitizers' build would say so).
TEST_F(App, ClosingLeavesAThreadThatHangsBehind) {
    for (const bool in_discovery : {true, false}) {
        SCOPED_TRACE(in_discovery ? "discovery" : "preview");
        TempDir folder;
        fs::create_directory(folder / "cache");
        discovery_hangs = in_discovery;
        stuck_folder = in_discovery ? fs::path() : folder.path();
        Stuck& stuck = in_discovery ? stuck_discovery : stuck_preview;
        start(folder.path().string());
        ASSERT_TRUE(held(stuck));
        QTest::keyClick(root, Qt::Key_Escape);
        EXPECT_TRUE(closed());
        EXPECT_TRUE(app->background_running());
        const auto background = AppProbe::background(*app);
        app.reset();
        delete root;
        root = nullptr;
        // The window went while the thread was still held.
        EXPECT_FALSE(stuck.returned());
        EXPECT_EQ(AppProbe::running(background), 1);
        stuck.open();
        while (AppProbe::running(background) > 0) std::this_thread::sleep_for(1ms);
    }
}

// The preview after an accepted choice waits the same way; a choice made
// while it measures gives it up (below), and one cancelled leaves it be.
TEST_F(App, ThePreviewAfterAChoiceMeasuresToo) {
    start(std::nullopt);
    write_file(dir / "data" / "server-cache-priv" / "a", 2048);
    hold_preview = true;
    answer = QString::fromStdString((dir / "data").string());
    app->_browse();
    EXPECT_TRUE(measuring());
    EXPECT_EQ(unstamped(log_lines().mid(4)), (QStringList{"Folder setat manual:", "  " + answer}));
    EXPECT_EQ(status->text(), "Masor dimensiunea cache-ului...");
    EXPECT_FALSE(btn->enabled());
    answer.clear();
    app->_browse();
    app->_start();
    EXPECT_EQ(chooser_opened, 2);
    EXPECT_TRUE(measuring());
    EXPECT_FALSE(busy());
    let_preview_go();
    wait_for_preview();
    EXPECT_EQ(unstamped(log_lines().mid(6)),
              (QStringList{"  • cache              lipseste (ok)", "  • server-cache       lipseste (ok)",
                           "  • server-cache-priv  2.0 KB"}));
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 2.0 KB.");
    EXPECT_TRUE(btn->enabled());
}

// A preview held for good by a file system that stopped answering keeps the
// action button disabled, but not "Schimba": the folder chosen there gets a
// preview of its own, and whatever the one given up still posts is dropped.
TEST_F(App, ChoosingAnotherFolderGivesUpAPreviewThatHangs) {
    TempDir stuck, other;
    fs::create_directory(stuck / "cache");
    write_file(other / "data" / "cache" / "a", 1024);
    stuck_folder = stuck.path();
    start(stuck.path().string());
    ASSERT_TRUE(held(stuck_preview));
    QTest::mousePress(btn, Qt::LeftButton);
    EXPECT_FALSE(busy());
    const int lines = int(log_lines().size());
    answer = QString::fromStdString((other / "data").string());
    QTest::mousePress(change_btn, Qt::LeftButton);
    wait_for_preview();
    const QStringList chosen = {"Folder setat manual:", "  " + answer, "  • cache              1.0 KB",
                                "  • server-cache       lipseste (ok)", "  • server-cache-priv  lipseste (ok)"};
    EXPECT_EQ(unstamped(log_lines().mid(lines)), chosen);
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 1.0 KB.");
    EXPECT_TRUE(btn->enabled());

    // The file system answers at last: the old preview's lines come to nothing.
    const auto background = AppProbe::background(*app);
    stuck_preview.open();
    while (AppProbe::running(background) > 0) std::this_thread::sleep_for(1ms);
    app->_poll_queue();
    EXPECT_EQ(unstamped(log_lines().mid(lines)), chosen);
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 1.0 KB.");
    EXPECT_EQ(data_path(), other / "data");
}

// The old preview may still post lines after the choice is made (it stops at
// its next step only): those lines are dropped all the same. Here the file
// system answers while the chooser is open, and the old preview's lines and
// result are all posted, not yet shown, when the choice is accepted.
TEST_F(App, WhatTheOldPreviewPostedBeforeTheChoiceIsDropped) {
    TempDir stuck, other;
    fs::create_directory(stuck / "cache");
    fs::create_directory(other / "server-cache");
    stuck_folder = stuck.path();
    start(stuck.path().string());
    ASSERT_TRUE(held(stuck_preview));
    const auto background = AppProbe::background(*app);
    while_choosing = [&] {
        stuck_preview.open();
        while (AppProbe::running(background) > 0) std::this_thread::sleep_for(1ms);
    };
    const int lines = int(log_lines().size());
    answer = QString::fromStdString(other.path().string());
    QTest::mousePress(change_btn, Qt::LeftButton);
    wait_for_preview();
    app->_poll_queue();
    EXPECT_EQ(unstamped(log_lines().mid(lines)),
              (QStringList{"Folder setat manual:", "  " + answer, "  • cache              lipseste (ok)",
                           "  • server-cache       0 B", "  • server-cache-priv  lipseste (ok)"}));
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 0 B.");
}

// Discovery runs off the GUI thread: when it takes longer than a moment, the
// window shows without the folder, says that it is looking, in the path row
// too, and the start-up lines follow, in their order, once discovery answers;
// the status says that the sizes are being measured until they are.
TEST_F(App, TheWindowShowsWhileDiscoveryLooks) {
    write_file(dir / "cache" / "a", 2048);
    discovery_hangs = true;
    start(dir.path().string());
    ASSERT_TRUE(held(stuck_discovery));
    EXPECT_TRUE(root->isVisible());
    EXPECT_TRUE(discovering());
    EXPECT_EQ(unstamped(log_lines()), boot);
    EXPECT_EQ(status->text(), "Caut folderul FiveM...");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::MUTED));
    EXPECT_EQ(path_lbl->full_text(), "Caut folderul FiveM...");
    EXPECT_EQ(path_lbl->palette().color(QPalette::WindowText), ui::qcolour(Colour::MUTED));
    EXPECT_FALSE(btn->enabled());
    QTest::mousePress(btn, Qt::LeftButton);
    EXPECT_FALSE(busy());

    hold_preview = true;
    stuck_discovery.open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !discovering(); }, 10000));
    EXPECT_EQ(status->text(), "Masor dimensiunea cache-ului...");
    EXPECT_FALSE(btn->enabled());
    let_preview_go();
    wait_for_preview();
    EXPECT_EQ(unstamped(log_lines()),
              (boot + QStringList{"Folder FiveM detectat (%LOCALAPPDATA%):", "  " + QString::fromStdString(dir.path()),
                                  "  • cache              2.0 KB", "  • server-cache       lipseste (ok)",
                                  "  • server-cache-priv  lipseste (ok)"}));
    EXPECT_EQ(path_lbl->full_text(), QString::fromStdString(dir.path()));
    EXPECT_EQ(path_lbl->palette().color(QPalette::WindowText), ui::qcolour(Colour::TEXT));
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 2.0 KB.");
    EXPECT_TRUE(btn->enabled());
}

TEST_F(App, DiscoveryThatFindsNothingLateAsksForAChoice) {
    discovery_hangs = true;
    start(std::nullopt);
    ASSERT_TRUE(held(stuck_discovery));
    stuck_discovery.open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !discovering(); }, 10000));
    EXPECT_EQ(unstamped(log_lines()),
              (boot + QStringList{"Nu am gasit instalarea de FiveM automat.",
                                  "Apasa \"Schimba\" si alege folderul FiveM.app\\data manual."}));
    EXPECT_EQ(path_lbl->full_text(), "Nu a fost gasit automat");
    EXPECT_EQ(path_lbl->palette().color(QPalette::WindowText), ui::qcolour(Colour::WARN));
    EXPECT_EQ(status->text(), "Selecteaza manual folderul FiveM.");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::WARN));
    EXPECT_FALSE(btn->enabled());
}

// A discovery that never answers (a saved folder on a file system that
// stopped answering) leaves "Schimba" to the player; the folder chosen there
// wins over whatever discovery answers later.
TEST_F(App, AChoiceGivesUpADiscoveryThatHangs) {
    TempDir found, chosen;
    write_file(found / "cache" / "a", 1024);
    write_file(chosen / "data" / "cache" / "a", 2048);
    discovery_hangs = true;
    start(found.path().string());
    ASSERT_TRUE(held(stuck_discovery));
    answer = QString::fromStdString((chosen / "data").string());
    hold_preview = true;
    QTest::mousePress(change_btn, Qt::LeftButton);
    EXPECT_FALSE(discovering());
    EXPECT_EQ(status->text(), "Masor dimensiunea cache-ului...");
    EXPECT_EQ(path_lbl->palette().color(QPalette::WindowText), ui::qcolour(Colour::TEXT));
    let_preview_go();
    wait_for_preview();
    const QStringList lines = {"Folder setat manual:", "  " + answer, "  • cache              2.0 KB",
                               "  • server-cache       lipseste (ok)", "  • server-cache-priv  lipseste (ok)"};
    EXPECT_EQ(unstamped(log_lines().mid(2)), lines);
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 2.0 KB.");
    EXPECT_TRUE(btn->enabled());

    const auto background = AppProbe::background(*app);
    stuck_discovery.open();
    while (AppProbe::running(background) > 0) std::this_thread::sleep_for(1ms);
    app->_poll_queue();
    EXPECT_EQ(unstamped(log_lines().mid(2)), lines);
    EXPECT_EQ(data_path(), chosen / "data");
    EXPECT_EQ(path_lbl->full_text(), answer);
}

TEST_F(App, NoCacheFoldersMeansAlreadyClean) {
    start(dir.path().string());
    EXPECT_EQ(status->text(), "Cache-ul este deja curat.");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::OK));
}

TEST_F(App, ChoosingTheFolderByHand) {
    ScopedEnv local("LOCALAPPDATA", "");
    start(std::nullopt);
    fs::create_directories(dir / "Games" / "FiveM" / "FiveM.app" / "data");
    fs::create_directories(dir / "DATA");
    fs::create_directories(dir / "other" / "server-cache-priv");
    fs::create_directories(dir / "nothing");
    const std::string base = dir.path().string();
    const struct {
        std::string chosen;
        std::optional<std::string> accepted;
    } cases[] = {
        {base + "/nothing", std::nullopt},
        {base + "/Games/FiveM", base + "/Games/FiveM/FiveM.app/data"},
        {base + "/Games//FiveM/./FiveM.app/", base + "/Games/FiveM/FiveM.app/data"},
        {base + "/DATA", base + "/DATA"},
        {base + "/other/x/..", base + "/other"},
    };
    for (const auto& c : cases) {
        const auto before = data_path();
        const int lines = int(log_lines().size());
        answer = QString::fromStdString(c.chosen);
        browse();
        if (!c.accepted) {
            EXPECT_EQ(data_path(), before);
            EXPECT_EQ(unstamped(log_lines().mid(lines)), QStringList{"Folderul ales nu pare sa fie FiveM.app\\data: " +
                                                                     QString::fromStdString(base) + "/nothing"});
            EXPECT_FALSE(btn->enabled());
            continue;
        }
        EXPECT_EQ(data_path(), fs::path(*c.accepted)) << c.chosen;
        EXPECT_EQ(saved.back(), *c.accepted);
        EXPECT_EQ(path_lbl->full_text(), QString::fromStdString(*c.accepted));
        EXPECT_EQ(path_lbl->palette().color(QPalette::WindowText), ui::qcolour(Colour::TEXT));
        EXPECT_TRUE(btn->enabled());
        EXPECT_EQ(unstamped(log_lines().mid(lines, 2)),
                  (QStringList{"Folder setat manual:", "  " + QString::fromStdString(*c.accepted)}));
    }
    EXPECT_EQ(chooser_title, "Alege folderul FiveM.app\\data");
    // Cancelled: nothing changes and nothing is logged.
    const int lines = int(log_lines().size());
    answer.clear();
    app->_browse();
    EXPECT_EQ(log_lines().size(), lines);
    EXPECT_EQ(chooser_start, QString::fromStdString(base + "/other"));
}

// The folder's name is bytes that are not UTF-8; its neighbour is named by
// the text those bytes turn into (U+FFFD). The program measures and cleans
// the folder itself and never touches the neighbour.
TEST_F(App, AFolderNamedByBytesThatAreNotTextIsTheOneCleaned) {
    ScopedEnv appdata("APPDATA", dir.path().c_str());
    const fs::path real = dir / testing::not_text_name() / "data";
    const fs::path look_alike = dir / testing::look_alike_name() / "data";
    write_file(real / "cache" / "a", 1024);
    write_file(look_alike / "cache" / "a", 2048);
    ASSERT_EQ(QFile::encodeName(shown_path(real)), QByteArray::fromStdString(look_alike.native()));
    real_run = true;
    start(real.native());
    EXPECT_EQ(data_path(), real);
    EXPECT_TRUE(unstamped(log_lines()).contains("  • cache              1.0 KB"));
    EXPECT_EQ(path_lbl->full_text(), shown_path(real));
    QTest::mousePress(btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !busy(); }, 10000));
    EXPECT_EQ(run_path, real);
    EXPECT_FALSE(fs::exists(real / "cache"));
    EXPECT_EQ(fs::file_size(look_alike / "cache" / "a"), 2048u);
    EXPECT_TRUE(unstamped(log_lines()).contains("Spatiu eliberat: 1.0 KB"));
}

// Found at start-up, then another tree takes the data folder's place before
// the press: the run cleans neither. Chosen again by hand, it is that tree
// that the next run cleans.
TEST_F(App, ARunCleansTheFolderThatWasFoundOrChosenOrNone) {
    ScopedEnv appdata("APPDATA", dir.path().c_str());
    write_file(dir / "found" / "data" / "cache" / "a", 1024);
    write_file(dir / "other" / "data" / "cache" / "a", 2048);
    real_run = true;
    start((dir / "found" / "data").string());
    fs::rename(dir / "found", dir / "moved");
    fs::rename(dir / "other", dir / "found");
    const auto press = [this] {
        const int lines = int(log_lines().size());
        QTest::mousePress(btn, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !busy(); }, 10000));
        return unstamped(log_lines().mid(lines));
    };
    const QStringList refused = press();
    EXPECT_TRUE(refused.contains("Folderul FiveM s-a schimbat de cand a fost gasit sau ales."))
        << refused.join('\n').toStdString();
    EXPECT_EQ(status->text(), "Folder FiveM schimbat — curatare oprita.");
    EXPECT_TRUE(error_bar_shown());
    EXPECT_EQ(fs::file_size(dir / "found" / "data" / "cache" / "a"), 2048u);
    EXPECT_EQ(fs::file_size(dir / "moved" / "data" / "cache" / "a"), 1024u);

    answer = QString::fromStdString((dir / "found" / "data").string());
    app->_browse();
    wait_for_preview();
    EXPECT_TRUE(press().contains("Spatiu eliberat: 2.0 KB"));
    EXPECT_FALSE(fs::exists(dir / "found" / "data" / "cache"));
    EXPECT_EQ(fs::file_size(dir / "moved" / "data" / "cache" / "a"), 1024u);
}

// Another copy of the program cleans the folder: the run is refused and
// cleans nothing, so the button keeps the caption it had; once the other copy
// is done, a press cleans.
TEST_F(App, ARunRefusedForAnotherCopyKeepsTheButtonsCaption) {
    ScopedEnv appdata("APPDATA", dir.path().c_str());
    write_file(dir / "cache" / "a", 1024);
    real_run = true;
    start(dir.path().string());
    std::optional<RunLock> other = RunLock::acquire(dir.path());
    ASSERT_EQ(other->state(), RunLock::State::held);
    QTest::mousePress(btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !busy(); }, 10000));
    EXPECT_TRUE(unstamped(log_lines()).contains("Alta copie a programului curata chiar acum acest folder FiveM."));
    EXPECT_TRUE(btn->enabled());
    EXPECT_EQ(btn->text(), "CURATA CACHE-UL");
    EXPECT_TRUE(fs::exists(dir / "cache" / "a"));

    other.reset();
    QTest::mousePress(btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !busy(); }, 10000));
    EXPECT_FALSE(fs::exists(dir / "cache"));
    EXPECT_EQ(btn->text(), "CURATA DIN NOU");
}

TEST_F(App, TheChooserStartsAtLocalAppDataOrTheRoot) {
    ScopedEnv local("LOCALAPPDATA", "/somewhere");
    start(std::nullopt);
    app->_browse();
    EXPECT_EQ(chooser_start, "/somewhere");
    ScopedEnv empty("LOCALAPPDATA", "");
    app->_browse();
    EXPECT_EQ(chooser_start, "/");
}

TEST_F(App, ARunFromPressToDone) {
    fs::create_directory(dir / "cache");
    start(dir.path().string());
    root->show_error_bar();
    QTest::mousePress(btn, Qt::LeftButton);
    EXPECT_TRUE(busy());
    EXPECT_FALSE(error_bar_shown());
    EXPECT_FALSE(btn->enabled());
    EXPECT_EQ(btn->text(), "SE CURATA...");
    EXPECT_DOUBLE_EQ(progress->value(), 0.02);

    // While it runs: no second worker, no chooser, no closing.
    app->_start();
    app->_browse();
    EXPECT_EQ(chooser_opened, 0);
    QTest::keyClick(root, Qt::Key_Escape);
    EXPECT_FALSE(closed());
    EXPECT_EQ(status->text(), "Asteapta, curatarea e in curs...");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::WARN));
    root->close();
    EXPECT_FALSE(closed());

    finish_run();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(btn->enabled());
    EXPECT_EQ(btn->text(), "CURATA DIN NOU");
    EXPECT_TRUE(error_bar_shown());
    EXPECT_TRUE(unstamped(log_lines()).contains("gata"));

    // After a run an accepted choice keeps the caption.
    answer = QString::fromStdString(dir.path().string());
    browse();
    EXPECT_EQ(btn->text(), "CURATA DIN NOU");

    QTest::keyClick(log, Qt::Key_Escape);
    EXPECT_TRUE(closed());
}

// Under a limit on the user's processes the run gets no thread: it is
// refused in the log, and the window goes on as before.
TEST_F(App, ARunThatGetsNoThreadIsRefusedAndTheWindowGoesOn) {
    fs::create_directory(dir / "cache");
    start(dir.path().string());
    no_thread = true;
    const int lines = int(log_lines().size());
    QTest::mousePress(btn, Qt::LeftButton);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(busy());
    EXPECT_EQ(unstamped(log_lines().mid(lines)),
              (QStringList{"Nu pot porni curatarea: sistemul nu mai permite programului un fir de executie nou.",
                           "Inchide cateva programe si apasa din nou."}));
    EXPECT_EQ(status->text(), "Curatarea nu a pornit — vezi jurnalul.");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::ERR));
    EXPECT_TRUE(error_bar_shown());
    EXPECT_TRUE(btn->enabled());
    // Nothing was cleaned: the caption it had.
    EXPECT_EQ(btn->text(), "CURATA CACHE-UL");
    EXPECT_DOUBLE_EQ(progress->value(), 0.0);
    EXPECT_TRUE(fs::exists(dir / "cache"));

    // Once a thread can be had again, the button starts the run.
    no_thread = false;
    QTest::mousePress(btn, Qt::LeftButton);
    EXPECT_TRUE(busy());
    finish_run();
    EXPECT_EQ(runs, 1);

    // Refused after a run, the button keeps that run's caption; and a refused
    // run leaves nothing to wait for: Escape closes the window.
    no_thread = true;
    QTest::mousePress(btn, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(btn->text(), "CURATA DIN NOU");
    QTest::keyClick(root, Qt::Key_Escape);
    EXPECT_TRUE(closed());
}

const QString GIVEN_UP = "Curatarea nu mai avanseaza (un folder nu raspunde); am renuntat la ea si inchid programul.";

// A run held for good by a file system that stopped answering refuses a close
// for as long as a working run may go without a sign, then lets it through:
// the log says that the run was given up, and the window closes. Nothing
// waits for the run's thread, which comes back, if ever, after the window
// has gone and touches nothing of it (the sanitizers' build would say so).
TEST_F(App, ARunThatShowsNoProgressIsGivenUpOnClosing) {
    fs::create_directory(dir / "cache");
    start(dir.path().string());
    run_hangs = true;
    QTest::mousePress(btn, Qt::LeftButton);
    ASSERT_TRUE(held(stuck_run));
    time_now += RUN_STALL_LIMIT;
    QTest::keyClick(root, Qt::Key_Escape);
    EXPECT_FALSE(closed());
    EXPECT_EQ(status->text(), "Asteapta, curatarea e in curs...");
    time_now += 1ms;
    root->close();
    EXPECT_TRUE(closed());
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(unstamped(log_lines()).back(), GIVEN_UP);
    EXPECT_TRUE(app->background_running());
    const auto background = AppProbe::background(*app);
    app.reset();
    delete root;
    root = nullptr;
    EXPECT_FALSE(stuck_run.returned());
    EXPECT_EQ(AppProbe::running(background), 1);
    stuck_run.open();
    while (AppProbe::running(background) > 0) std::this_thread::sleep_for(1ms);
}

// A run that goes on showing signs of progress keeps a close refused however
// long it takes: its records, or the work of its walks alone (a large cache
// deleted from a slow disk posts nothing for long).
TEST_F(App, ARunThatShowsProgressKeepsTheCloseRefused) {
    TempDir tree;
    write_file(tree / "cache" / "a", 1);
    const struct {
        const char* sign;
        std::function<void()> show;
    } signs[] = {
        {"records", [this] { post(msg::Log{"..."}); }},
        {"walks", [&tree] { folder_size(tree / "cache"); }},
    };
    start(dir.path().string());
    for (const auto& s : signs) {
        SCOPED_TRACE(s.sign);
        {
            std::lock_guard lock(gate_mutex);
            released = false;
        }
        QTest::mousePress(btn, Qt::LeftButton);
        ASSERT_TRUE(busy());
        // Three times three quarters of the limit: longer than it, with a sign in each.
        for (int i = 0; i < 3; ++i) {
            time_now += RUN_STALL_LIMIT * 3 / 4;
            s.show();
            app->_poll_queue();
            QTest::keyClick(root, Qt::Key_Escape);
            EXPECT_FALSE(closed());
        }
        EXPECT_FALSE(unstamped(log_lines()).contains(GIVEN_UP));
        finish_run();
    }
    EXPECT_EQ(runs, 2);
}

TEST_F(App, OnePollAppliesABurstInOrder) {
    start(dir.path().string());
    hold_thread = true;
    QTest::mousePress(btn, Qt::LeftButton);
    ASSERT_TRUE(busy());
    const int lines = int(log_lines().size());
    post(msg::Prog{1.0});
    post(msg::Log{"", LogTag::muted});
    post(msg::Log{"Spatiu eliberat: 0 B", LogTag::ok});
    post(msg::Prog{7});
    post(msg::Status{"Gata! Ai eliberat 0 B.", LogTag::ok});
    post(msg::Error{});
    post(msg::Error{});
    post(msg::Done{});
    app->_poll_queue();
    EXPECT_EQ(unstamped(log_lines().mid(lines)), (QStringList{"", "Spatiu eliberat: 0 B"}));
    EXPECT_EQ(log_lines()[lines], "");
    EXPECT_DOUBLE_EQ(progress->value(), 1.0);
    EXPECT_EQ(status->text(), "Gata! Ai eliberat 0 B.");
    EXPECT_EQ(status_colour(), ui::qcolour(Colour::OK));
    EXPECT_TRUE(error_bar_shown());
    EXPECT_FALSE(busy());
    EXPECT_EQ(btn->text(), "CURATA DIN NOU");
    // The log view holds exactly the logged lines.
    EXPECT_EQ(log->toPlainText(), log_lines().join('\n') + "\n");
}

TEST_F(App, TheReport) {
    start(std::nullopt);
    app->_log("", LogTag::muted);
    app->_log("ultima", LogTag::err);
    const QStringList lines = app->report().split('\n');
    EXPECT_EQ(lines[0], "=== TARVEX RPG CACHE CLEANER v" + version + " ===");
    EXPECT_TRUE(lines[1].contains(QRegularExpression(R"(^Data: \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$)")))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "Sistem: " + system.os + " (" + system.machine + ")");
    EXPECT_EQ(lines[3], "Build: sursa");
    EXPECT_EQ(lines[4], "Cale FiveM: necunoscuta");
    EXPECT_EQ(lines[5], QString(46, '-'));
    EXPECT_EQ(lines.mid(6), log_lines());
    EXPECT_FALSE(app->report().endsWith('\n'));
}

TEST_F(App, CopyingTheLog) {
    start(dir.path().string());
    app->_copy_log();
    EXPECT_EQ(copy_btn->text(), "Copiat! ✓");
    EXPECT_EQ(QApplication::clipboard()->text().section('\n', 2), app->report().section('\n', 2));
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("=== TARVEX RPG"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return copy_btn->text() == "Copiaza jurnalul"; }, 4000));
}

TEST_F(App, LinksOpenTheSameDiscordAddress) {
    start(std::nullopt);
    QTest::mousePress(find("discord_btn"), Qt::LeftButton);
    QTest::mousePress(find("errbar_btn"), Qt::LeftButton);
    QTest::mousePress(find("website_btn"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], opened[1]);
    EXPECT_EQ(opened[0], "https://discord.gg/tarvexrpg");
    EXPECT_EQ(opened[2], "https://tarvex-rpg.ro");
    EXPECT_EQ(find<ui::NeonButton>("website_btn")->text(), "tarvex-rpg.ro");
}

// Presses the key on whatever has the keyboard focus, as a keyboard does.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// A whole run with the keyboard alone: Enter starts it from the start-up
// focus, "Schimba" refuses while it runs, a folder is chosen, the report is
// copied, the links open, and Escape closes.
TEST_F(App, AWholeRunWithTheKeyboardAlone) {
    fs::create_directory(dir / "cache");
    start(dir.path().string());
    ASSERT_EQ(QApplication::focusWidget(), btn);
    EXPECT_FALSE(btn->focus_ring_shown());  // as a mouse user sees it
    press(Qt::Key_Return);
    ASSERT_TRUE(busy());
    // Disabled, the button keeps the focus; Space does nothing.
    EXPECT_EQ(QApplication::focusWidget(), btn);
    press(Qt::Key_Space);
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), change_btn);
    EXPECT_TRUE(change_btn->focus_ring_shown());
    press(Qt::Key_Space);
    EXPECT_EQ(chooser_opened, 0);
    press(Qt::Key_Escape);
    EXPECT_FALSE(closed());
    EXPECT_EQ(status->text(), "Asteapta, curatarea e in curs...");
    finish_run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(btn->text(), "CURATA DIN NOU");

    // A folder chosen with Enter on "Schimba"; the focus comes back to it.
    fs::create_directories(dir / "other" / "cache");
    answer = QString::fromStdString((dir / "other").string());
    press(Qt::Key_Return);
    EXPECT_EQ(chooser_opened, 1);
    EXPECT_EQ(data_path(), dir / "other");
    wait_for_preview();
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), btn);
    press(Qt::Key_Space);
    finish_run();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(run_path, dir / "other");

    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), copy_btn);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(copy_btn->text(), "Copiat! ✓");
    EXPECT_EQ(QApplication::clipboard()->text().section('\n', 2), app->report().section('\n', 2));

    // The error bar shows after these runs: its link comes next, then the footer's.
    for (const char* next : {"errbar_btn", "website_btn", "discord_btn"}) {
        press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), find(next)) << next;
        press(Qt::Key_Space);
    }
    EXPECT_EQ(opened, (std::vector<QString>{"https://discord.gg/tarvexrpg", "https://tarvex-rpg.ro",
                                            "https://discord.gg/tarvexrpg"}));
    press(Qt::Key_Escape);
    EXPECT_TRUE(closed());
}

// Without a data folder the action button is disabled: the start-up focus is
// on "Schimba", and Tab passes over the action button until a folder is chosen.
TEST_F(App, WithoutADataFolderTheFocusStartsOnTheChooser) {
    ScopedEnv local("LOCALAPPDATA", "");
    start(std::nullopt);
    ASSERT_EQ(QApplication::focusWidget(), change_btn);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), copy_btn);
    press(Qt::Key_Backtab);
    fs::create_directory(dir / "cache");
    answer = QString::fromStdString(dir.path().string());
    press(Qt::Key_Return);
    ASSERT_TRUE(data_path());
    wait_for_preview();
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), btn);
}

// Qt sets the C library's locale from the desktop's on Unix. Under a Romanian
// desktop's, whose decimal point is a comma, the program writes every number
// as it does everywhere else: its sizes, its times, the report's date. The
// app_romanian_desktop test runs this with the environment such a desktop
// gives (tests/CMakeLists.txt).
class RomanianDesktop : public App {};

TEST_F(RomanianDesktop, NumbersAreWrittenAsEverywhereElse) {
    const char* asked = std::getenv("LC_ALL");
    if (!asked || std::string_view(asked) != "ro_RO.UTF-8") GTEST_SKIP() << "run by app_romanian_desktop";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "no Romanian locale here: scripts/deps.sh test makes it";
    ScopedEnv appdata("APPDATA", dir.path().c_str());
    write_file(dir / "cache" / "a", 154112);
    write_file(dir / "server-cache" / "b", 1536);
    real_run = true;
    // FiveM seen nowhere, whatever runs on the machine: the run deletes.
    run_actions.running_processes = [] { return std::vector<std::string>{}; };
    start(dir.path().string());
    EXPECT_EQ(unstamped(log_lines()).mid(4),
              (QStringList{"  • cache              150.5 KB", "  • server-cache       1.5 KB",
                           "  • server-cache-priv  lipseste (ok)"}));
    EXPECT_EQ(status->text(), "Se pot elibera aproximativ 152.0 KB.");
    QTest::mousePress(btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !busy(); }, 10000));
    const QStringList logged = unstamped(log_lines());
    for (const QString line : {"✓ cache — sters (150.5 KB eliberati)", "✓ server-cache — sters (1.5 KB eliberati)",
                               "Spatiu eliberat: 152.0 KB"})
        EXPECT_TRUE(logged.contains(line)) << line.toStdString();
    EXPECT_EQ(status->text(), "Gata! Ai eliberat 152.0 KB.");
    const QStringList report = app->report().split('\n');
    EXPECT_EQ(report[0], "=== TARVEX RPG CACHE CLEANER v" + version + " ===");
    EXPECT_TRUE(
        report[1].contains(QRegularExpression("^Data: [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$")))
        << report[1].toStdString();
    for (const QString& line : log_lines())
        EXPECT_TRUE(line.isEmpty() || line.contains(QRegularExpression("^\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] ")))
            << line.toStdString();
}

}  // namespace
}  // namespace tarvex
