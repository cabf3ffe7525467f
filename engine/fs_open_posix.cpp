// Opening the entries of a walk as themselves, and the repair of a step the
// system refused; the folder a walk starts in.

#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>

#include "fs_walk_posix.h"
#include "os.h"
#include "text.h"

namespace tarvex {
namespace fs_walk {

std::error_code last_error() { return {errno, std::system_category()}; }

bool identify(int dir_fd, const char* name, int flags, Identity& out) {
    flags |= AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    struct statx sx;
    if (::statx(dir_fd, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &sx) == 0) {
        const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        out = {{dev, sx.stx_ino}, {dev, sx.stx_mnt_id, (sx.stx_mask & STATX_MNT_ID) != 0}, sx.stx_uid, sx.stx_mode};
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st;
    if (::fstatat(dir_fd, name, &st, flags) != 0) return false;
    out = {{st.st_dev, st.st_ino}, {st.st_dev, 0, false}, st.st_uid, st.st_mode};
    return true;
}

bool is_dir_id(int fd, const DirId& id) {
    Identity now;
    return identify(fd, "", AT_EMPTY_PATH, now) && now.dir == id;
}

int enter(int dir_fd, const char* name, const MountId& home, Fd& fd, DirId& id) {
    Fd opened(::openat(dir_fd, name, DIR_FLAGS));
    if (!opened) return errno;
    Identity found;
    if (!identify(opened.get(), "", AT_EMPTY_PATH, found)) return errno;
    if (!same_mount(found.mount, home)) return EXDEV;
    fd = std::move(opened);
    id = found.dir;
    return 0;
}

Kind plain_kind(int dir_fd, const char* name, unsigned char d_type) {
    if (d_type == DT_DIR) return Kind::dir;
    if (d_type != DT_UNKNOWN) return Kind::other;
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return Kind::dir;
    return Kind::other;
}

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

bool is_link_at(int dir_fd, const char* name) {
    struct stat st;
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool exists_at(int dir_fd, const char* name) {
    struct stat st;
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

unsigned walk_threads(unsigned requested) {
    const unsigned threads = default_threads(requested);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return threads;
    const rlim_t half = limit.rlim_cur / 2;
    const rlim_t fit = half > POOL_LIMIT ? (half - POOL_LIMIT) / FDS_PER_THREAD : 0;
    return unsigned(std::clamp<rlim_t>(fit, 1, threads));
}

namespace {

// Adds the owner permission `bits` to a folder that lacks them, if it is a
// real folder of the user's own. Returns 0 (also when there is nothing this
// may or need do) or the errno of the change.
int grant(const Identity& folder, int dir_fd, const char* name, mode_t bits) {
    if (!S_ISDIR(folder.mode) || folder.uid != ::geteuid() || (folder.mode & bits) == bits) return 0;
    const mode_t mode = (folder.mode & 07777) | bits;
    const int result = *name ? ::fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW) : ::fchmod(dir_fd, mode);
    return result == 0 ? 0 : errno;
}

}  // namespace

int force_remove_at(FsOp op, int dir_fd, const char* name, const MountId& home, Fd* opened, DirId* opened_id,
                    Holder holder) {
    // Each step needs write and search permission on the folder holding the entry.
    Identity folder;
    int error = 0;
    if (holder == Holder::in_tree && identify(dir_fd, "", AT_EMPTY_PATH, folder) && same_mount(folder.mount, home))
        error = grant(folder, dir_fd, "", S_IWUSR | S_IXUSR);
    if (error != 0) return error;
    switch (op) {
        case FsOp::remove_file:
        case FsOp::remove_dir:
            return ::unlinkat(dir_fd, name, op == FsOp::remove_dir ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
        case FsOp::list_dir: {
            if (identify(dir_fd, name, 0, folder) && same_mount(folder.mount, home))
                error = grant(folder, dir_fd, name, S_IRWXU);
            if (error != 0) return error;
            Fd fd;
            DirId id;
            error = enter(dir_fd, name, home, fd, id);
            if (error == 0 && opened) *opened = std::move(fd);
            if (error == 0 && opened_id) *opened_id = id;
            return error;
        }
    }
    return EINVAL;
}

}  // namespace fs_walk

using namespace fs_walk;

void OpenFolder::LetGo::operator()(Held* held) const { delete held; }

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
    auto held = std::make_unique<Held>();
    held->fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held->fd) return std::nullopt;
    return OpenFolder(path, held.release());
}

std::optional<FolderId> OpenFolder::id() const {
    struct stat st {};
    if (::fstat(held_->fd.get(), &st) != 0) return std::nullopt;
    return FolderId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

EntryAt entry_at(const OpenFolder& folder, std::string_view name) {
    const std::string entry(name);
    struct stat st;
    if (::fstatat(folder.held().fd.get(), entry.c_str(), &st, 0) == 0)
        return S_ISDIR(st.st_mode) ? EntryAt::directory : EntryAt::other;
    return exists_at(folder.held().fd.get(), entry.c_str()) ? EntryAt::other : EntryAt::nothing;
}

void _force_remove(FsOp op, const std::filesystem::path& path) {
    const std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : path;
    Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Identity folder;
    if (!dir || !identify(dir.get(), "", AT_EMPTY_PATH, folder)) throw std::system_error(last_error(), path_text(path));
    Fd opened;
    const int error = force_remove_at(op, dir.get(), path.filename().c_str(), folder.mount, &opened);
    if (error != 0) throw std::system_error({error, std::system_category()}, path_text(path));
}

}  // namespace tarvex
