// FiveM's processes on Windows: listed with tasklist, or the system's process
// snapshot where tasklist fails, and stopped with taskkill, then by process
// id. Each command runs straight from an argument list (CreateProcessW, no
// shell), without a console window, its output through a pipe, under a
// time-out. Under Wine, FiveM run in another prefix is found in /proc; where
// the program does its Unix-side work with the Linux engine, FiveM of every
// prefix, this one's too, is found and stopped as the Linux build does it
// (process_control.cpp): the prefix's own processes are Unix processes like
// any other's, and its wine server and the program are no FiveM.

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "process_control.h"
#include "process_control_win.h"
#include "text.h"
#include "text_win.h"
#include "win_handle.h"
#include "wine.h"

namespace tarvex {

ProcessCommands default_process_commands() {
    // From the system directory only, so a program planted beside ours
    // cannot stand in for the real command.
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    const std::filesystem::path system = n > 0 && n < MAX_PATH ? std::filesystem::path(std::wstring(dir, n))
                                                               : std::filesystem::path(L"C:\\Windows\\System32");
    return {system / L"tasklist.exe", system / L"taskkill.exe", COMMAND_TIMEOUT,
            wine_dos_path("/proc").value_or(std::filesystem::path())};
}

namespace {

// Both commands start without a console window, so none flashes up.
constexpr DWORD NO_WINDOW = CREATE_NO_WINDOW;

std::mutex commands_mutex;
std::optional<ProcessCommands> commands_override;

ProcessCommands current_commands() {
    std::lock_guard lock(commands_mutex);
    return commands_override ? *commands_override : default_process_commands();
}

// Appends what the pipe holds now, without waiting for more.
bool drain(HANDLE pipe, std::string& out) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;  // closed
        if (available == 0) return true;
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, chunk, available < sizeof chunk ? available : DWORD(sizeof chunk), &got, nullptr))
            return false;
        out.append(chunk, got);
    }
}

// A name as tasklist printed it, in the ANSI code page. Bytes that the code
// page cannot decode are replaced rather than lose the name: such a name still
// says that FiveM runs, and its process is stopped by its id.
std::string from_ansi(const std::string& bytes) {
    for (const DWORD flags : {DWORD(MB_ERR_INVALID_CHARS), DWORD(0)}) {
        const int n = MultiByteToWideChar(CP_ACP, flags, bytes.data(), int(bytes.size()), nullptr, 0);
        if (n == 0) continue;
        std::wstring wide(std::size_t(n), L'\0');
        MultiByteToWideChar(CP_ACP, flags, bytes.data(), int(bytes.size()), wide.data(), n);
        return narrow(wide);
    }
    return {};
}

}  // namespace

void set_process_commands(std::optional<ProcessCommands> commands) {
    std::lock_guard lock(commands_mutex);
    commands_override = std::move(commands);
}

std::optional<CommandResult> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout) {
    std::wstring command_line = widen(quote_windows_argument(narrow(program.native())));
    for (const std::string& arg : args) command_line += L' ' + widen(quote_windows_argument(arg));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle read_end, write_end;
    if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) return std::nullopt;
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    // The null device serves as the child's input and takes its error output:
    // only standard output is the listing, and a warning on standard error
    // must not be read as part of it.
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr));

    // Only the pipe and the null device are handed to the child.
    HANDLE inherited[2] = {write_end.get(), null_device.get()};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::string attr_buffer(attr_size, '\0');
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return std::nullopt;
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                              null_device ? sizeof inherited : sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attrs;

    PROCESS_INFORMATION info{};
    const std::wstring application = program.native();
    const BOOL started =
        CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attrs);
    if (!started) return std::nullopt;
    Handle process(info.hProcess), thread(info.hThread);
    write_end.reset();  // the child holds the only write end now

    std::string output;
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeout.count());
    for (;;) {
        const bool open = drain(read_end.get(), output);
        if (WaitForSingleObject(process.get(), open ? 10 : 50) == WAIT_OBJECT_0) break;
        if (GetTickCount64() >= deadline) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
            return std::nullopt;
        }
    }
    drain(read_end.get(), output);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.get(), &exit_code);
    return CommandResult{std::move(output), exit_code};
}

namespace {

// One of FiveM's processes as a listing named it.
struct Listed {
    std::string image;
    DWORD pid = 0;  // 0 when the listing gave none
};

template <class Process>
void add_name(std::vector<std::string>& names, const Process& process) {
    if (std::find(names.begin(), names.end(), process.image) == names.end()) names.push_back(process.image);
}

// The user of a process, from its token; nothing when it cannot be read.
std::optional<std::string> user_of(HANDLE process) {
    Handle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.out())) return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) return std::nullopt;
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

std::optional<std::string> current_user() {
    static const std::optional<std::string> user = user_of(GetCurrentProcess());
    return user;
}

// Whether a listed process is surely another user's: only then is it left
// out. Another user's FiveM uses that user's cache and must not keep this
// user's run from cleaning; but a FiveM of this user's taken for another's
// would have its cache deleted under it. So a process that has ended since
// it was listed (the next listing no longer names it), or whose owner cannot
// be read, counts as this user's. One that cannot be opened even for the
// least of queries is another user's: Windows grants that query on every
// process of the user's own, elevated ones included, and refuses it on other
// users' to all but administrators, who can read the owner.
bool another_users(DWORD pid) {
    if (pid == 0) return false;
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    const auto user = user_of(process.get()), me = current_user();
    return user && me && *user != *me;
}

// FiveM's processes in the system's process snapshot, in its order;
// nothing when no snapshot can be taken.
std::vector<Listed> snapshot_fivem() {
    std::vector<Listed> found;
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        std::string image = narrow(entry.szExeFile);
        if (is_fivem_image(image)) found.push_back({std::move(image), entry.th32ProcessID});
    }
    return found;
}

// The current user's FiveM processes in this system (under Wine, this
// prefix): as tasklist lists them, or, where it cannot run, outlives its
// time-out or lists no process at all (Wine 8's prints nothing), as the
// process snapshot holds them.
std::vector<Listed> own_fivem(const ProcessCommands& commands) {
    std::vector<Listed> found;
    const auto result = run_captured(commands.tasklist, {"/FO", "CSV", "/NH"}, commands.timeout);
    const TasklistListing listing = result ? parse_tasklist(result->output) : TasklistListing{};
    if (listing.names_a_process || !listing.fivem.empty()) {
        for (const TasklistProcess& process : listing.fivem)
            found.push_back({from_ansi(process.image), DWORD(process.pid)});
    } else {
        found = snapshot_fivem();
    }
    std::erase_if(found, [](const Listed& process) { return another_users(process.pid); });
    return found;
}

// /proc as seen through the folder `proc` of Wine's view of the Unix side.
ProcTree unix_view(const std::filesystem::path& proc) {
    // The relative paths have "/" between their parts; a "\\?\" path takes only "\".
    const auto under = [proc](const std::string& relative) {
        std::wstring path = proc.native();
        if (!relative.empty()) path += L'\\' + widen(relative);
        std::replace(path.begin(), path.end(), L'/', L'\\');
        return path;
    };
    return {[under](const std::string& folder) {
                std::vector<std::string> names;
                WIN32_FIND_DATAW entry;
                const HANDLE find = FindFirstFileExW((under(folder) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
                if (find == INVALID_HANDLE_VALUE) return names;
                do {
                    names.push_back(narrow(entry.cFileName));
                } while (FindNextFileW(find, &entry));
                FindClose(find);
                return names;
            },
            [under](const std::string& file) -> std::optional<std::string> {
                const Handle handle(CreateFileW(under(file).c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
                if (!handle) return std::nullopt;
                // Read to the end rather than by the size: /proc's files show 0.
                constexpr std::size_t LIMIT = 65536;
                std::string text;
                char chunk[4096];
                DWORD got = 0;
                while (text.size() < LIMIT) {
                    const DWORD want = DWORD(std::min(sizeof chunk, LIMIT - text.size()));
                    if (!ReadFile(handle.get(), chunk, want, &got, nullptr)) return std::nullopt;
                    if (got == 0) break;
                    text.append(chunk, got);
                }
                return text;
            }};
}

// Under Wine, the user's FiveM processes in every prefix, as the Linux build
// finds them in /proc: the Windows image name from the first argument, the
// real user the player's. This prefix's are among them too (their names are
// the snapshot's already); those of other prefixes show nowhere else, since
// each prefix's wine server knows only its own.
std::vector<WineProcess> fivem_under_wine(const std::filesystem::path& unix_proc) {
    if (unix_proc.empty()) return {};
    const ProcTree proc = unix_view(unix_proc);
    // Wine's server opens every file for the prefix's processes, so "self" is
    // the wine server here: it runs as the player, as every prefix of the
    // player's does.
    const auto status = proc.read("self/status");
    const auto uid = status ? status_real_uid(*status) : std::nullopt;
    if (!uid) return {};
    // This program is no FiveM: nothing to leave out.
    return fivem_processes_under(proc, *uid, 0);
}

// Ends process `pid` once the handle that ends it shows a live process of
// the current user's, running one of FiveM's images, that had started by
// `listed_at`: an id that has since been given to a later process is never
// ended.
bool end_by_id(DWORD pid, const FILETIME& listed_at) {
    const Handle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    std::wstring path(32768, L'\0');
    DWORD length = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) return false;
    const std::wstring_view image(path.data(), length);
    if (!is_fivem_image(narrow(image.substr(image.find_last_of(L"\\/") + 1)))) return false;
    const auto user = user_of(process.get()), me = current_user();
    if (!user || !me || *user != *me) return false;
    FILETIME created, exited, kernel, user_time;
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user_time)) return false;
    if (CompareFileTime(&created, &listed_at) > 0) return false;
    return TerminateProcess(process.get(), 1);
}

}  // namespace

std::vector<std::string> running_fivem_processes() {
    if (uses_linux_engine()) return running_fivem_in_proc();
    const ProcessCommands commands = current_commands();
    std::vector<std::string> names;
    for (const Listed& process : own_fivem(commands)) add_name(names, process);
    // A name of this prefix's may come again from /proc in other letter case.
    for (const WineProcess& process : fivem_under_wine(commands.unix_proc)) {
        const std::string key = ascii_lower(process.image);
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return ascii_lower(n) == key; }))
            names.push_back(process.image);
    }
    return names;
}

std::vector<std::string> fivem_out_of_reach(const std::vector<std::string>& running) {
    if (uses_linux_engine()) return {};
    const ProcessCommands commands = current_commands();
    const std::vector<WineProcess> elsewhere = fivem_under_wine(commands.unix_proc);
    if (elsewhere.empty()) return {};
    const std::vector<Listed> here = own_fivem(commands);
    const auto named = [](const auto& processes, const std::string& key) {
        return std::any_of(processes.begin(), processes.end(),
                           [&](const auto& process) { return ascii_lower(process.image) == key; });
    };
    std::vector<std::string> out;
    for (const std::string& name : running) {
        const std::string key = ascii_lower(name);
        if (named(elsewhere, key) && !named(here, key)) out.push_back(name);
    }
    return out;
}

std::vector<std::string> kill_fivem() {
    if (uses_linux_engine()) return kill_fivem_in_proc();
    const ProcessCommands commands = current_commands();
    std::vector<std::string> names, stopped;
    for (const Listed& process : own_fivem(commands)) add_name(names, process);
    // Under Wine no tree is asked for. Wine's taskkill takes a tree by parent
    // ids alone, and Wine gives an ended process's id to a new one soon, so
    // any program of the prefix whose parent has ended (a launcher's, Wine's
    // own device host) may be taken for a child of FiveM's there. FiveM's
    // processes all carry its names, which are asked for one by one.
    const bool trees = !under_wine();
    for (const std::string& name : names) {
        const auto asked = trees ? run_captured(commands.taskkill, {"/F", "/T", "/IM", name}, commands.timeout)
                                 : run_captured(commands.taskkill, {"/F", "/IM", name}, commands.timeout);
        if (asked) stopped.push_back(name);
    }
    // What taskkill left (Wine 10's ends only the first process of a name),
    // each by its id. FiveM run in another Wine prefix is out of reach of
    // this prefix's calls: it stays, and the next listing names it.
    const std::vector<Listed> left = snapshot_fivem();
    FILETIME listed_at;
    GetSystemTimeAsFileTime(&listed_at);
    for (const Listed& process : left)
        if (end_by_id(process.pid, listed_at)) add_name(stopped, process);
    std::this_thread::sleep_for(STOP_GRACE);
    return stopped;
}

}  // namespace tarvex
