// A file system that stops answering, for the player runs that prove the
// window never waits on one (tests/e2e/player_run_stuck_fs.sh): mounted on
// a folder, it answers what the root folder is, and nothing else. Every
// lookup, opening and listing is left without an answer, as on a network
// file system whose server went away.
//
//   stuck_fs MOUNTPOINT [--interruptible]
//
// Runs until it is killed; its mount then fails every request still waiting.
// With --interruptible it answers a waiting request once the kernel says
// that the process that asked is being killed ("interrupted"), as some file
// systems do; without it, a thread that waits for it cannot end until the
// file system goes, whatever the signal.
// Mount it in a mount namespace of its own (unshare -m), so that nothing
// stays mounted on the machine, whatever happens to the run.

#define FUSE_USE_VERSION 34
#include <fuse3/fuse_lowlevel.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool interruptible = false;

// Leaves the request waiting; answers it, failed, if it is interrupted and that is allowed.
void hold(fuse_req_t req) {
    if (interruptible)
        fuse_req_interrupt_func(
            req, [](fuse_req_t held, void*) { fuse_reply_err(held, EINTR); }, nullptr);
}

void stuck_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID) return hold(req);
    struct stat st {};
    st.st_ino = FUSE_ROOT_ID;
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
    // Not kept by the kernel: every look at the root asks again, and is answered.
    fuse_reply_attr(req, &st, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--interruptible") != 0) || argc > 3) {
        std::fprintf(stderr, "usage: stuck_fs MOUNTPOINT [--interruptible]\n");
        return 2;
    }
    interruptible = argc == 3;
    fuse_lowlevel_ops ops{};
    ops.getattr = stuck_getattr;
    ops.lookup = [](fuse_req_t req, fuse_ino_t, const char*) { hold(req); };
    ops.opendir = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { hold(req); };
    ops.readdir = [](fuse_req_t req, fuse_ino_t, size_t, off_t, fuse_file_info*) { hold(req); };
    ops.open = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { hold(req); };
    ops.access = [](fuse_req_t req, fuse_ino_t, int) { hold(req); };
    ops.statfs = [](fuse_req_t req, fuse_ino_t) { hold(req); };
    ops.getxattr = [](fuse_req_t req, fuse_ino_t, const char*, size_t) { hold(req); };
    ops.listxattr = [](fuse_req_t req, fuse_ino_t, size_t) { hold(req); };

    char* fuse_argv[] = {argv[0]};
    fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
    fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!session || fuse_session_mount(session, argv[1]) != 0) {
        std::fprintf(stderr, "stuck_fs: cannot mount on %s\n", argv[1]);
        return 1;
    }
    return fuse_session_loop(session) == 0 ? 0 : 1;
}
