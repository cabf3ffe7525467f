// The system's small pieces on POSIX systems.

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "fs_engines.h"
#include "os.h"

namespace tarvex {

// A variable set to the empty string counts as unset, which lets home_directory go on to the user
// list when HOME is empty. The value is copied, as getenv's pointer may not outlive a change to
// the environment.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_directory() {
    if (auto home = environment("HOME")) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
}

// The temporary file stands in the target's own folder, so the rename stays on one file system and
// replaces the target in one step: a reader finds the old bytes or the new, not a mixture.
bool replace_file(const std::filesystem::path& target, const std::string& bytes) {
    // mkostemp makes the file with O_EXCL under a name of its own choosing, readable by the user alone.
    std::string temp = target.native() + ".tmp-XXXXXX";
    // Writes the chosen name over the X's in temp, which the rename and the removal below then
    // use.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        // A write may take only part: if 4 of 10 bytes went out, the next round starts at offset 4
        // with 6 left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += std::size_t(n);
    }
    // The bytes must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. With ok as the right operand, fsync and close run even after a failed
    // write, so the descriptor is not leaked.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit, AtLink link) {
    return linux_engine::read_regular_file(path.native(), limit, link);
}

unsigned usable_cpus() {
    // The kernel refuses a set smaller than its own (EINVAL): on machines of
    // more than 1024 CPUs the set is made larger until it fits.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        // CPU_FREE is a macro and has no address to hand over as the deleter, hence the lambda.
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        if (::sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            return count > 0 ? unsigned(count) : 1;
        }
        // Only EINVAL can be cured by a larger set; after any other error the count comes from the
        // standard library, which may report 0 for unknown.
        if (errno != EINVAL) break;
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

std::vector<std::filesystem::path> entry_names(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    for (std::string& name : linux_engine::entry_names(folder.native())) names.emplace_back(std::move(name));
    return names;
}

std::string system_message(std::error_code error) { return error.message(); }

bool is_plain_directory(const std::filesystem::path& path) { return linux_engine::is_plain_directory(path.native()); }

bool is_existing_directory(const std::filesystem::path& path) {
    return linux_engine::is_existing_directory(path.native());
}

std::optional<FolderId> folder_id(const std::filesystem::path& folder) {
    return linux_engine::folder_id(folder.native());
}

}  // namespace tarvex
