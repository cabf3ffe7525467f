// Writes a cache-like tree that is the same for the same seed: files of
// 1-64 KiB with random names in folders up to 6 deep, plus a few large files.
// With `sparse` the files get their sizes without their data being written:
// the same tree for walking and measuring, made in seconds on a real disk.
// Usage: gen_tree DIR [files=100000] [folders=2000] [large=3] [seed=42] [read_only=0] [sparse=0]

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gen_tree DIR [files] [folders] [large] [seed] [read_only] [sparse]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const long files = argc > 2 ? std::atol(argv[2]) : 100000;
    const long folders = argc > 3 ? std::atol(argv[3]) : 2000;
    const long large = argc > 4 ? std::atol(argv[4]) : 3;
    const unsigned seed = argc > 5 ? unsigned(std::atol(argv[5])) : 42;
    const bool read_only = argc > 6 && std::atoi(argv[6]) != 0;
    const bool sparse = argc > 7 && std::atoi(argv[7]) != 0;

    std::mt19937_64 random(seed);
    const auto name = [&] {
        static const char hex[] = "0123456789abcdef";
        std::string n(16, '0');
        for (char& c : n) c = hex[random() % 16];
        return n;
    };

    // Folders: each hangs below a random earlier one, no deeper than 6.
    std::vector<std::pair<fs::path, int>> dirs{{root, 0}};
    fs::create_directories(root);
    while (long(dirs.size()) < folders) {
        const auto& [parent, depth] = dirs[random() % dirs.size()];
        if (depth >= 6) continue;
        fs::path dir = parent / name();
        fs::create_directory(dir);
        dirs.emplace_back(std::move(dir), depth + 1);
    }

    std::vector<char> data(128 << 20, 'c');
    const auto write = [&](const fs::path& p, std::size_t size) {
        if (sparse) {
            std::ofstream(p, std::ios::binary).close();
            fs::resize_file(p, size);
        } else {
            std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(size));
        }
        if (read_only) ::chmod(p.c_str(), 0444);
    };
    for (long i = 0; i < files; ++i)
        write(dirs[random() % dirs.size()].first / (name() + ".bin"), 1024 + random() % (63 * 1024 + 1));
    for (long i = 0; i < large; ++i) write(dirs[random() % dirs.size()].first / (name() + ".big"), data.size());
    return 0;
}
