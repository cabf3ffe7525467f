// Measuring and removing trees on POSIX systems.
//
// Directories are opened relative to their parent with O_NOFOLLOW, so a
// symbolic link is never entered, and read in 64 KiB batches. Files are sized
// with one fstatat each and removed with unlinkat, relative to their
// directory; no path is built for an entry unless an error has to name it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "fs_ops.h"
#include "text.h"
#include "work_pool.h"

namespace tarvex {
namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t BATCH_BYTES = 64 * 1024;
constexpr mode_t OWNER_WRITE = S_IWUSR;  // octal 200
// Directories waiting in the shared stack for a free thread; more are walked
// by the thread that found them.
constexpr std::size_t POOL_LIMIT = 32;

std::error_code last_error() { return {errno, std::system_category()}; }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class Kind { dir, dir_link, other };

// Kind of an entry without following a link; a link is `other` here.
Kind plain_kind(int dir_fd, const char* name, unsigned char d_type) {
    if (d_type == DT_DIR) return Kind::dir;
    if (d_type != DT_UNKNOWN) return Kind::other;
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return Kind::dir;
    return Kind::other;
}

// Kind of an entry where a link to a directory counts as `dir_link`.
Kind link_kind(int dir_fd, const char* name, unsigned char d_type) {
    if (d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
        if (S_ISDIR(st.st_mode)) return Kind::dir;
        if (!S_ISLNK(st.st_mode)) return Kind::other;
        d_type = DT_LNK;
    }
    if (d_type == DT_DIR) return Kind::dir;
    if (d_type != DT_LNK) return Kind::other;
    struct stat target;
    return ::fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode) ? Kind::dir_link : Kind::other;
}

// Calls `each(name, d_type)` for every entry of the directory but "." and "..".
// Returns 0, or the errno of a read that failed part-way.
template <class Each>
int for_each_entry(int dir_fd, char* batch, Each&& each) {
    for (;;) {
        const ssize_t n = ::getdents64(dir_fd, batch, BATCH_BYTES);
        if (n == 0) return 0;
        if (n < 0) return errno;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(batch + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (!each(name, entry->d_type)) return 0;
        }
    }
}

// One 64 KiB read buffer per thread, reused for every directory it reads.
char* thread_batch() {
    thread_local std::unique_ptr<char[]> batch(new char[BATCH_BYTES]);
    return batch.get();
}

bool is_link(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ---- folder_size --------------------------------------------------------------

struct SizeWalk {
    WorkPool<Fd> pool{POOL_LIMIT};
    std::atomic<std::uint64_t> total{0};

    void walk(Fd& dir) {
        std::uint64_t sum = 0;
        std::vector<std::string> subdirs;
        for_each_entry(dir.get(), thread_batch(), [&](const char* name, unsigned char d_type) {
            struct stat st;
            if (d_type == DT_DIR) {
                subdirs.emplace_back(name);
            } else if (d_type == DT_LNK) {
                // A link counts its target's size, unless the target is a directory.
                if (::fstatat(dir.get(), name, &st, 0) == 0 && !S_ISDIR(st.st_mode)) sum += st.st_size;
            } else if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(st.st_mode))
                    subdirs.emplace_back(name);
                else if (!S_ISLNK(st.st_mode) || (::fstatat(dir.get(), name, &st, 0) == 0 && !S_ISDIR(st.st_mode)))
                    sum += st.st_size;
            }
            return true;
        });
        total += sum;
        for (const std::string& name : subdirs) {
            Fd child(::openat(dir.get(), name.c_str(), DIR_FLAGS));
            if (child && !pool.offer(child)) walk(child);
        }
        dir.reset();
    }
};

// ---- delete_tree, phase 1: the recursive delete --------------------------------

// Repeats a failed step, relative to the directory `dir_fd`. Returns the
// directory opened for list_dir, -1 with errno set on failure.
int repeat(FsOp op, int dir_fd, const char* name) {
    switch (op) {
        case FsOp::list_dir: return ::openat(dir_fd, name, DIR_FLAGS);
        case FsOp::remove_file: return ::unlinkat(dir_fd, name, 0);
        case FsOp::remove_dir: return ::unlinkat(dir_fd, name, AT_REMOVEDIR);
    }
    return -1;
}

// The error handler of the recursive delete, relative to a directory. A link
// is never given permissions: the repair fails for it instead of reaching
// through to the link's target.
int force_remove_at(FsOp op, int dir_fd, const char* name) {
    if (::fchmodat(dir_fd, name, OWNER_WRITE, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::system_error(last_error(), name);
    const int result = repeat(op, dir_fd, name);
    if (result < 0) throw std::system_error(last_error(), name);
    return result;
}

// A directory being emptied. It is removed, through its parent, once its own
// listing and every subdirectory below it are done.
struct DelNode {
    std::shared_ptr<DelNode> parent;
    std::string name;  // in the parent; for the top directory its whole path
    Fd fd;
    std::atomic<int> pending{1};
};
using DelNodePtr = std::shared_ptr<DelNode>;

struct DeleteWalk {
    WorkPool<DelNodePtr> pool{POOL_LIMIT};
    std::atomic<bool> stopped{false};

    int parent_fd(const DelNode& node) const { return node.parent ? node.parent->fd.get() : AT_FDCWD; }

    // Runs a failed step through the error handler; false (and the walk
    // stops) when the handler fails.
    bool recover(FsOp op, int dir_fd, const char* name, int* opened = nullptr) {
        try {
            const int result = force_remove_at(op, dir_fd, name);
            if (opened) *opened = result;
            return true;
        } catch (const std::system_error&) {
            stopped = true;
            pool.stop();
            return false;
        }
    }

    // Removes the directories whose last piece of work this was, deepest first.
    void finish(DelNode* node) {
        while (node && --node->pending == 0) {
            node->fd.reset();
            const int dir_fd = parent_fd(*node);
            if (::unlinkat(dir_fd, node->name.c_str(), AT_REMOVEDIR) != 0 &&
                !recover(FsOp::remove_dir, dir_fd, node->name.c_str()))
                return;
            node = node->parent.get();
        }
    }

    void walk(DelNodePtr& node) {
        if (stopped) return;
        const int dir_fd = node->fd.get();
        std::vector<std::string> subdirs;
        const int read_error = for_each_entry(dir_fd, thread_batch(), [&](const char* name, unsigned char d_type) {
            if (plain_kind(dir_fd, name, d_type) == Kind::dir)
                subdirs.emplace_back(name);
            else if (::unlinkat(dir_fd, name, 0) != 0 && !recover(FsOp::remove_file, dir_fd, name))
                return false;
            return true;
        });
        if (stopped) return;
        if (read_error != 0) {
            // A listing that broke off cannot be repeated from where it stopped.
            stopped = true;
            pool.stop();
            return;
        }
        for (const std::string& name : subdirs) {
            int child_fd = ::openat(dir_fd, name.c_str(), DIR_FLAGS);
            if (child_fd < 0 && !recover(FsOp::list_dir, dir_fd, name.c_str(), &child_fd)) return;
            auto child = std::make_shared<DelNode>();
            child->parent = node;
            child->name = name;
            child->fd.reset(child_fd);
            ++node->pending;
            if (!pool.offer(child)) walk(child);
            if (stopped) return;
        }
        finish(node.get());
    }
};

// Phase 1; true when the whole tree is gone.
bool recursive_delete(const std::filesystem::path& path, unsigned threads) {
    auto top = std::make_shared<DelNode>();
    top->name = path.native();
    int fd = ::open(path.c_str(), DIR_FLAGS);
    DeleteWalk walk;
    if (fd < 0 && !walk.recover(FsOp::list_dir, AT_FDCWD, path.c_str(), &fd)) return false;
    top->fd.reset(fd);
    walk.pool.run(std::move(top), threads, [&](DelNodePtr& node) { walk.walk(node); });
    return !walk.stopped;
}

// ---- delete_tree, phase 2: file by file ---------------------------------------

struct Fallback {
    std::vector<std::string> errors;

    void record(const std::string& path, int error) {
        if (errors.size() < MAX_DELETE_ERRORS)
            errors.push_back(path + " -> " + system_message({error, std::system_category()}));
    }

    // Walks bottom-up: a directory is listed when reached, and its files are
    // removed after everything below it has been processed.
    void process(int dir_fd, std::string& path) {
        struct Entry {
            std::string name;
            Kind kind;
        };
        std::vector<Entry> entries;
        for_each_entry(dir_fd, thread_batch(), [&](const char* name, unsigned char d_type) {
            entries.push_back({name, link_kind(dir_fd, name, d_type)});
            return true;
        });
        const std::size_t length = path.size();
        const bool slash = length > 0 && path.back() == '/';
        for (const Entry& e : entries) {
            if (e.kind != Kind::dir) continue;
            Fd child(::openat(dir_fd, e.name.c_str(), DIR_FLAGS));
            if (!child) continue;
            path.append(slash ? "" : "/").append(e.name);
            process(child.get(), path);
            path.resize(length);
        }
        for (const Entry& e : entries) {
            if (e.kind != Kind::other) continue;
            ::fchmodat(dir_fd, e.name.c_str(), OWNER_WRITE, AT_SYMLINK_NOFOLLOW);
            if (::unlinkat(dir_fd, e.name.c_str(), 0) != 0) {
                const int error = errno;
                record(path + (slash ? "" : "/") + e.name, error);
            }
        }
        // Emptied subdirectories go; one that is not empty stays without an error of its own.
        for (const Entry& e : entries) {
            if (e.kind == Kind::dir) ::unlinkat(dir_fd, e.name.c_str(), AT_REMOVEDIR);
            if (e.kind == Kind::dir_link) ::unlinkat(dir_fd, e.name.c_str(), 0);
        }
    }
};

bool exists_at(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

std::uint64_t folder_size(const std::filesystem::path& path, unsigned threads) {
    // O_NOFOLLOW: a path that is itself a link measures 0.
    Fd top(::open(path.c_str(), DIR_FLAGS));
    if (!top) return 0;
    SizeWalk walk;
    walk.pool.run(std::move(top), default_threads(threads), [&](Fd& dir) { walk.walk(dir); });
    return walk.total;
}

void _force_remove(FsOp op, const std::filesystem::path& path) {
    const int result = force_remove_at(op, AT_FDCWD, path.c_str());
    if (op == FsOp::list_dir) ::close(result);
}

DeleteResult delete_tree(const std::filesystem::path& path, unsigned threads) {
    if (is_link(path)) {
        // A cache folder that is a link: the link goes, its target stays.
        if (::unlink(path.c_str()) == 0) return {true, {}};
        return {!exists_at(path), {error_text(path, last_error())}};
    }
    if (recursive_delete(path, default_threads(threads))) return {true, {}};

    Fallback fallback;
    std::string text = path_text(path);
    if (Fd top(::open(path.c_str(), DIR_FLAGS)); top) fallback.process(top.get(), text);
    if (::rmdir(path.c_str()) != 0 && fallback.errors.empty())
        fallback.errors.push_back(error_text(path, last_error()));
    return {!exists_at(path), std::move(fallback.errors)};
}

}  // namespace tarvex
