// The Linux side of the property test for the executable under Wine
// (tests/windows/test_fs_property_wine.cpp), which starts it as Wine starts a
// Unix program: a Windows program cannot make these trees, nor read what is
// left of them as Linux sees it. What it finds goes to files in the seed's
// folder DIR, since Wine hands a Unix program no pipe.
//
//   property_tree make SEED DIR   plants the seed's tree (fs_property_tree.h) in the empty folder DIR,
//                                 its model kept in DIR/model
//   property_tree check DIR       checks DIR/outcome (fs_property_run.h), the run on DIR/cache, against
//                                 the model: each fault goes to DIR/faults, each ended by a NUL;
//                                 exits with 0 when there is none, 1 when there are
//   property_tree clean DIR       undoes the tree's immutable flags and removes everything in DIR

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fs_property_run.h"
#include "fs_property_tree.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace tarvex::testing;

namespace {

// The model on file: every text with its length first, since a name may hold any byte.
void put(std::ostream& out, const std::string& text) { out << text.size() << ':' << text; }
void put(std::ostream& out, std::uint64_t number) { put(out, std::to_string(number)); }

bool get(std::istream& in, std::string& text) {
    std::size_t size = 0;
    if (!(in >> size) || in.get() != ':') return false;
    text.resize(size);
    return bool(in.read(text.data(), std::streamsize(size)));
}
bool get(std::istream& in, std::uint64_t& number) {
    std::string text;
    if (!get(in, text)) return false;
    number = std::stoull(text);
    return true;
}

struct Kept {
    SeedTree tree;
    std::vector<fs::path> immutable;
};

bool save(const fs::path& file, const Kept& kept) {
    std::ofstream out(file, std::ios::binary);
    const Model& model = kept.tree.model;
    put(out, model.size);
    put(out, model.unremovable);
    put(out, model.entries.size());
    for (const Entry& entry : model.entries) {
        put(out, entry.path.native());
        put(out, entry.counted);
    }
    put(out, kept.tree.canary_before.size());
    for (const auto& [name, print] : kept.tree.canary_before) {
        put(out, name);
        put(out, print);
    }
    put(out, kept.immutable.size());
    for (const fs::path& path : kept.immutable) put(out, path.native());
    return bool(out);
}

bool load(const fs::path& dir, Kept& kept) {
    std::ifstream in(dir / "model", std::ios::binary);
    SeedTree& tree = kept.tree;
    tree.canary = dir / "canary";
    tree.cache = dir / "cache";
    std::uint64_t unremovable = 0, count = 0;
    if (!get(in, tree.model.size) || !get(in, unremovable) || !get(in, count)) return false;
    tree.model.unremovable = unremovable != 0;
    for (std::string path; count > 0 && get(in, path); --count) {
        tree.model.entries.push_back({path, 0});
        if (!get(in, tree.model.entries.back().counted)) return false;
    }
    if (count != 0 || !get(in, count)) return false;
    for (std::string name, print; count > 0 && get(in, name) && get(in, print); --count)
        tree.canary_before[name] = print;
    if (count != 0 || !get(in, count)) return false;
    for (std::string path; count > 0 && get(in, path); --count) kept.immutable.push_back(path);
    return count == 0;
}

int usage() {
    std::fprintf(stderr, "usage: property_tree make SEED DIR | check DIR | clean DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
        const fs::path dir = argv[3];
        Kept kept;
        // Kept before the tree is planted, so that a clean after a make that failed midway still undoes them.
        const auto make_immutable = [&](const fs::path& path) {
            kept.immutable.push_back(path);
            return save(dir / "model", kept) && TempDir::set_immutable(path, true);
        };
        try {
            kept.tree = plant(std::strtoull(argv[2], nullptr, 10), dir, false, make_immutable);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "property_tree: %s\n", e.what());
            save(dir / "model", kept);
            return 1;
        }
        return save(dir / "model", kept) ? 0 : 1;
    }
    if (argc != 3) return usage();
    const fs::path dir = argv[2];
    Kept kept;
    if (std::strcmp(argv[1], "check") == 0) {
        const auto outcome = read_outcome(dir / "outcome");
        if (!load(dir, kept) || !outcome) return 2;
        const auto found = faults(kept.tree, *outcome, ::geteuid() == 0, '\\');
        std::ofstream out(dir / "faults", std::ios::binary);
        for (const std::string& fault : found) out << fault << '\0';
        return out ? found.empty() ? 0 : 1 : 2;
    }
    if (std::strcmp(argv[1], "clean") == 0) {
        load(dir, kept);
        for (const fs::path& path : kept.immutable) TempDir::set_immutable(path, false);
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) fs::remove_all(entry.path(), error);
        return fs::is_empty(dir, error) ? 0 : 1;
    }
    return usage();
}
