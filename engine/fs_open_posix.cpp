// Opening the entries of a walk as themselves, and the repair of a step the
// system refused; the folder a walk starts in.

#include <algorithm>

#include "fs_walk_posix.h"
#include "os.h"
#include "text.h"

namespace tarvex::linux_engine {
namespace fs_walk {

namespace k = kernel;

// Fills `out` with device, inode, mount, owner and mode of the entry itself, never a link's
// target. With an empty name and EMPTY_PATH it describes `dir_fd`. On false, `out` is untouched
// and the error is still there for the caller to read.
bool identify(int dir_fd, const char* name, int flags, Identity& out) {
    flags |= k::at::SYMLINK_NOFOLLOW | k::at::NO_AUTOMOUNT;
    using namespace k::statx_mask;
    k::Statx sx;
    if (k::statx(dir_fd, name, flags, TYPE | MODE | UID | INO | MNT_ID, &sx) == 0) {
        const k::dev_t dev = k::device(sx.stx_dev_major, sx.stx_dev_minor);
        // A kernel may answer without the mount id; the flag records whether the number beside it
        // means anything.
        out = {{dev, sx.stx_ino}, {dev, sx.stx_mnt_id, (sx.stx_mask & MNT_ID) != 0}, sx.stx_uid, sx.stx_mode};
        return true;
    }
    // Only a kernel without statx leads to the fallback, which knows the device but no mount id.
    // Other errors are final.
    if (k::error() != k::err::NOSYS) return false;
    k::Stat st;
    if (k::fstatat(dir_fd, name, &st, flags) != 0) return false;
    out = {{st.st_dev, st.st_ino}, {st.st_dev, 0, false}, st.st_uid, st.st_mode};
    return true;
}

// Compares device and inode only, not the mount. A descriptor that cannot be read counts as a
// different folder.
bool is_dir_id(int fd, const DirId& id) {
    Identity now;
    return identify(fd, "", k::at::EMPTY_PATH, now) && now.dir == id;
}

// Opens first and identifies the descriptor afterwards, so the checks concern the folder really
// held, even if `name` is changed meanwhile. A folder on another mount gives XDEV. `fd` and `id`
// are set only when 0 is returned.
int open_subfolder(int dir_fd, const char* name, const MountId& home, Fd& fd, DirId& id) {
    Fd opened(k::openat(dir_fd, name, dir_flags()));
    if (!opened) return k::error();
    seams::reached(seams::Moment::opened, name);
    Identity found;
    if (!identify(opened.get(), "", k::at::EMPTY_PATH, found)) return k::error();
    if (!checked(Check::same_mount, same_mount(found.mount, home))) return k::err::XDEV;
    fd = std::move(opened);
    id = found.dir;
    return 0;
}

Kind plain_kind(int dir_fd, const char* name, unsigned char d_type) {
    if (d_type == k::dt::DIR) return Kind::dir;
    // Some file systems list no type; only then is a stat spent. A link, or an entry whose stat
    // fails, is `other`.
    if (d_type != k::dt::UNKNOWN) return Kind::other;
    k::Stat st;
    if (k::fstatat(dir_fd, name, &st, k::at::SYMLINK_NOFOLLOW) == 0 && k::is_dir(st.st_mode)) return Kind::dir;
    return Kind::other;
}

// As plain_kind, but a link is looked through once: to a folder it is `dir_link`, while a dangling
// link or one to a file is `other`.
Kind link_kind(int dir_fd, const char* name, unsigned char d_type) {
    if (d_type == k::dt::UNKNOWN) {
        k::Stat st;
        if (k::fstatat(dir_fd, name, &st, k::at::SYMLINK_NOFOLLOW) != 0) return Kind::other;
        if (k::is_dir(st.st_mode)) return Kind::dir;
        if (!k::is_lnk(st.st_mode)) return Kind::other;
        // Joins the path of entries listed as links, so the target is still looked at below.
        d_type = k::dt::LNK;
    }
    if (d_type == k::dt::DIR) return Kind::dir;
    if (d_type != k::dt::LNK) return Kind::other;
    k::Stat target;
    return k::fstatat(dir_fd, name, &target, 0) == 0 && k::is_dir(target.st_mode) ? Kind::dir_link : Kind::other;
}

bool is_link_at(int dir_fd, const char* name) {
    k::Stat st;
    return k::fstatat(dir_fd, name, &st, k::at::SYMLINK_NOFOLLOW) == 0 && k::is_lnk(st.st_mode);
}

bool exists_at(int dir_fd, const char* name) {
    k::Stat st;
    if (k::fstatat(dir_fd, name, &st, k::at::SYMLINK_NOFOLLOW) == 0) return true;
    // Only these two errors prove absence. Any other, such as a refused permission, counts as
    // existing, so an unreadable entry is not taken for a deleted one.
    return k::error() != k::err::NOENT && k::error() != k::err::NOTDIR;
}

unsigned walk_threads(unsigned requested) {
    // Under Wine each thread's start and end are trips to the wine server,
    // about a millisecond together, which a second thread per core does not
    // earn back: in the executable a walk takes one thread per CPU it may use.
    const unsigned threads = IS_WINDOWS && requested == 0 ? usable_cpus() : default_threads(requested);
    k::Rlimit limit;
    if (k::getrlimit(k::LIMIT_OPEN_FILES, &limit) != 0 || limit.rlim_cur == k::NO_LIMIT) return threads;
    // The walk plans with half the open-file limit: at 1024, it has 512, less POOL_LIMIT, to share
    // out at FDS_PER_THREAD each.
    const std::uint64_t half = limit.rlim_cur / 2;
    // The comparison comes first because the unsigned subtraction would wrap to a huge count. A
    // `fit` of 0 still yields one thread below.
    const std::uint64_t fit = half > POOL_LIMIT ? (half - POOL_LIMIT) / FDS_PER_THREAD : 0;
    return unsigned(std::clamp<std::uint64_t>(fit, 1, threads));
}

namespace {

// Adds the owner permission `bits` to a folder that lacks them, if it is a
// real folder of the user's own. Returns 0 (also when there is nothing this
// may or need do) or the errno of the change.
int grant(const Identity& folder, int dir_fd, const char* name, k::mode_t bits) {
    if (!k::is_dir(folder.mode) || folder.uid != k::geteuid() || (folder.mode & bits) == bits) return 0;
    // 07777 drops the file type and keeps the set-id and sticky bits. For example, 0500 with write
    // and search (0300) added becomes 0700.
    const k::mode_t mode = (folder.mode & 07777) | bits;
    // An empty name means `dir_fd` itself.
    const int result = *name ? k::fchmodat(dir_fd, name, mode, k::at::SYMLINK_NOFOLLOW) : k::fchmod(dir_fd, mode);
    return result == 0 ? 0 : k::error();
}

}  // namespace

int force_remove_at(FsOp op, int dir_fd, const char* name, const MountId& home, Fd* opened, DirId* opened_id,
                    Holder holder) {
    // Each step needs write and search permission on the folder holding the entry.
    Identity folder;
    int error = 0;
    // A holder outside the tree keeps its permissions. If it cannot be identified or lies on
    // another mount, nothing is granted and the step below is still tried, reporting its own
    // error.
    if (holder == Holder::in_tree && identify(dir_fd, "", k::at::EMPTY_PATH, folder) && same_mount(folder.mount, home))
        error = grant(folder, dir_fd, "", k::s::IWUSR | k::s::IXUSR);
    if (error != 0) return error;
    switch (op) {
        case FsOp::remove_file:
        case FsOp::remove_dir:
            return k::unlinkat(dir_fd, name, op == FsOp::remove_dir ? k::at::REMOVEDIR : 0) == 0 ? 0 : k::error();
        case FsOp::list_dir: {
            // The grant must precede the open, which needs read permission. identify does not
            // follow links, so a link is no folder to grant and its target's mode stays as it was.
            if (identify(dir_fd, name, 0, folder) && same_mount(folder.mount, home))
                error = grant(folder, dir_fd, name, k::s::IRWXU);
            if (error != 0) return error;
            Fd fd;
            DirId id;
            error = open_subfolder(dir_fd, name, home, fd, id);
            // Without `opened`, the descriptor closes on return and the call only shows whether
            // the folder can be opened.
            if (error == 0 && opened) *opened = std::move(fd);
            if (error == 0 && opened_id) *opened_id = id;
            return error;
        }
    }
    return k::err::INVAL;
}

}  // namespace fs_walk

using namespace fs_walk;

Fd open_folder(const std::string& path) {
    Fd fd(k::openat(k::at::FDCWD, path.c_str(), k::o::RDONLY | k::o::DIRECTORY | k::o::CLOEXEC));
    return fd;
}

std::optional<FolderId> folder_id(int folder_fd) {
    k::Stat st{};
    if (k::fstat(folder_fd, &st) != 0) return std::nullopt;
    return FolderId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

std::optional<FolderId> folder_id(const std::string& path) {
    k::Stat st{};
    // Flags of 0 follow links, so a link to a folder gives the target's id.
    if (k::fstatat(k::at::FDCWD, path.c_str(), &st, 0) != 0 || !k::is_dir(st.st_mode)) return std::nullopt;
    return FolderId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

bool is_plain_directory(const std::string& path) {
    k::Stat st{};
    // A link to a folder is not plain, unlike in is_existing_directory.
    return k::fstatat(k::at::FDCWD, path.c_str(), &st, k::at::SYMLINK_NOFOLLOW) == 0 && k::is_dir(st.st_mode);
}

bool is_existing_directory(const std::string& path) {
    k::Stat st{};
    return k::fstatat(k::at::FDCWD, path.c_str(), &st, 0) == 0 && k::is_dir(st.st_mode);
}

std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit, AtLink link) {
    const bool follow = link == AtLink::follow;
    k::Stat st{};
    // Checked before the open, since merely opening a device or pipe can have effects, and again
    // on the descriptor, since the path may have changed in between. NONBLOCK keeps a pipe swapped
    // in from stalling the open.
    if (k::fstatat(k::at::FDCWD, path.c_str(), &st, follow ? 0 : k::at::SYMLINK_NOFOLLOW) != 0 ||
        !k::is_reg(st.st_mode))
        return std::nullopt;
    const Fd fd(
        k::openat(k::at::FDCWD, path.c_str(),
                  k::o::RDONLY | k::o::NONBLOCK | k::o::NOCTTY | k::o::CLOEXEC | (follow ? 0 : k::o::NOFOLLOW)));
    if (!fd || k::fstat(fd.get(), &st) != 0 || !k::is_reg(st.st_mode) || std::uint64_t(st.st_size) > limit)
        return std::nullopt;
    // One byte more than allowed reveals a file that grew or whose size was understated: with a
    // limit of 100, getting 101 bytes means none is returned.
    auto bytes = read_up_to(fd.get(), limit + 1);
    if (!bytes || bytes->size() > limit) return std::nullopt;
    return bytes;
}

// A folder that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> entry_names(const std::string& path) {
    std::vector<std::string> names;
    const Fd fd(k::openat(k::at::FDCWD, path.c_str(), k::o::RDONLY | k::o::DIRECTORY | k::o::CLOEXEC));
    if (fd)
        for_each_entry(fd.get(), thread_batch(), [&](const char* name, unsigned char) {
            names.emplace_back(name);
            return true;
        });
    return names;
}

EntryAt entry_at(int folder_fd, std::string_view name) {
    // The system call needs a terminating null, which a string_view does not promise.
    const std::string entry(name);
    k::Stat st;
    if (k::fstatat(folder_fd, entry.c_str(), &st, 0) == 0)
        return k::is_dir(st.st_mode) ? EntryAt::directory : EntryAt::other;
    // The first look follows links, so a dangling link fails there; exists_at sees the link itself
    // and makes it `other`.
    return exists_at(folder_fd, entry.c_str()) ? EntryAt::other : EntryAt::nothing;
}

void force_remove(FsOp op, const std::string& path, const std::filesystem::path& shown) {
    const std::size_t cut = path.find_last_of('/');
    // "/x/a" splits into "/x" and "a", "/a" into "/" and "a", and a bare "a" into "." and "a".
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    Fd dir(open_folder(parent));
    Identity folder;
    if (!dir || !identify(dir.get(), "", k::at::EMPTY_PATH, folder))
        throw std::system_error(last_error(), path_text(shown));
    // The parent's own mount serves as home, so list_dir on a mount point fails with XDEV. The
    // folder opened here is closed again on return.
    Fd opened;
    const int error = force_remove_at(op, dir.get(), name.c_str(), folder.mount, &opened);
    if (error != 0) throw std::system_error(k::error_code(error), path_text(shown));
}

}  // namespace tarvex::linux_engine
