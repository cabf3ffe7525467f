// Measuring a tree on Windows (see fs_walk_win.h).

#include <stop_token>
#include <vector>

#include "fs_engines.h"
#include "fs_walk_win.h"
#include "text_win.h"

namespace tarvex {
namespace {

using namespace fs_walk;

// Whether a listed entry that is no directory counts: whatever is no link. On
// Windows a link's reparse tag says so; under Wine a link to a file is listed
// as the file it leads to, and only an open tells them apart (an empty file
// counts nothing either way; one on another file system is a link there).
bool counts(const Opened& dir, const EntryInfo& e) {
    if (e.is_reparse()) return !IsReparseTagNameSurrogate(e.reparse_tag);
    if (!under_wine() || e.size == 0) return true;
    if (e.id == 0) return false;
    Opened entry;
    return open_at(dir, e.name, FILE_READ_ATTRIBUTES, OPEN_SELF, entry) == 0;
}

struct SizeWalk {
    const Ground* ground = nullptr;
    SizeTotal total;
    WorkPool<NodePtr>* pool = nullptr;
    std::stop_token stop;

    // Measures the directory's files and hands on its subdirectories.
    template <class Push>
    void work(NodePtr& node, Push& push) {
        if (stop.stop_requested()) {
            // Nothing more is listed; what is pending drains without being read.
            pool->stop();
            return;
        }
        Opened own;
        DWORD error = 0;
        const Opened* dir = listing(*node, *ground, own, error);
        if (!dir) return;
        std::uint64_t sum = 0;
        std::vector<std::pair<std::wstring, std::uint64_t>> subdirs;
        for_each_entry(dir->get(), [&](const EntryInfo& e) {
            walk_worked();
            if (!one_component(e.name)) return true;  // never opened, so nothing of it can be freed
            if (e.enterable())
                subdirs.emplace_back(e.name, e.id);
            else if (!e.is_dir() && counts(*dir, e))
                sum = add_sizes(sum, e.size);
            return !stop.stop_requested();
        });
        total.add(sum);
        if (subdirs.empty() || !anchors(node->depth))
            node->handle.reset();
        else if (own)
            node->handle = std::move(own);
        own.reset();
        for (const auto& [name, id] : subdirs) push(std::make_shared<Node>(node, name, node->depth + 1, id));
    }
};

}  // namespace

namespace windows_engine {

std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads, std::stop_token stop) {
    const std::wstring entry = widen(name);
    const Ground ground(folder.held().dir, folder.held().inner, entry);
    NodePtr top;
    if (top_of(ground, entry, top) != Top::folder) return 0;
    SizeWalk size;
    size.ground = &ground;
    WorkPool<NodePtr> pool{POOL_LIMIT};
    size.pool = &pool;
    size.stop = std::move(stop);
    pool.run(std::move(top), default_threads(threads), [&](NodePtr& node) { work_from(pool, node, size); });
    return size.total.get();
}

}  // namespace windows_engine
}  // namespace tarvex
