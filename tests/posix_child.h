#pragma once
// Test bodies that need a process of their own: as another user, under a
// lower limit, or in a mount namespace of their own. POSIX only.

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace tarvex::testing {

// What a child body returns when the machine does not allow the test.
inline constexpr int CHILD_SKIPPED = 77;

// Runs `body` in a forked child and returns its exit code (128 + signal when
// it died): 0 when it passed, CHILD_SKIPPED, or 1 after printing what failed.
inline int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child: a check that prints where it failed and ends the body with 1.
#define CHILD_CHECK(cond)                                                                 \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                     \
        }                                                                                 \
    } while (0)

// The unprivileged user the tests become: nobody.
struct Nobody {
    uid_t uid = 65534;
    gid_t gid = 65534;
};
inline Nobody nobody() {
    Nobody who;
    if (const passwd* entry = ::getpwnam("nobody")) {
        who.uid = entry->pw_uid;
        who.gid = entry->pw_gid;
    }
    return who;
}

// Hands `path` and everything below it to nobody (links themselves, never
// their targets), holding few descriptors at any depth.
inline void give_to_nobody(const std::filesystem::path& path) {
    static const Nobody who = nobody();  // looked up once, not once per entry
    ::nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, FTW*) {
            ::lchown(entry, who.uid, who.gid);
            return 0;
        },
        16, FTW_PHYS);
}

// In a child: becomes `who` (nobody) when running as root. False when that
// fails. A child that goes on to exec takes `who` from nobody() before the
// fork: until it execs it may make only calls that are safe after a fork, and
// looking a user up is not one of them.
inline bool become_nobody(const Nobody& who) {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(who.gid) == 0 && ::setuid(who.uid) == 0;
}
inline bool become_nobody() { return become_nobody(nobody()); }

// In a child: a mount namespace of its own, whose mounts nobody else sees and
// which go when the child ends. False where the system does not allow it.
inline bool own_mount_namespace() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace tarvex::testing
