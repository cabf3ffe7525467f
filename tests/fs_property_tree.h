#pragma once
// The property test's trees, made from a seed with POSIX calls, and what a
// run of the walks on one must leave: nested and locked folders, links and
// hard links to a canary folder outside, read-only and immutable files, deep
// chains, odd names and every kind of file. After the run the canary is
// unchanged to the byte and the mode, every entry is gone unless an error
// names it, its folder or an entry below it, and the size measured, before
// and after, is what the tree holds: a link counts nothing, since removing it
// frees nothing. Linux only: the Linux build's test and, for the executable
// under Wine, tests/property_tree.cpp use it.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fs_ops.h"
#include "fs_property_run.h"
#include "posix_child.h"
#include "temp_dir.h"

namespace tarvex::testing {

struct Entry {
    std::filesystem::path path;
    std::uint64_t counted = 0;  // what it adds to the folder's size
};

struct Model {
    std::vector<Entry> entries;  // every entry made in the cache, folders before what they hold
    std::uint64_t size = 0;
    bool unremovable = false;  // holds an immutable file
};

inline bool present(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Everything about a file that must survive: kind, mode, links, owner, content.
inline std::string fingerprint(const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::ostringstream out;
    out << std::oct << st.st_mode << std::dec << ' ' << st.st_nlink << ' ' << st.st_uid << ' ' << st.st_size;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        out << ' ' << in.rdbuf();
    }
    return out.str();
}

using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const std::filesystem::path& root) {
    Snapshot all{{".", fingerprint(root)}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        all[entry.path().lexically_relative(root).native()] = fingerprint(entry.path());
    return all;
}

// Makes `path` immutable (chattr +i) and keeps it to be undone; true when it could.
using MakeImmutable = std::function<bool(const std::filesystem::path&)>;

class TreeMaker {
public:
    TreeMaker(std::uint64_t seed, MakeImmutable make_immutable, const std::filesystem::path& canary,
              bool immutable_allowed, bool as_root)
        : random_(seed),
          make_immutable_(std::move(make_immutable)),
          canary_(canary),
          immutable_allowed_(immutable_allowed),
          as_root_(as_root) {}

    Model make(const std::filesystem::path& cache) {
        std::filesystem::create_directory(cache);
        folder(cache, 0, false);
        for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) ::chmod(it->first.c_str(), it->second);
        return std::move(model_);
    }

private:
    using path = std::filesystem::path;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::string name() {
        static const char* const odd[] = {"a b",          " lead",  "trail ",     "new\nline",
                                          "\xff\xfe\x80", "tab\tx", "-dash",      "\xc8\x99 \xf0\x9f\x8e\xae",
                                          "*?[",          "...",    "back\\slash"};
        const std::string stem = pick(3) == 0 ? odd[pick(std::size(odd))] : "n";
        return stem + "." + std::to_string(++count_);
    }

    void add(const path& at, std::uint64_t counted, bool hidden) {
        model_.entries.push_back({at, counted});
        // A folder that cannot be listed, as an ordinary user, hides what it holds from the measure.
        if (!hidden) model_.size += counted;
    }

    void file(const path& at, std::size_t size, bool hidden) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = char(pick(256));
        std::ofstream(at, std::ios::binary) << bytes;
        add(at, size, hidden);
        if (!hidden) files_.push_back(at);
    }

    // A chain of folders, one inside the next, with a file at the bottom.
    void chain(const path& at, bool hidden) {
        std::filesystem::create_directory(at);
        add(at, 0, hidden);
        path deep = at;
        const int depth = 100 + pick(900);
        for (int i = 0; i < depth; ++i) {
            deep /= "d";
            std::filesystem::create_directory(deep);
            add(deep, 0, hidden);
        }
        file(deep / "bottom", 1 + pick(100), hidden);
    }

    void folder(const path& at, int depth, bool hidden) {
        const int n = depth == 0 ? 8 + pick(8) : pick(7);
        for (int i = 0; i < n; ++i) {
            const path entry = at / name();
            switch (pick(16)) {
                case 0:
                case 1:
                case 2:
                    file(entry, pick(5000), hidden);
                    if (pick(3) == 0) ::chmod(entry.c_str(), 0444);
                    break;
                case 3:
                case 4:
                    if (depth >= 5) break;
                    std::filesystem::create_directory(entry);
                    add(entry, 0, hidden);
                    {
                        // Read-only, locked, and listable but not searchable.
                        const int lock = pick(8);
                        const mode_t mode = lock == 0 ? 0555 : lock == 1 ? 0000 : lock == 2 ? 0444 : 0755;
                        folder(entry, depth + 1, hidden || (mode != 0755 && mode != 0555 && !as_root_));
                        if (mode != 0755) locks_.push_back({entry, mode});
                    }
                    break;
                case 5:
                    std::filesystem::create_directory_symlink(canary_, entry);
                    add(entry, 0, hidden);
                    break;
                case 6:
                    std::filesystem::create_symlink(canary_ / "precious", entry);
                    add(entry, 0, hidden);
                    break;
                case 7:
                    std::filesystem::create_symlink(at / "nowhere", entry);
                    add(entry, 0, hidden);
                    break;
                case 8: {
                    const path target = canary_ / (pick(2) ? "precious" : "deeper/locked-in");
                    std::filesystem::create_hard_link(target, entry);
                    add(entry, std::filesystem::file_size(target), hidden);
                    break;
                }
                case 9:
                    ::mkfifo(entry.c_str(), 0644);
                    add(entry, 0, hidden);
                    break;
                case 10:
                    ::mknod(entry.c_str(), S_IFSOCK | 0644, 0);
                    add(entry, 0, hidden);
                    break;
                case 11:
                    // A device node: the null device, which has no size.
                    if (::mknod(entry.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) add(entry, 0, hidden);
                    break;
                case 12:
                    if (!immutable_allowed_ || immutables_ >= 3) break;
                    file(entry, 1 + pick(100), hidden);
                    if (make_immutable_(entry)) {
                        ++immutables_;
                        model_.unremovable = true;
                    }
                    break;
                case 13:
                    if (pick(4) == 0) chain(entry, hidden);
                    break;
                case 14:
                    if (files_.empty()) break;
                    std::filesystem::create_symlink(files_[pick(int(files_.size()))], entry);
                    add(entry, 0, hidden);
                    break;
                default: file(entry, 0, hidden); break;
            }
        }
    }

    std::mt19937_64 random_;
    MakeImmutable make_immutable_;
    path canary_;
    bool immutable_allowed_;
    bool as_root_;
    Model model_;
    int count_ = 0;
    int immutables_ = 0;
    std::vector<path> files_;
    std::vector<std::pair<path, mode_t>> locks_;
};

// A seed's tree, "cache", beside its canary, "canary", in one folder.
struct SeedTree {
    std::filesystem::path canary;
    std::filesystem::path cache;
    Snapshot canary_before;
    Model model;
};

// Plants the canary and the seed's tree in `dir`, handed to nobody when
// nobody is to clean it.
inline SeedTree plant(std::uint64_t seed, const std::filesystem::path& dir, bool as_nobody,
                      const MakeImmutable& make_immutable) {
    SeedTree tree{dir / "canary", dir / "cache", {}, {}};
    // The canary belongs to whoever runs the delete, as a player's own files do.
    write_file(tree.canary / "precious", 1000);
    write_file(tree.canary / "deeper" / "locked-in", 300);
    ::chmod((tree.canary / "precious").c_str(), 0444);
    ::chmod((tree.canary / "deeper" / "locked-in").c_str(), 0600);
    if (as_nobody) give_to_nobody(dir);
    tree.canary_before = snapshot(tree.canary);
    const bool root = ::geteuid() == 0;
    tree.model =
        TreeMaker(seed, make_immutable, tree.canary, can_make_immutable(), root && !as_nobody).make(tree.cache);
    if (as_nobody) give_to_nobody(tree.cache);
    return tree;
}

// The path an error text names.
inline std::string named(const std::string& error) { return error.substr(0, error.rfind(" -> ")); }

// Whether the shown path `inner` lies below `outer`.
inline bool within(const std::string& inner, const std::string& outer, char separator) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == separator;
}

// Each way `outcome` breaks what a run on `tree` must leave, as text; none
// when it keeps it all. Its errors name entries with `separator` between
// names below outcome.shown_cache. Where every folder could be read by the
// run (as root), what is left is measured exactly.
inline std::vector<std::string> faults(const SeedTree& tree, const Outcome& outcome, bool every_folder_readable,
                                       char separator = '/') {
    std::vector<std::string> found;
    const DeleteResult& result = outcome.result;

    const Snapshot after = snapshot(tree.canary);
    if (after != tree.canary_before) {
        std::string changed = "the canary changed:";
        for (const auto& [name, print] : tree.canary_before)
            if (!after.contains(name) || after.at(name) != print) changed += " " + name;
        for (const auto& [name, print] : after)
            if (!tree.canary_before.contains(name)) changed += " " + name + " (new)";
        found.push_back(changed);
    }
    if (outcome.measured != tree.model.size)
        found.push_back("measured " + std::to_string(outcome.measured) + " bytes where the tree holds " +
                        std::to_string(tree.model.size));
    // What is left is measured as it stands: the delete's repair may have
    // opened folders that the first measure could not list, so only where
    // every folder can be read is it exactly the entries still there.
    std::uint64_t kept = 0;
    for (const Entry& entry : tree.model.entries)
        if (present(entry.path)) kept += entry.counted;
    if (every_folder_readable ? outcome.left != kept : outcome.left > kept)
        found.push_back("what is left, measured: " + std::to_string(outcome.left) + " bytes where " +
                        std::to_string(kept) + " are left");
    if (result.gone == present(tree.cache))
        found.push_back(result.gone ? "gone, and the cache is there" : "not gone, and the cache is not there");
    if (result.errors.size() > MAX_DELETE_ERRORS)
        found.push_back(std::to_string(result.errors.size()) + " errors, more than " +
                        std::to_string(MAX_DELETE_ERRORS));
    if (!tree.model.unremovable) {
        if (!result.gone) found.push_back("not gone, with nothing unremovable in it");
        if (!result.errors.empty()) found.push_back("an error, with nothing unremovable: " + result.errors.front());
    }

    // Each entry's path as the errors show it, and back.
    const std::string& top = tree.cache.native();
    const auto shown = [&](const std::filesystem::path& unix_path) {
        std::string below = unix_path.native().substr(top.size());
        std::replace(below.begin(), below.end(), '/', separator);
        return outcome.shown_cache + below;
    };
    std::map<std::string, std::filesystem::path> unix_of{{outcome.shown_cache, tree.cache}};
    for (const Entry& entry : tree.model.entries) unix_of[shown(entry.path)] = entry.path;

    std::vector<std::string> names;
    for (const std::string& error : result.errors) {
        names.push_back(named(error));
        const auto known = unix_of.find(names.back());
        if (!present(known != unix_of.end() ? known->second : std::filesystem::path(names.back())))
            found.push_back("an error names what is gone: " + error);
    }
    for (const Entry& entry : tree.model.entries) {
        if (!present(entry.path)) continue;
        const std::string at = shown(entry.path);
        const bool accounted = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return name == at || within(at, name, separator) || within(name, at, separator);
        });
        if (!accounted) found.push_back("left without an error: " + entry.path.native());
    }
    return found;
}

}  // namespace tarvex::testing
