// Measuring a tree on POSIX systems (see fs_walk_posix.h).

#include <stop_token>

#include "fs_walk_posix.h"

namespace tarvex::linux_engine {
namespace {

using namespace fs_walk;
namespace k = kernel;

// Adds up the file sizes below one folder with a pool of threads. Each thread walks its item depth
// first on a Descent, listing a directory once and then offering each subdirectory to the pool,
// entering it itself only when the offer is refused. The threads share the pool, the total, the
// home mount and the stop token, so home and stop are set before the pool runs.
struct SizeItem {
    Fd fd;
    DirId id;
};

struct SizeWalk {
    WorkPool<SizeItem> pool{POOL_LIMIT};
    MountId home;
    SizeTotal total;
    std::stop_token stop;

    void list(DirFrame& frame) {
        // Set before reading, so a listing that fails part-way is not repeated and its files are
        // not added twice.
        frame.listed = true;
        const int dir_fd = frame.fd.get();
        std::uint64_t sum = 0;
        for_each_entry(dir_fd, thread_batch(), [&](const char* name, unsigned char d_type) {
            walk_worked();
            k::Stat st;
            if (d_type == k::dt::DIR) {
                frame.subdirs.emplace_back(name);
            } else if (d_type == k::dt::LNK) {
                // A link frees nothing when it goes, whatever it points at: it counts nothing.
            } else if (k::fstatat(dir_fd, name, &st, k::at::SYMLINK_NOFOLLOW) == 0) {
                // Reached when d_type did not say directory or link, so an entry of unknown type
                // is still sorted by its mode.
                if (k::is_dir(st.st_mode))
                    frame.subdirs.emplace_back(name);
                else if (!k::is_lnk(st.st_mode))
                    sum = add_sizes(sum, st.st_size);
            }
            return !stop.stop_requested();
        });
        total.add(sum);
    }

    void walk(SizeItem& item) {
        Descent<DirFrame> descent;
        descent.push(DirFrame(std::move(item.fd), item.id, {}));
        while (!descent.empty()) {
            if (stop.stop_requested()) {
                pool.stop();
                return;
            }
            DirFrame& frame = descent.back();
            if (!frame.listed) list(frame);
            if (frame.next < frame.subdirs.size()) {
                std::string& name = frame.subdirs[frame.next++];
                SizeItem child;
                if (open_subfolder(frame.fd.get(), name.c_str(), home, child.fd, child.id) != 0 || pool.offer(child))
                    continue;
                // The push may move the frames in memory, so `frame` and `name` must not be used
                // after it.
                descent.push(DirFrame(std::move(child.fd), child.id, std::move(name)));
                continue;
            }
            // Kept until the parent is reopened through its "..": pushing an 18th frame, for
            // instance, closes the descriptor of frames_[1].
            const DirFrame done = descent.pop();
            if (!descent.empty() && !descent.reopen_back(done.fd.get(), done.name)) {
                // Not the directory it was: what it still holds is not measured.
                descent.back().subdirs.clear();
                descent.back().next = 0;
            }
        }
    }
};

}  // namespace

std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads, std::stop_token stop) {
    // O_NOFOLLOW: an entry that is itself a link measures 0.
    const std::string entry(name);
    Fd top(k::openat(folder.fd(), entry.c_str(), dir_flags()));
    Identity id;
    if (!top || !identify(top.get(), "", k::at::EMPTY_PATH, id)) return 0;
    SizeWalk walk;
    walk.home = id.mount;
    walk.stop = std::move(stop);
    walk.pool.run(SizeItem{std::move(top), id.dir}, walk_threads(threads), [&](SizeItem& dir) { walk.walk(dir); });
    return walk.total.get();
}

}  // namespace tarvex::linux_engine
