#include "process_control.h"

#include <algorithm>

#include "text.h"

namespace tarvex {
namespace {

constexpr std::string_view FIELD_SEPARATOR = "\",\"";
constexpr std::string_view WHITESPACE = " \t\n\r\f\v";

}  // namespace

std::string tasklist_image_name(std::string_view line) {
    line = line.substr(0, line.find(FIELD_SEPARATOR));
    // Quotes first, then blanks: a blank before the opening quote keeps the quote.
    while (!line.empty() && line.front() == '"') line.remove_prefix(1);
    while (!line.empty() && line.back() == '"') line.remove_suffix(1);
    const auto first = line.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(WHITESPACE);
    return std::string(line.substr(first, last - first + 1));
}

bool is_fivem_image(std::string_view name) {
    const std::string key = ascii_lower(name);
    if (key.starts_with("fivem_b")) return true;
    return std::any_of(FIVEM_PROCS.begin(), FIVEM_PROCS.end(),
                       [&](std::string_view p) { return ascii_lower(p) == key; });
}

std::vector<std::string> fivem_processes_in(std::string_view output) {
    std::vector<std::string> names;
    while (!output.empty()) {
        const auto end = output.find_first_of("\r\n");
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.find_first_not_of(WHITESPACE) == std::string_view::npos) continue;
        std::string name = tasklist_image_name(line);
        if (is_fivem_image(name) && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

std::string wine_image_name(std::string_view cmdline) {
    const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
    const auto slash = first.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? first : first.substr(slash + 1));
}

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace tarvex
