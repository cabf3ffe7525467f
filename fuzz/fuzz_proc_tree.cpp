// A /proc tree as the process listing reads it, every file's text from the
// input: the Linux build reads the kernel's, the executable under Wine reads
// it through Wine's view, and a process can write what its own command line
// and name say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "process_control.h"

namespace {

// The input's pieces, split at each 0x01 byte, become in turn the files of
// processes 100 to 103 and of one other thread of each: cmdline, stat,
// status; thread 1000+pid's stat and cmdline. Whatever is missing reads as
// nothing.
constexpr const char* FILES[] = {"cmdline", "stat", "status", "task/T/stat", "task/T/cmdline"};
constexpr int PIDS[] = {100, 101, 102, 103};

struct Tree {
    std::map<std::string, std::string> files;
    std::vector<std::string> texts;

    explicit Tree(std::string_view input) {
        std::size_t piece = 0;
        for (;;) {
            const std::size_t cut = input.find('\x01');
            const std::string_view text = input.substr(0, cut);
            const int pid = PIDS[piece / std::size(FILES) % std::size(PIDS)];
            std::string file = FILES[piece % std::size(FILES)];
            if (const auto t = file.find("/T/"); t != std::string::npos) file.replace(t + 1, 1, std::to_string(1000 + pid));
            if (piece < std::size(FILES) * std::size(PIDS)) files[std::to_string(pid) + "/" + file] = std::string(text);
            texts.emplace_back(text);
            ++piece;
            if (cut == std::string_view::npos) break;
            input.remove_prefix(cut + 1);
        }
    }

    tarvex::ProcTree view() const {
        return {[](const std::string& folder) {
                    std::vector<std::string> names;
                    if (folder.empty()) {
                        for (int pid : PIDS) names.push_back(std::to_string(pid));
                        names.push_back("self");
                    } else if (folder.ends_with("/task")) {
                        names = {folder.substr(0, folder.find('/')), std::to_string(1000 + std::stoi(folder))};
                    }
                    return names;
                },
                [this](const std::string& file) -> std::optional<std::string> {
                    const auto it = files.find(file);
                    if (it == files.end()) return std::nullopt;
                    return it->second;
                }};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Tree tree(input);
    const tarvex::ProcTree proc = tree.view();
    constexpr unsigned UID = 1000;
    const auto found = tarvex::fivem_processes_under(proc, UID, 101);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& p = found[i];
        // Only FiveM's images, each process once, in order, never this program.
        if (!tarvex::is_fivem_image(p.image) || p.pid == 101) std::abort();
        if (i > 0 && found[i - 1].pid >= p.pid) std::abort();
        // Only a process of the user's, its image from a command line of its own.
        const std::string dir = std::to_string(p.pid);
        if (tarvex::status_real_uid(tree.files.at(dir + "/status")) != UID) std::abort();
        const std::string own = tree.files.count(dir + "/cmdline") ? tree.files.at(dir + "/cmdline") : "";
        const auto thread = tree.files.find(dir + "/task/" + std::to_string(1000 + p.pid) + "/cmdline");
        const bool from_own = own.find(p.image) != std::string::npos;
        const bool from_thread = thread != tree.files.end() && thread->second.find(p.image) != std::string::npos;
        if (!from_own && !from_thread) std::abort();
        // A process just listed has not ended.
        if (tarvex::wine_process_ended(proc, p)) std::abort();
    }
    for (const std::string& text : tree.texts) {
        (void)tarvex::status_real_uid(text);
        const std::string image = tarvex::wine_image_name(text);
        if (text.find(image) == std::string::npos) std::abort();
    }
    return 0;
}
