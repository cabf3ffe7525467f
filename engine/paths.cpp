/*
 * Cleans, joins and splits paths as strings, and works out from a registered command which
 * executable it starts and which data folders to try near it. Joining only glues the pieces
 * together and leaves the clean-up to normalise_path, while parent_path cuts the text without
 * resolving "." or "..". For Windows paths both set the drive or share aside through split_drive,
 * which knows backslashes only, so slashes are converted before it is called.
 */
#include "paths.h"

#include <algorithm>

namespace tarvex {
namespace {

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }
char sep_of(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits a Windows path (separators already backslashes) into its drive,
// "C:" or "\\server\share", and the rest.
std::pair<std::string_view, std::string_view> split_drive(std::string_view p) {
    // "\\srv\share\x" splits into "\\srv\share" and "\x". Without a complete server and share
    // there is nothing to cut, so the whole text counts as the drive.
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        const auto server_end = p.find('\\', 2);
        if (server_end == std::string_view::npos) return {p, {}};
        const auto share_end = p.find('\\', server_end + 1);
        if (share_end == std::string_view::npos) return {p, {}};
        return {p.substr(0, share_end), p.substr(share_end)};
    }
    // As Windows reads it: a path that starts with a separator is rooted, whatever follows.
    if (p.size() >= 2 && p[1] == ':' && p[0] != '\\') return {p.substr(0, 2), p.substr(2)};
    return {{}, p};
}

}  // namespace

std::string normalise_path(std::string_view path, PathStyle style) {
    const char sep = sep_of(style);
    std::string text(path);
    std::string prefix;
    if (style == PathStyle::windows) {
        // "\\?\" and "\\.\" paths are taken literally by Windows; so are they here.
        if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\")) return text;
        std::replace(text.begin(), text.end(), '/', '\\');
        // Both views point into text, so the drive is copied out before text is overwritten, and
        // the rest goes through a temporary string.
        const auto [drive, rest] = split_drive(text);
        prefix = std::string(drive);
        text = std::string(rest);
    }
    // "C:\x" leaves "\x" and is rooted; "C:x" leaves "x" and stays relative to the drive's current
    // folder.
    const bool rooted = !text.empty() && is_sep(text.front(), style);
    if (rooted) prefix += sep;

    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = std::find_if(rest.begin(), rest.end(), [&](char c) { return is_sep(c, style); });
        const std::string_view part = rest.substr(0, std::size_t(end - rest.begin()));
        // The last part has no separator after it, and removing more than what is left would be
        // undefined.
        rest.remove_prefix(std::min(rest.size(), part.size() + 1));
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." that was kept must not be cancelled by the next one: "a\..\..\b" becomes
            // "..\b", and "..\..\b" stays whole.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted) continue;  // nothing above a root
        }
        parts.push_back(part);
    }
    std::string out = prefix;
    // A relative path whose first segment reads like a drive ("x\..\a:b") keeps
    // a "." in front, or it would turn into a path on drive a:.
    if (style == PathStyle::windows && prefix.empty() && !parts.empty() && parts.front().size() >= 2 &&
        parts.front()[1] == ':')
        out = ".\\";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

bool is_absolute_path(std::string_view path, PathStyle style) {
    if (style == PathStyle::posix) return path.starts_with('/');
    const bool drive_root = path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_sep(path[2], style);
    const bool network = path.size() >= 2 && is_sep(path[0], style) && is_sep(path[1], style);
    return drive_root || network;
}

std::string join_path(std::string_view base, std::initializer_list<std::string_view> parts, PathStyle style) {
    std::string out(base);
    // A part that starts with a separator does not replace the base: "/a" and "/b" give "/a/b".
    for (std::string_view part : parts) (out += sep_of(style)) += part;
    return normalise_path(out, style);
}

std::string parent_path(std::string_view path, PathStyle style) {
    std::string text(path);
    std::string_view drive;
    std::string_view rest = text;
    if (style == PathStyle::windows) {
        std::replace(text.begin(), text.end(), '/', '\\');
        std::tie(drive, rest) = split_drive(text);
    }
    // For "C:\x\FiveM.exe" the rest is "\x\FiveM.exe", cut stops at 3 and the head "\x\" is
    // trimmed to "\x". A bare file name gives an empty result.
    auto cut = rest.size();
    while (cut > 0 && !is_sep(rest[cut - 1], style)) --cut;
    std::string_view head = rest.substr(0, cut);
    // Trailing separators go, unless the head is nothing but separators (the root).
    const auto last = head.find_last_not_of(style == PathStyle::windows ? "\\/" : "/");
    if (last != std::string_view::npos) head = head.substr(0, last + 1);
    return std::string(drive) + std::string(head);
}

std::optional<std::string> executable_of_command(std::string_view command) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = command.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    command = command.substr(first, command.find_last_not_of(blanks) - first + 1);

    std::string_view exe;
    if (command.front() == '"') {
        exe = command.substr(1);
        // Without a closing quote, find returns npos and everything after the opening quote is
        // taken.
        exe = exe.substr(0, exe.find('"'));
    } else {
        exe = command.substr(0, command.find(' '));
    }
    if (!is_absolute_path(exe, PathStyle::windows)) return std::nullopt;
    return std::string(exe);
}

std::vector<std::string> data_folder_candidates(std::string_view executable) {
    constexpr auto win = PathStyle::windows;
    const std::string folder = parent_path(executable, win);
    // With the executable directly in "C:\", the parent of the root is the root itself, so the
    // last two candidates are both "C:\data".
    return {join_path(folder, {"FiveM.app", "data"}, win), join_path(folder, {"data"}, win),
            join_path(parent_path(folder, win), {"data"}, win)};
}

}  // namespace tarvex
