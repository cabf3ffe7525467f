/*
 * Takes the fifth blank-separated field of each line and only then undoes its octal escapes, since
 * a blank decoded earlier would pass for a field separator.
 */
#include "mount_table.h"

#include <algorithm>

namespace tarvex {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The field as the kernel escaped it, read back.
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
            is_octal(field[i + 3])) {
            // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a blank; the loop's own step passes
            // the fourth character.
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> mount_points(std::string_view table) {
    std::vector<std::string> points;
    while (!table.empty()) {
        const std::size_t end = std::min(table.find('\n'), table.size());
        std::string_view line = table.substr(0, end);
        // A last line without a line end has end equal to the size, and removing one more
        // character than there is would be undefined.
        table.remove_prefix(std::min(end + 1, table.size()));
        // Mount id, parent id, device, root, then the mount point.
        bool whole = true;
        for (int skip = 0; skip < 4 && whole; ++skip) {
            const std::size_t blank = line.find(' ');
            whole = blank != std::string_view::npos;
            if (whole) line.remove_prefix(blank + 1);
        }
        if (whole) points.push_back(unescaped(line.substr(0, line.find(' '))));
    }
    return points;
}

}  // namespace tarvex
