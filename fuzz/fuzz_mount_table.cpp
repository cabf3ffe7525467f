// The system's mount table, as /proc/self/mountinfo may hold it (read under
// Wine through Wine's view of /proc).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mount_table.h"

namespace {

// A mount point written as the kernel writes it.
std::string escaped(const std::string& point) {
    static const char digits[] = "01234567";
    std::string out;
    for (const char c : point) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const auto u = static_cast<unsigned char>(c);
            out += '\\';
            out += digits[u >> 6];
            out += digits[(u >> 3) & 7];
            out += digits[u & 7];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view table(reinterpret_cast<const char*>(data), size);
    const auto points = tarvex::mount_points(table);
    // A point per line at most, and none longer than its line.
    std::size_t lines = 0;
    for (const char c : table) lines += c == '\n';
    if (points.size() > lines + 1) std::abort();
    for (const auto& point : points)
        if (point.size() > size) std::abort();
    // Written back as the kernel writes them, the points read back as themselves.
    std::string written;
    for (const auto& point : points) written += "1 2 3:4 / " + escaped(point) + " rw - tmpfs t rw\n";
    if (tarvex::mount_points(written) != points) std::abort();
    return 0;
}
