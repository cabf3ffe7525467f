#pragma once
// Under Wine, runs a Linux command (a program and its arguments): what only
// the Linux side can make or do, such as symbolic links, names holding a
// backslash, or a rename the run's hold does not stop. With `wait`, true
// when it exited with 0; without, true when it started.
#include <windows.h>

#include <string>
#include <vector>

namespace tarvex::testing {

inline bool unix_run(std::vector<std::string> args, bool wait = true) {
    using Spawn = LONG(__cdecl*)(char* const*, int);
    const auto spawn = reinterpret_cast<Spawn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "__wine_unix_spawnvp")));
    if (!spawn) return false;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return spawn(argv.data(), wait) == 0;
}

}  // namespace tarvex::testing
