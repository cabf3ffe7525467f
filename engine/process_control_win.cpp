// FiveM's processes on Windows, listed with tasklist and stopped with taskkill,
// each run straight from an argument list (CreateProcessW, no shell), without
// a console window, its output through a pipe, under a time-out.

#include <windows.h>

#include <mutex>
#include <thread>

#include "process_control.h"
#include "process_control_win.h"
#include "text.h"
#include "text_win.h"
#include "win_handle.h"

namespace tarvex {

ProcessCommands default_process_commands() {
    // From the system directory only, so a program planted beside ours
    // cannot stand in for the real command.
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    const std::filesystem::path system = n > 0 && n < MAX_PATH ? std::filesystem::path(std::wstring(dir, n))
                                                               : std::filesystem::path(L"C:\\Windows\\System32");
    return {system / L"tasklist.exe", system / L"taskkill.exe", std::chrono::milliseconds(15000)};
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

std::optional<std::string> from_ansi(const std::string& bytes) {
    if (bytes.empty()) return std::string();
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), wide.data(), n);
    return narrow(wide);
}

}  // namespace

void set_process_commands(std::optional<ProcessCommands> commands) {
    std::lock_guard lock(commands_mutex);
    commands_override = std::move(commands);
}

std::optional<std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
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
    return from_ansi(output);
}

std::vector<std::string> running_fivem_processes() {
    const ProcessCommands commands = current_commands();
    const auto output = run_captured(commands.tasklist, {"/FO", "CSV", "/NH"}, commands.timeout);
    return output ? fivem_processes_in(*output) : std::vector<std::string>{};
}

std::vector<std::string> kill_fivem() {
    std::vector<std::string> stopped;
    const ProcessCommands commands = current_commands();
    for (const std::string& name : running_fivem_processes()) {
        if (run_captured(commands.taskkill, {"/F", "/T", "/IM", name}, commands.timeout)) stopped.push_back(name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return stopped;
}

}  // namespace tarvex
