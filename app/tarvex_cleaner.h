#pragma once
// The application object: owns the window and the program's state, runs the
// start-up sequence, and carries out what the buttons ask for.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "cleaning_run.h"
#include "discovery.h"
#include "fs_ops.h"
#include "settings.h"
#include "main_window.h"
#include "worker_channel.h"

namespace tarvex {

// How long a cleaning run may go without a sign of progress (a record
// posted, work of a walk) before a close gives it up. A run at work shows one
// far more often: its longest step without a record, stopping FiveM, takes
// STOP_GRACE and a second more on Linux and a few seconds under Wine, where
// tasklist and taskkill start slowly, and a walk raises its count at every
// entry. Longer would keep a player who wants the window gone pressing in vain.
inline constexpr std::chrono::seconds RUN_STALL_LIMIT{10};

// What the application asks of the world beyond its window; tests replace parts of it.
struct AppServices {
    // The modal folder chooser: (parent, title, start folder) -> chosen folder, empty when cancelled.
    std::function<QString(QWidget*, const QString&, const QString&)> choose_folder;
    std::function<void(const QString&)> open_url;
    // Discovery, off the GUI thread.
    std::function<std::optional<DataFolder>()> find_data = [] { return find_fivem_data(); };
    std::function<void(std::string_view)> save = save_path;
    // The cleaning run on the worker thread, given the data folder and the posting end of the channel.
    using Run = std::function<void(const KnownFolder&, const Post&)>;
    Run run = [](const KnownFolder& data, const Post& post) { cleaning_run(data, post); };
    // Starts a background thread running the task, which nothing waits for; throws when the system refuses one.
    // The cleaning run, discovery and the size preview each run on one.
    std::function<void(std::function<void()>)> start_thread = [](std::function<void()> task) {
        std::thread(std::move(task)).detach();
    };
    // Measures a cache folder for the size preview, off the GUI thread; gives up once `stop` is requested.
    std::function<std::uint64_t(const std::filesystem::path&, std::stop_token)> measure =
        [](const auto& path, std::stop_token stop) { return folder_size(path, 0, std::move(stop)); };
    // The screen's dots per inch, when it can be measured.
    std::function<std::optional<double>(QWidget*)> measure_dpi;
    // The clock by which a run's progress is judged (RUN_STALL_LIMIT).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    static AppServices system();
};

// A path as the player sees it. On Windows a QString holds every name; on
// POSIX systems bytes that are not UTF-8 show as U+FFFD.
QString shown_path(const std::filesystem::path& path);

// The folder chooser's answer as a path, in the system's own file-name encoding.
std::filesystem::path chosen_path(const QString& folder);

// The two values the start-up line and the report show about the system.
struct SystemDescription {
    QString os;       // the operating system with its release and version
    QString machine;  // the processor architecture, as the system names it
};
SystemDescription describe_system();

// The size preview's records, from its thread: each cache folder's line as it
// is measured, then the result. Each carries the number of the preview that
// measured it, so that the lines of one that was given up come to nothing.
struct PreviewLine {
    std::uint64_t preview;
    QString line;
};
struct PreviewResult {
    std::uint64_t preview;
    int found;
    std::uint64_t total;
};
using PreviewRecord = std::variant<PreviewLine, PreviewResult>;

// What discovery found: the folder with its identity, both read on its
// thread, and how it was found.
struct FoundFolder {
    KnownFolder folder;
    std::string method;
};

class TarvexCleaner : public QObject {
    Q_OBJECT
public:
    // Builds the window and shows it, then writes the start-up messages. The
    // window waits for discovery a moment at most (DISCOVERY_WAIT); when it
    // takes longer, the window shows that it is looking, and the folder's
    // lines follow once it is known.
    TarvexCleaner(ui::MainWindow* root, AppServices services = AppServices::system());
    ~TarvexCleaner() override;

    void _browse();
    void _start();
    void _on_close();
    void _poll_queue();
    void _log(const QString& text, LogTag tag = LogTag::info);
    void _copy_log();

    // Sends Escape, anywhere in the window, to the close guard as well.
    void route_closing();

    // The diagnostic report as it would be copied now.
    QString report() const;

    // Whether a thread of discovery, of the size preview or of a cleaning run
    // is still out. A file system that stopped answering can hold one in the
    // kernel for good: the program then ends without it (main).
    bool background_running() const { return background_->running.load() > 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tests read the state through this; they define it.
    friend struct AppProbe;

    // The cleaning run, on the worker thread: `run` on the folder, each of its
    // records through `_post`. Static, and given its own copy of all it needs:
    // once "done" is applied, or once the run is given up, the window may
    // close and this object go, while the thread, which nothing waits for, is
    // still on its way out of the run.
    static void _worker(const AppServices::Run& run, const KnownFolder& data, std::shared_ptr<WorkerChannel> queue);
    static void _post(WorkerChannel& queue, WorkerMessage message) { queue.put(std::move(message)); }

    // What the threads of discovery, of the size preview and of a cleaning run
    // share with the window (the run's records go through `queue`). Each
    // thread holds it too, so it outlives the window: a thread that a file
    // system keeps waiting in the kernel comes back, if ever, to this and to
    // nothing else.
    struct Background {
        Channel<PreviewRecord> preview;
        std::atomic<int> running{0};  // threads started and not yet returned
    };

    void _boot_messages();
    // Starts measuring the cache folders; their lines and the status line follow as each is measured.
    void _preview_sizes();

    void apply(const WorkerMessage& message);
    void apply(const PreviewRecord& record);
    // Runs `task` on a background thread, counted in `running`; throws when the system refuses one.
    void start_background(std::function<void()> task);
    void start_discovery();
    void take_found(std::optional<FoundFolder> found);
    // The start-up lines that say what discovery found, and the preview or the call for a choice.
    void found_messages();
    void discovery_answered();
    void start_measuring();
    void preview_measured(const QString& line);
    void preview_done(int found, std::uint64_t total);
    // Notes a sign of the run's progress: a record applied, or work of a walk
    // since the count was last read.
    void note_progress(bool record_applied);

    ui::MainWindow* root;
    AppServices services_;
    std::shared_ptr<WorkerChannel> queue = std::make_shared<WorkerChannel>();
    std::shared_ptr<Background> background_ = std::make_shared<Background>();
    bool busy = false;
    // When the run in progress last showed a sign of progress, and the walks'
    // count (walk_activity) as it was last read.
    std::chrono::steady_clock::time_point progress_at_;
    std::uint64_t walk_activity_seen_ = 0;
    // Discovery has not answered yet; its answer, once it comes. A folder
    // chosen meanwhile gives it up, and its answer then comes to nothing.
    bool discovering_ = false;
    std::future<std::optional<FoundFolder>> discovery_;
    // The size preview is measuring: the action button waits for its result.
    bool measuring_ = false;
    // The preview whose records count, and how to stop it. A preview of a
    // folder that another choice replaced is asked to stop, and whatever it
    // still posts is dropped.
    std::uint64_t preview_number_ = 0;
    std::stop_source preview_stop_{std::nostopstate};
    QStringList log_lines;
    // The data folder as it was found or chosen: the engine's own path object,
    // from discovery to deletion (turned into text only to be shown), with its
    // identity and how many of its last levels were no links then. A run
    // cleans that folder or none.
    std::optional<KnownFolder> data_path;
    std::optional<QString> detect_method;
    SystemDescription system_;
    bool closed_ = false;
    bool first_frame_shown_ = false;
    bool measure_after_first_frame_ = false;
};

}  // namespace tarvex
