// The run locks on POSIX systems: flock on a file named after the folder's
// device and inode, and an open file description lock on the file that the
// Windows executable under Wine locks too (see run_lock.h); both the Linux
// engine's (RunLock::take_linux, RunLock::take_linux_shared).

#include <cstdio>

#include "os.h"
#include "run_lock.h"

namespace tarvex {

RunLock::Taken RunLock::take_own(const std::filesystem::path& lock_folder, const FolderId& id) {
    char name[80];
    std::snprintf(name, sizeof name, "run-%llx-%llx.lock", static_cast<unsigned long long>(id.volume),
                  static_cast<unsigned long long>(id.index));
    return take_linux(lock_folder.native(), name);
}

RunLock::Taken RunLock::take_shared(const std::filesystem::path& home, std::uint64_t inode) {
    return take_linux_shared(home.native(), shared_lock_name(inode));
}

}  // namespace tarvex
