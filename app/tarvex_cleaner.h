#pragma once
// The application object: owns the window and the program's state, runs the
// start-up sequence, and carries out what the buttons ask for.

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "cleaning_run.h"
#include "discovery.h"
#include "fs_ops.h"
#include "settings.h"
#include "main_window.h"
#include "worker_channel.h"

namespace tarvex {

// What the application asks of the world beyond its window; tests replace parts of it.
struct AppServices {
    // The modal folder chooser: (parent, title, start folder) -> chosen folder, empty when cancelled.
    std::function<QString(QWidget*, const QString&, const QString&)> choose_folder;
    std::function<void(const QString&)> open_url;
    std::function<std::optional<DataFolder>()> find_data = [] { return find_fivem_data(); };
    std::function<void(std::string_view)> save = save_path;
    // The cleaning run on the worker thread, given the data folder and the posting end of the channel.
    using Run = std::function<void(const KnownFolder&, const Post&)>;
    Run run = [](const KnownFolder& data, const Post& post) { cleaning_run(data, post); };
    // Starts a background thread running the task, which nothing waits for; throws when the system refuses one.
    std::function<void(std::function<void()>)> start_thread = [](std::function<void()> task) {
        std::thread(std::move(task)).detach();
    };
    // Measures a cache folder for the size preview, off the GUI thread; gives up once `stop` is requested.
    std::function<std::uint64_t(const std::filesystem::path&, std::stop_token)> measure =
        [](const auto& path, std::stop_token stop) { return folder_size(path, 0, std::move(stop)); };
    // The screen's dots per inch, when it can be measured.
    std::function<std::optional<double>(QWidget*)> measure_dpi;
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

class TarvexCleaner : public QObject {
    Q_OBJECT
public:
    // Builds the window and shows it, then writes the start-up messages.
    TarvexCleaner(ui::MainWindow* root, AppServices services = AppServices::system());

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tests read the state through this; they define it.
    friend struct AppProbe;

    // The cleaning run, on the worker thread: `run` on the folder, each of its
    // records through `_post`. Static, and given its own copy of all it needs:
    // once "done" is applied the window may close and this object go, while
    // the thread, which nothing waits for, is still on its way out of the run.
    static void _worker(const AppServices::Run& run, const KnownFolder& data, std::shared_ptr<WorkerChannel> queue);
    static void _post(WorkerChannel& queue, WorkerMessage message) { queue.put(std::move(message)); }

    void _boot_messages();
    // Starts measuring the cache folders; their lines and the status line follow as each is measured.
    void _preview_sizes();

    void apply(const WorkerMessage& message);
    void start_measuring();
    void preview_measured(const QString& line);
    void preview_done(int found, std::uint64_t total);

    ui::MainWindow* root;
    AppServices services_;
    std::shared_ptr<WorkerChannel> queue = std::make_shared<WorkerChannel>();
    bool busy = false;
    // The size preview is measuring: the action button and "Schimba" wait for its result.
    bool measuring = false;
    QStringList log_lines;
    // The engine's own path object, from discovery to deletion; turned into text only to be shown.
    std::optional<std::filesystem::path> data_path;
    // The data folder's identity and how many of its last levels were no links,
    // from when it was found or chosen: a run cleans that folder or none.
    std::optional<FolderId> data_id;
    std::size_t data_real_levels = 0;
    std::optional<QString> detect_method;
    SystemDescription system;
    bool closed = false;
    bool first_frame_shown_ = false;
    bool measure_after_first_frame_ = false;
    // Last, so that it goes first: the measuring thread posts into this object,
    // and is stopped and joined before anything it reaches is gone.
    std::jthread preview_;
};

}  // namespace tarvex
