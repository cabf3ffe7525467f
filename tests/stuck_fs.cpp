// A file system that stops answering, for the player runs that prove the
// window never waits on one (tests/e2e/player_run_stuck_fs.sh): mounted on
// a folder, it answers what the root folder is, and nothing else. Every
// lookup, opening and listing is left without an answer, as on a network
// file system whose server went away.
//
//   stuck_fs MOUNTPOINT [--interruptible] [--until-told | --stat-only | --dead]
//
// Runs until it is killed; its mount then fails every request still waiting.
// With --interruptible it answers a waiting request once the kernel says
// that the process that asked is being killed ("interrupted"), as some file
// systems do; without it, a thread that waits for it cannot end until the
// file system goes, whatever the signal.
// With --until-told it answers at first, as a FiveM data folder whose
// "cache" holds one file of 300,000 bytes, until it gets SIGUSR1: from then
// on no folder or file opens (lookups and attributes are still answered, as
// a server may go on answering what it holds in memory). It writes "stuck"
// on its output once it has stopped answering.
// With --stat-only every name is found, as a folder, and its attributes are
// answered, but nothing opens: a server that went away, whose attributes the
// client still holds. With --dead not even the top's attributes are
// answered: a switched-off NAS.
// Mount it in a mount namespace of its own (unshare -m), so that nothing
// stays mounted on the machine, whatever happens to the run.

#define FUSE_USE_VERSION 34
#include <fuse3/fuse_lowlevel.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool interruptible = false;
// --until-told: whether it still answers; cleared by SIGUSR1.
bool until_told = false;
bool stat_only = false;
bool dead = false;
volatile std::sig_atomic_t answering = 1;

// Leaves the request waiting; answers it, failed, if it is interrupted and that is allowed.
void hold(fuse_req_t req) {
    if (interruptible)
        fuse_req_interrupt_func(
            req, [](fuse_req_t held, void*) { fuse_reply_err(held, EINTR); }, nullptr);
}

// Answers that the file system does not keep what was asked.
void not_kept(fuse_req_t req) { fuse_reply_err(req, ENOSYS); }

// The tree served with --until-told: the root, its "cache", and the file in it.
constexpr fuse_ino_t CACHE = 2, BLOB = 3;
constexpr off_t BLOB_SIZE = 300000;

bool attributes(fuse_ino_t ino, struct stat& st) {
    st = {};
    st.st_ino = ino;
    if ((ino == FUSE_ROOT_ID && !dead) || (until_told && ino == CACHE) || stat_only) {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
    } else if (until_told && ino == BLOB) {
        st.st_mode = S_IFREG | 0644;
        st.st_nlink = 1;
        st.st_size = BLOB_SIZE;
    } else {
        return false;
    }
    return true;
}

void stuck_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st;
    if (!attributes(ino, st)) return hold(req);
    // Not kept by the kernel: every look asks again, and is answered.
    fuse_reply_attr(req, &st, 0);
}

void stuck_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (stat_only) {
        // Each name found is a folder of its own.
        static fuse_ino_t next = BLOB + 1;
        fuse_entry_param entry{};
        entry.ino = next++;
        attributes(entry.ino, entry.attr);
        return static_cast<void>(fuse_reply_entry(req, &entry));
    }
    if (!until_told) return hold(req);
    const std::string_view n(name);
    fuse_entry_param entry{};
    if (parent == FUSE_ROOT_ID && n == "cache")
        entry.ino = CACHE;
    else if (parent == CACHE && n == "blob")
        entry.ino = BLOB;
    else
        return static_cast<void>(fuse_reply_err(req, ENOENT));
    attributes(entry.ino, entry.attr);
    fuse_reply_entry(req, &entry);
}

void stuck_open(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    if (!until_told || !answering) return hold(req);
    fuse_reply_open(req, fi);
}

void stuck_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    if (!until_told || !answering) return hold(req);
    struct Listed {
        const char* name;
        fuse_ino_t ino;
    };
    const Listed root[] = {{".", FUSE_ROOT_ID}, {"..", FUSE_ROOT_ID}, {"cache", CACHE}};
    const Listed cache[] = {{".", CACHE}, {"..", FUSE_ROOT_ID}, {"blob", BLOB}};
    const Listed* listed = ino == CACHE ? cache : root;
    char buf[4096];
    size_t used = 0;
    for (off_t i = offset; i < 3; ++i) {
        struct stat st;
        attributes(listed[i].ino, st);
        const size_t room = std::min(size, sizeof buf) - used;
        const size_t need = fuse_add_direntry(req, buf + used, room, listed[i].name, &st, i + 1);
        if (need > room) break;
        used += need;
    }
    fuse_reply_buf(req, buf, used);
}

}  // namespace

int main(int argc, char** argv) {
    const char* mountpoint = nullptr;
    bool usage = argc < 2;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--interruptible") == 0)
            interruptible = true;
        else if (std::strcmp(argv[i], "--until-told") == 0)
            until_told = true;
        else if (std::strcmp(argv[i], "--stat-only") == 0)
            stat_only = true;
        else if (std::strcmp(argv[i], "--dead") == 0)
            dead = true;
        else if (!mountpoint && argv[i][0] != '-')
            mountpoint = argv[i];
        else
            usage = true;
    }
    if (usage || !mountpoint) {
        std::fprintf(stderr, "usage: stuck_fs MOUNTPOINT [--interruptible] [--until-told | --stat-only | --dead]\n");
        return 2;
    }
    struct sigaction told {};
    told.sa_handler = [](int) {
        answering = 0;
        constexpr char said[] = "stuck\n";
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, said, sizeof said - 1);
    };
    told.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &told, nullptr);

    fuse_lowlevel_ops ops{};
    ops.getattr = stuck_getattr;
    ops.lookup = stuck_lookup;
    ops.opendir = stuck_open;
    ops.readdir = stuck_readdir;
    ops.releasedir = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); };
    ops.open = stuck_open;
    ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); };
    // With --until-told, what the program never asks is answered as a file
    // system without it answers, so that tools can look at the tree.
    ops.access = [](fuse_req_t req, fuse_ino_t, int) { until_told ? not_kept(req) : hold(req); };
    ops.statfs = [](fuse_req_t req, fuse_ino_t) {
        if (!until_told) return hold(req);
        struct statvfs st {};
        st.f_bsize = 4096;
        st.f_namemax = 255;
        fuse_reply_statfs(req, &st);
    };
    ops.getxattr = [](fuse_req_t req, fuse_ino_t, const char*, size_t) { until_told ? not_kept(req) : hold(req); };
    ops.listxattr = [](fuse_req_t req, fuse_ino_t, size_t) { until_told ? not_kept(req) : hold(req); };
    char* fuse_argv[] = {argv[0]};
    fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
    fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!session || fuse_session_mount(session, mountpoint) != 0) {
        std::fprintf(stderr, "stuck_fs: cannot mount on %s\n", mountpoint);
        return 1;
    }
    return fuse_session_loop(session) == 0 ? 0 : 1;
}
