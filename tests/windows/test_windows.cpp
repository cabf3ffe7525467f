// The Windows paths of the engine and the window unit, run under Wine:
// read-only attributes and hard links, files held open here and by another
// process, deep paths and the deepest chain of folders, junctions and links,
// process control through stand-in commands, the registry, the drive scan,
// the taskbar style and minimising, and the version resource.

#include <windows.h>
#include <tlhelp32.h>
#include <winioctl.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "branding.h"
#include "cleaning_run.h"
#include "discovery.h"
#include "fs_ops.h"
#include "native_window.h"
#include "os.h"
#include "process_control.h"
#include "process_control_win.h"
#include "temp_dir.h"
#include "text.h"
#include "text_win.h"
#include "unix_run.h"
#include "win_handle.h"
#include "wine.h"
#include "work_pool.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::unix_run;
using testing::write_file;

std::wstring long_form(const fs::path& p) { return L"\\\\?\\" + fs::absolute(p).wstring(); }

fs::path beside_me(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / name;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool read_only(const fs::path& p) { return GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_READONLY; }

// delete_tree(cache) while `file` is held open for reading, shared with
// readers only, as a program that reads it holds it: it cannot be deleted
// until the handle is closed. Nothing when the file could not be held.
std::optional<DeleteResult> delete_while_held(const fs::path& cache, const fs::path& file) {
    const Handle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!held) return std::nullopt;
    return delete_tree(cache);
}

// A folder outside the cache, with a read-only file, that links must never reach.
struct Canary {
    explicit Canary(const fs::path& where) : root(where) {
        write_file(root / "precious.txt", 1000);
        SetFileAttributesW((root / "precious.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    }
    bool intact() const { return fs::exists(root / "precious.txt") && read_only(root / "precious.txt"); }
    fs::path root;
};

// A directory junction, as mklink /J makes it.
bool make_junction(const fs::path& link, const fs::path& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    const Handle h(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return false;
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::wstring print = fs::absolute(target).wstring();
    std::vector<char> buffer(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) +
                             (substitute.size() + print.size() + 2) * sizeof(wchar_t));
    auto* header = reinterpret_cast<DWORD*>(buffer.data());
    header[0] = IO_REPARSE_TAG_MOUNT_POINT;
    auto* words = reinterpret_cast<WORD*>(buffer.data() + sizeof(DWORD));
    words[0] = WORD(buffer.size() - 8);  // ReparseDataLength
    words[1] = 0;
    words[2] = 0;                                                // SubstituteNameOffset
    words[3] = WORD(substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
    words[4] = WORD((substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
    words[5] = WORD(print.size() * sizeof(wchar_t));             // PrintNameLength
    auto* names = reinterpret_cast<wchar_t*>(buffer.data() + 8 + 8);
    std::copy(substitute.begin(), substitute.end(), names);
    std::copy(print.begin(), print.end(), names + substitute.size() + 1);
    DWORD returned = 0;
    return DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0, &returned,
                           nullptr);
}

// Why make_junction failed, right after it did. Wine 8 and Wine 10 refuse
// FSCTL_SET_REPARSE_POINT (error 50, not supported); nor is there another way
// there: their cmd's mklink /J is not implemented, and CreateSymbolicLinkW
// reports success but makes no link.
std::string no_junctions(DWORD error = GetLastError()) {
    return "this system cannot make junctions (error " + std::to_string(error) +
           "; Wine 8 and 10 refuse FSCTL_SET_REPARSE_POINT and make no symbolic links)";
}

// ---- What this system's file layer offers ---------------------------------------

// Whether a file can be deleted with the given FileDispositionInfoEx flags
// (POSIX semantics: Windows 10 1709 and later, on NTFS; ignoring the read-only
// attribute: 1809 and later). Wine 8 refuses the whole information class.
bool disposition_ex_works(const fs::path& dir, DWORD flags, bool read_only_file) {
    const fs::path probe = dir / "disposition-probe";
    write_file(probe, 1);
    if (read_only_file) SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
    Handle h(CreateFileW(probe.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr));
    const BOOL ok = SetFileInformationByHandle(h.get(), FILE_INFO_BY_HANDLE_CLASS(21), &flags, sizeof flags);
    h.reset();
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(probe.c_str());
    return ok;
}
constexpr DWORD DELETE_POSIX = 0x1 | 0x2;
constexpr DWORD IGNORE_READ_ONLY = 0x10;

// A file held open by another process with delete sharing, as a scanner or the
// indexer holds it, until this object goes.
class HeldElsewhere {
public:
    HeldElsewhere(const fs::path& file, const fs::path& ready) : ready_(ready) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        Handle child_input;  // the child's end: ours goes once the child has inherited it
        if (!CreatePipe(child_input.out(), input_.out(), &inherit, 0)) return;
        SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_input.get();
        std::wstring command = L"\"" + beside_me(L"hold_file.exe").wstring() + L"\" \"" + file.wstring() + L"\" \"" +
                               ready.wstring() + L"\"";
        PROCESS_INFORMATION started{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
            process_.reset(started.hProcess);
            thread_.reset(started.hThread);
            for (int i = 0; i < 1000 && !fs::exists(ready); ++i) Sleep(10);
        }
    }
    ~HeldElsewhere() {
        input_.reset();  // its input ends: it lets go and exits
        if (process_) WaitForSingleObject(process_.get(), 10000);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;
    bool holding() const { return fs::exists(ready_); }

private:
    fs::path ready_;
    Handle input_, process_, thread_;
};

// Makes `name` in the open directory `dir`: a folder, or a file of `bytes` bytes.
Handle make_at(HANDLE dir, const wchar_t* name, bool folder, DWORD bytes = 0) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, 0, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE raw = nullptr;
    const NTSTATUS status = NtCreateFile(
        &raw, (folder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : GENERIC_WRITE) | SYNCHRONIZE, &attributes, &io, nullptr,
        0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
        (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) return {};
    Handle made(raw);
    const std::string data(bytes, 'x');
    DWORD written = 0;
    if (bytes) WriteFile(made.get(), data.data(), bytes, &written, nullptr);
    return made;
}

// About how many bytes of stack `work` uses: the stack below this frame is
// painted with a pattern first, and afterwards the deepest word changed is
// sought. A walk that recursed once per level would use more with every level.
constexpr std::size_t PAINTED = 512 * 1024;
constexpr std::uint64_t PAINT = 0x5A5AA5A55A5AA5A5ull;

// The address of the painted words, just below the caller's frame.
[[gnu::noinline]] std::uintptr_t paint_stack() {
    auto* words = static_cast<volatile std::uint64_t*>(__builtin_alloca(PAINTED));
    for (std::size_t i = 0; i < PAINTED / 8; ++i) words[i] = PAINT;
    return reinterpret_cast<std::uintptr_t>(words);
}

[[gnu::noinline]] std::size_t stack_used_by(const std::function<void()>& work) {
    auto* words = reinterpret_cast<volatile std::uint64_t*>(paint_stack());
    work();
    std::size_t i = 0;
    while (i < PAINTED / 8 && words[i] == PAINT) ++i;
    return PAINTED - i * 8;
}

// The Linux path under Wine, or nothing on Windows.
std::optional<std::string> unix_path(const fs::path& p) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!to_unix) return std::nullopt;
    char* unix_text = to_unix(p.c_str());
    if (!unix_text) return std::nullopt;
    std::string text(unix_text);
    HeapFree(GetProcessHeap(), 0, unix_text);
    return text;
}

std::optional<std::size_t> unix_path_length(const fs::path& p) {
    const auto text = unix_path(p);
    return text ? std::optional(text->size()) : std::nullopt;
}

// ---- Measuring and deleting -----------------------------------------------------

// The walks' threads follow the process's affinity mask, not the machine's
// count of processors: confined to one processor, two threads.
TEST(WindowsFs, TwoThreadsForEachProcessorTheProcessMayRunOn) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    ASSERT_NE(process, 0u);
    EXPECT_EQ(usable_cpus(), unsigned(std::popcount(std::uint64_t(process))));
    const DWORD_PTR lowest = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const unsigned confined = usable_cpus(), threads = default_threads(0);
    SetProcessAffinityMask(GetCurrentProcess(), process);
    EXPECT_EQ(confined, 1u);
    EXPECT_EQ(threads, 2u);
}

TEST(WindowsFs, ReadOnlyFilesGoThroughTheErrorHandler) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) {
        write_file(dir / "cache" / ("sub" + std::to_string(i)) / "f.bin", 100);
        ASSERT_TRUE(SetFileAttributesW((dir / "cache" / ("sub" + std::to_string(i)) / "f.bin").c_str(),
                                       FILE_ATTRIBUTE_READONLY));
    }
    EXPECT_EQ(folder_size(dir / "cache"), 500u);
    const DeleteResult result = delete_tree(dir / "cache");
    EXPECT_TRUE(result.gone);
    EXPECT_TRUE(result.errors.empty());

    write_file(dir / "ro.bin", 5);
    SetFileAttributesW((dir / "ro.bin").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(DeleteFileW((dir / "ro.bin").c_str()));
    EXPECT_NO_THROW(_force_remove(FsOp::remove_file, dir / "ro.bin"));
    EXPECT_FALSE(fs::exists(dir / "ro.bin"));
    EXPECT_THROW(_force_remove(FsOp::remove_file, dir / "missing.bin"), std::system_error);
}

TEST(WindowsFs, AFileHeldOpenIsTheOnlyError) {
    TempDir dir;
    const fs::path cache = dir / "cache";
    write_file(cache / "a" / "held.bin", 10);
    write_file(cache / "a" / "free.bin", 10);
    write_file(cache / "b" / "more.bin", 10);
    const auto result = delete_while_held(cache, cache / "a" / "held.bin");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->gone);
    ASSERT_EQ(result->errors.size(), 1u);
    EXPECT_TRUE(result->errors[0].starts_with(path_text(cache / "a" / "held.bin") + " -> ")) << result->errors[0];
    EXPECT_GT(result->errors[0].size(), path_text(cache / "a" / "held.bin").size() + 4);
    EXPECT_FALSE(fs::exists(cache / "a" / "free.bin"));
    EXPECT_FALSE(fs::exists(cache / "b"));
}

TEST(WindowsFs, DeepPathsAreMeasuredAndDeletedCompletely) {
    TempDir dir;
    std::wstring deep = long_form(dir / "cache");
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    int files = 0;
    while (deep.size() < 600) {
        deep += L"\\folder-with-a-long-name-" + std::to_wstring(files);
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
        const Handle f(CreateFileW((deep + L"\\f.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(f);
        DWORD written = 0;
        WriteFile(f.get(), "0123456789", 10, &written, nullptr);
        ++files;
    }
    EXPECT_EQ(folder_size(dir / "cache"), 10u * files);
    const DeleteResult result = delete_tree(dir / "cache");
    EXPECT_TRUE(result.gone);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(GetFileAttributesW(long_form(dir / "cache").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsFs, TheDeepestChainIsMeasuredAndDeletedCompletelyWithoutDeepeningTheStack) {
    TempDir dir;
    const fs::path top = dir / "cache";
    // Under Wine the chain goes as deep as Wine can still reach by path: its
    // Linux path just under 4,096 bytes, with room for a file's name. Wine's
    // server resolves every path it opens component by component, which makes
    // a thousand-level chain cost minutes; 9-character names keep it to a few
    // hundred levels. On Windows, 2,500 one-character levels, far beyond what
    // a walk recursing on a 1 MB stack survived.
    const auto unix_length = unix_path_length(top);
    const std::wstring name = unix_length ? L"ddddddddd" : L"d";
    const std::size_t levels = unix_length ? (4095 - *unix_length - 2) / (name.size() + 1) : 2500;
    ASSERT_GT(levels, 300u);
    ASSERT_TRUE(CreateDirectoryW(top.c_str(), nullptr));
    Handle at(CreateFileW(top.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(at);
    std::wstring deepest = long_form(top);
    std::uint64_t bytes = 0;
    // Each folder made relative to the one above it.
    for (std::size_t level = 1; level <= levels; ++level) {
        at = make_at(at.get(), name.c_str(), true);
        ASSERT_TRUE(at) << "level " << level;
        deepest += L"\\" + name;
        if (level % 50 == 0 || level == levels) {
            make_at(at.get(), L"f", false, 10);  // made, written and closed
            bytes += 10;
        }
    }
    at.reset();
    ASSERT_NE(GetFileAttributesW((deepest + L"\\f").c_str()), INVALID_FILE_ATTRIBUTES) << "reachable by its path";
    if (unix_length) {
        EXPECT_FALSE(CreateDirectoryW((deepest + L"\\" + name).c_str(), nullptr)) << "Wine allows no deeper path";
    }

    EXPECT_EQ(folder_size(top), bytes);
    // On one thread, the calling one, whose stack must not grow with the depth.
    std::uint64_t measured = 0;
    DeleteResult result;
    const std::size_t stack = stack_used_by([&] {
        measured = folder_size(top, 1);
        result = delete_tree(top, 1);
    });
    EXPECT_LT(stack, 64u * 1024) << "bytes of stack for " << levels << " levels";
    EXPECT_EQ(measured, bytes);
    EXPECT_TRUE(result.gone);
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    EXPECT_EQ(GetFileAttributesW(long_form(top).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsFs, AReadOnlyFileWithAnotherLinkOutsideKeepsItsAttribute) {
    TempDir dir;
    Canary canary(dir / "outside");
    const fs::path cache = dir / "cache";
    write_file(cache / "single.bin", 10);
    ASSERT_TRUE(SetFileAttributesW((cache / "single.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    fs::create_directories(cache / "sub");
    const fs::path link = cache / "sub" / "link.bin";
    if (!CreateHardLinkW(link.c_str(), (canary.root / "precious.txt").c_str(), nullptr))
        GTEST_SKIP() << "this file system cannot make hard links";
    ASSERT_TRUE(read_only(link));

    // The error handler's repair would clear the attribute of the outside file too: it refuses.
    EXPECT_THROW(_force_remove(FsOp::remove_file, link), std::system_error);
    EXPECT_TRUE(canary.intact());

    const bool ignores_read_only = disposition_ex_works(dir.path(), DELETE_POSIX | IGNORE_READ_ONLY, true);
    EXPECT_EQ(folder_size(cache), 1010u);
    const DeleteResult result = delete_tree(cache);
    EXPECT_TRUE(canary.intact());
    EXPECT_EQ(fs::file_size(canary.root / "precious.txt"), 1000u);
    EXPECT_FALSE(fs::exists(cache / "single.bin"));
    if (ignores_read_only) {
        // The link goes as it is, without its attribute being touched.
        EXPECT_TRUE(result.gone);
        EXPECT_TRUE(result.errors.empty());
    } else {
        // Without a delete that ignores the attribute (before Windows 10 1809; Wine 8), the link stays and is named.
        EXPECT_FALSE(result.gone);
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_TRUE(result.errors[0].starts_with(path_text(link) + " -> ")) << result.errors[0];
        EXPECT_TRUE(read_only(link));
    }
}

TEST(WindowsFs, AFileHeldWithDeleteSharingByAnotherProgramGoesWithItsFolder) {
    TempDir dir;
    if (!disposition_ex_works(dir.path(), DELETE_POSIX, false))
        GTEST_SKIP() << "no POSIX delete semantics here (Wine 8 refuses FileDispositionInfoEx): the held file stays "
                        "delete-pending until its holder lets go, and its folders with it";
    const fs::path cache = dir / "cache";
    write_file(cache / "a" / "held.bin", 10);
    write_file(cache / "a" / "free.bin", 10);
    write_file(cache / "b" / "more.bin", 10);
    HeldElsewhere holder(cache / "a" / "held.bin", dir / "ready");
    ASSERT_TRUE(holder.holding());
    const DeleteResult result = delete_tree(cache);
    EXPECT_TRUE(result.gone);
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    EXPECT_FALSE(fs::exists(cache));
}

// A tree with junctions and, where this system makes them, symbolic links
// to a folder and a file outside: measured and deleted without entering any.
class JunctionsAndLinks : public ::testing::TestWithParam<bool> {};

TEST_P(JunctionsAndLinks, AreNeverEntered) {
    const bool with_links = GetParam();
    TempDir dir;
    Canary canary(dir / "outside");
    const fs::path cache = dir / "cache";
    write_file(cache / "a.bin", 100);
    write_file(cache / "sub" / "b.bin", 200);
    if (!make_junction(cache / "junction", canary.root)) GTEST_SKIP() << no_junctions();
    ASSERT_TRUE(make_junction(cache / "sub" / "deeper-junction", canary.root));
    ASSERT_TRUE(fs::exists(cache / "junction" / "precious.txt"));  // the junction does lead there
    if (with_links) {
        // Made, and there as a link (Wine reports links made that are not).
        const auto link = [](const fs::path& at, const fs::path& to, DWORD flags) {
            if (!CreateSymbolicLinkW(at.c_str(), to.c_str(), flags)) return false;
            const DWORD attributes = GetFileAttributesW(at.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        };
        if (!link(cache / "sub" / "dir-link", canary.root, SYMBOLIC_LINK_FLAG_DIRECTORY))
            GTEST_SKIP() << "this system makes no symbolic links here (they take a privilege or developer mode)";
        // A link to a file counts as nothing too: removing it frees nothing of the file.
        ASSERT_TRUE(link(cache / "file-link", canary.root / "precious.txt", 0));
    }

    EXPECT_EQ(folder_size(cache), 300u);
    const DeleteResult result = delete_tree(cache);
    EXPECT_TRUE(result.gone);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(canary.intact());
}
INSTANTIATE_TEST_SUITE_P(WindowsFs, JunctionsAndLinks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithSymbolicLinks" : "JunctionsOnly"; });

// A cache moved to another disk and linked back by a junction: the junction
// stays, named as left on purpose, and nothing behind it is touched.
TEST(WindowsFs, ACacheThatIsAJunctionFreesNothingAndStays) {
    TempDir dir;
    Canary canary(dir / "outside");
    if (!make_junction(dir / "cache", canary.root)) GTEST_SKIP() << no_junctions();
    EXPECT_EQ(folder_size(dir / "cache"), 0u);
    const DeleteResult result = delete_tree(dir / "cache");
    EXPECT_FALSE(result.gone);
    EXPECT_TRUE(result.only_on_purpose());
    EXPECT_EQ(result.errors, std::vector<std::string>{path_text(dir / "cache") + " -> " + std::string(KEPT_LINK)});
    EXPECT_TRUE(canary.intact());
}

// ---- Unix links and names under Wine ---------------------------------------------
//
// Wine shows a Windows program Unix symbolic links as Windows never shows a
// link: one to a file as the plain file it leads to, one to a folder as a
// directory reparse point of tag 0; every open of either goes to the target,
// FILE_OPEN_REPARSE_POINT or not, and a delete through it removes the target.
// It lists Unix names as they are, a backslash and all. These trees are made
// from the Linux side; on Windows the tests are skipped.

// Whether an error of `result` names `entry` ("entry -> reason").
bool names(const DeleteResult& result, const fs::path& entry) {
    const std::string start = path_text(entry) + " -> ";
    return std::any_of(result.errors.begin(), result.errors.end(),
                       [&](const std::string& e) { return e.starts_with(start); });
}

class WineUnixTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = unix_path(dir.path()).value_or("");
        if (root_.empty() || !unix_run({"/bin/true"})) GTEST_SKIP() << "needs Wine's Linux side";
        // Beside the cache, what no run may change: a file, a folder with a
        // file, an empty folder and a read-only file.
        fs::create_directories(dir / "outside" / "od");
        std::ofstream(dir / "outside" / "f7", std::ios::binary) << "1234567";
        std::ofstream(dir / "outside" / "od" / "victim", std::ios::binary) << "precious";
        fs::create_directories(dir / "outside" / "empty");
        Canary canary(dir / "outside");
        before_ = outside();
    }

    // Links and such names are removed from the Linux side: TempDir's own
    // removal walks the folder as a Windows program, through what Wine shows
    // of them, and hung on such a tree.
    void TearDown() override {
        if (!root_.empty()) unix_run({"/bin/rm", "-rf", root_});
    }

    // Runs a line of Linux shell in the test's folder.
    void sh(const std::string& line) {
        ASSERT_TRUE(unix_run({"/bin/sh", "-c", "cd '" + root_ + "' && " + line})) << line;
    }

    // The folder beside the cache, byte for byte: every entry's path, and a
    // file's content and read-only attribute.
    std::map<std::string, std::string> outside() const {
        std::map<std::string, std::string> seen;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "outside")) {
            const std::string name = path_text(fs::relative(entry.path(), dir.path()));
            seen[name] =
                entry.is_directory() ? "folder" : read_all(entry.path()) + (read_only(entry.path()) ? " (r)" : "");
        }
        return seen;
    }
    bool outside_unchanged() const { return outside() == before_; }

    TempDir dir;

private:
    std::string root_;
    std::map<std::string, std::string> before_;
};

TEST_F(WineUnixTree, LinksInsideTheCacheAreNeitherCountedNorFollowed) {
    const fs::path cache = dir / "cache";
    write_file(cache / "a.bin", 100);
    write_file(cache / "sub" / "b.bin", 200);
    sh("ln -s ../outside/f7 cache/flnk && ln -s ../outside/od cache/dlnk && ln -s ../outside/empty cache/elnk && "
       "ln -s ../../outside/precious.txt cache/sub/flnk && ln -s ../../outside/empty cache/sub/elnk");
    EXPECT_EQ(folder_size(cache), 300u);
    // The error handler's repair would clear the read-only attribute of the file it leads to.
    EXPECT_THROW(_force_remove(FsOp::remove_file, cache / "sub" / "flnk"), std::system_error);

    const DeleteResult result = delete_tree(cache);
    EXPECT_TRUE(outside_unchanged());
    EXPECT_FALSE(result.gone);
    // Wine can remove no link without following it: each stays, named as left on purpose.
    EXPECT_EQ(result.errors.size(), 5u);
    EXPECT_TRUE(result.only_on_purpose());
    for (const char* link : {"flnk", "dlnk", "elnk", "sub/flnk", "sub/elnk"}) {
        const std::string error = path_text((cache / link).make_preferred()) + " -> " + std::string(KEPT_WINE_LINK);
        EXPECT_NE(std::find(result.errors.begin(), result.errors.end(), error), result.errors.end()) << link;
        sh("test -L cache/" + std::string(link));
    }
    EXPECT_FALSE(fs::exists(cache / "a.bin"));
    EXPECT_FALSE(fs::exists(cache / "sub" / "b.bin"));
}

TEST_F(WineUnixTree, ACacheThatIsALinkIsNeitherMeasuredNorEntered) {
    sh("ln -s outside/empty cache && ln -s outside/od cache2");
    for (const char* name : {"cache", "cache2"}) {
        EXPECT_EQ(folder_size(dir / name), 0u) << name;
        const DeleteResult result = delete_tree(dir / name);
        EXPECT_FALSE(result.gone) << name;
        EXPECT_EQ(result.errors, std::vector<std::string>{path_text(dir / name) + " -> " + std::string(KEPT_LINK)});
        EXPECT_TRUE(result.only_on_purpose()) << name;
    }
    EXPECT_TRUE(outside_unchanged());
}

// A whole run on a data folder whose cache is a Unix link to a folder
// elsewhere (another disk, say), and whose server-cache holds a link too:
// neither is followed, each is said to stay on purpose, and the run ends
// without the advice to close FiveM, which could change nothing.
TEST_F(WineUnixTree, ARunTellsWhatItLeftOnPurpose) {
    const fs::path data = dir / "data";
    write_file(data / "server-cache" / "a.bin", 100);
    write_file(data / "server-cache-priv" / "b.bin", 200);
    sh("ln -s ../outside/od data/cache && ln -s ../../outside/f7 data/server-cache/flnk");
    TempDir appdata;  // the run's lock lives beside the setting
    ScopedEnv appdata_env("APPDATA", path_text(appdata.path()).c_str());
    RunActions actions;
    actions.running_processes = [] { return std::vector<std::string>{}; };
    actions.pause = [](std::chrono::milliseconds) {};
    std::vector<std::string> logs;
    cleaning_run(
        data,
        [&](WorkerMessage m) {
            if (const auto* log = std::get_if<msg::Log>(&m)) logs.push_back(log->text);
        },
        actions);
    const std::vector<std::string> expected = {
        "· cache — este un link catre alt loc; l-am lasat asa, nu l-am curatat.",
        "✗ server-cache — nu a putut fi sters complet",
        "    " + path_text(data / "server-cache" / "flnk") + " -> " + std::string(KEPT_WINE_LINK),
        "✓ server-cache-priv — sters (200 B eliberati)",
        "",
        "Curatare terminata PARTIAL. Eliberat: 300 B",
        "Ce a ramas sunt linkuri lasate intentionat; nu e nevoie sa reincerci.",
    };
    ASSERT_GE(logs.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(logs.end() - std::ptrdiff_t(expected.size()), logs.end()), expected);
    EXPECT_TRUE(outside_unchanged());
    sh("test -L data/cache && test -L data/server-cache/flnk && ! test -e data/server-cache/a.bin");
}

TEST_F(WineUnixTree, NamesThatAreNotOneComponentAreNamedAndNeverOpened) {
    // Opened as paths, "dlnk\victim" reaches the file victim through the
    // link, "sub\inner" the file inner in sub, and "d\e" nothing.
    const fs::path cache = dir / "cache";
    write_file(cache / "sub" / "inner", 10);
    sh(R"(ln -s ../outside/od cache/dlnk && printf 12345 >'cache/dlnk\victim' && printf abc >'cache/sub\inner' && )"
       R"(mkdir 'cache/d\e' && printf xy >'cache/d\e/x')");
    EXPECT_EQ(folder_size(cache), 10u);
    const DeleteResult result = delete_tree(cache);
    EXPECT_TRUE(outside_unchanged());
    EXPECT_FALSE(result.gone);
    for (const wchar_t* name : {L"dlnk\\victim", L"sub\\inner", L"d\\e", L"dlnk"})
        EXPECT_TRUE(names(result, cache / name)) << narrow(name);
    sh(R"(test -f 'cache/dlnk\victim' && test -f 'cache/sub\inner' && test -f 'cache/d\e/x' && ! test -e cache/sub)");
}

TEST_F(WineUnixTree, AFolderThatStaysIsNamedAndNeverGone) {
    // Wine lists neither a dangling link nor a link loop, and accepts the
    // delete of a folder that holds only such a link; the folder stays.
    struct Case {
        const char* what;
        const char* make;
        const char* named;
    };
    for (const Case& c :
         {Case{"a dangling link in a subfolder", "mkdir -p cache/sub && ln -s nowhere cache/sub/gone", "cache/sub"},
          Case{"a link loop in the folder itself", "mkdir cache && ln -s loop cache/loop", "cache"}}) {
        sh(std::string("rm -rf cache && ") + c.make);
        const DeleteResult result = delete_tree(dir / "cache");
        EXPECT_FALSE(result.gone) << c.what;
        ASSERT_EQ(result.errors.size(), 1u) << c.what;
        EXPECT_TRUE(names(result, (dir / c.named).make_preferred())) << c.what << ": " << result.errors[0];
    }
}

TEST_F(WineUnixTree, AFolderThatCannotBeListedIsNamed) {
    // Run as root, Wine cannot deny a listing (it turns an ACL into mode
    // bits); a folder named with a "*", which Wine lists but will not open,
    // fails the same open. The held file is another error, made first.
    const fs::path cache = dir / "cache";
    write_file(cache / "a" / "held.bin", 10);
    write_file(cache / "z" / "free.bin", 10);
    sh("mkdir 'cache/sec*ret' && printf 12 >'cache/sec*ret/x'");
    const auto result = delete_while_held(cache, cache / "a" / "held.bin");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->gone);
    EXPECT_EQ(result->errors.size(), 2u);
    EXPECT_TRUE(names(*result, cache / "a" / "held.bin"));
    EXPECT_TRUE(names(*result, cache / L"sec*ret"));
    EXPECT_FALSE(fs::exists(cache / "z"));
}

TEST_F(WineUnixTree, NamesThatWineWritesOtherwiseAreCleaned) {
    // Wine writes a handle's name without a folder's last dot and without the
    // trailing dots and spaces of the last name; case twins are two entries.
    const fs::path cache = dir / "cache";
    sh("mkdir -p 'cache/dir.' 'cache/dir..' 'cache/dir ' cache/DIRX cache/dirx && printf 1 >'cache/x.' && "
       "printf 22 >'cache/y ' && printf 333 >'cache/...' && printf 4444 >'cache/z.txt.' && "
       "printf 55555 >'cache/dir./f' && printf 666666 >'cache/dir /g.' && printf 7777777 >'cache/dir../h ' && "
       "printf 8 >cache/DIRX/a && printf 99 >cache/dirx/a");
    EXPECT_EQ(folder_size(cache), 31u);
    const DeleteResult result = delete_tree(cache);
    EXPECT_TRUE(result.gone);
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    sh("! test -e cache");
    EXPECT_TRUE(outside_unchanged());
}

// The trees that scripts/wine-tests.sh makes from the Linux side before
// Wine starts, in TARVEX_UNIX_TREES; elsewhere the tests are skipped.
std::optional<fs::path> unix_tree(const char* name) {
    const char* trees = std::getenv("TARVEX_UNIX_TREES");
    if (!trees) return std::nullopt;
    return wine_dos_path(std::string(trees) + "/" + name);
}

TEST(WineUnixTrees, AFolderADriveLeadsToIsCleaned) {
    // The prefix's drive M: leads to cache\sub: Wine names what lies there through it.
    const auto tree = unix_tree("drive");
    if (!tree) GTEST_SKIP() << "needs the trees of scripts/wine-tests.sh";
    const fs::path cache = *tree / "cache";
    write_file(cache / "a", 10);
    write_file(cache / "sub" / "b", 20);
    write_file(cache / "sub" / "inner" / "c", 30);
    ASSERT_NE(GetFileAttributesW(L"M:\\inner\\c"), INVALID_FILE_ATTRIBUTES) << "M: leads to cache\\sub";
    EXPECT_EQ(folder_size(cache), 60u);
    const DeleteResult result = delete_tree(cache);
    EXPECT_TRUE(result.gone);
    EXPECT_EQ(result.errors, std::vector<std::string>{});
}

TEST(WineUnixTrees, FoldersOnAnotherMountAreNamedAndNeverEntered) {
    // cache\bind is a bind mount of a folder beside the cache (the same file
    // system), cache\tmpfs a file system of its own.
    const auto tree = unix_tree("mounts");
    if (!tree) GTEST_SKIP() << "needs the trees of scripts/wine-tests.sh";
    const fs::path cache = *tree / "cache";
    write_file(cache / "a.bin", 100);
    write_file(cache / "sub" / "b.bin", 200);
    EXPECT_EQ(folder_size(cache), 300u);
    const DeleteResult result = delete_tree(cache);
    EXPECT_FALSE(result.gone);
    EXPECT_EQ(result.errors.size(), 2u);
    for (const char* mount : {"bind", "tmpfs"}) EXPECT_TRUE(names(result, cache / mount)) << mount;
    EXPECT_FALSE(fs::exists(cache / "a.bin"));
    EXPECT_FALSE(fs::exists(cache / "sub"));
    EXPECT_EQ(read_all(*tree / "outside" / "od" / "victim"), "precious");
    EXPECT_EQ(read_all(cache / "tmpfs" / "inner"), "12345");
}

// ---- Process control ------------------------------------------------------------

// How many processes of the image `name` the system's snapshot holds.
std::size_t running_now(const std::string& name) {
    std::size_t count = 0;
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (ascii_lower(narrow(entry.szExeFile)) == ascii_lower(name)) ++count;
    return count;
}

// Stand-ins for FiveM's processes and for others: stand_in.exe copied under
// their names into a folder of the test's own, started in a job that ends
// them all, with every process they start, once the test ends, whatever fails.
class StandIns {
public:
    StandIns() {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    ~StandIns() {
        TerminateJobObject(job_.get(), 1);
        // Their files go with the folder once they have ended.
        for (int i = 0; i < 500 && std::any_of(names_.begin(), names_.end(), running_now); ++i) Sleep(10);
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // The stand-in named `name` as the first word of a command line.
    std::string program(const std::string& name) {
        const fs::path copy = dir_ / name;
        if (!fs::exists(copy)) {
            fs::copy_file(beside_me(L"stand_in.exe"), copy);
            names_.push_back(name);
        }
        return quote_windows_argument(path_text(copy));
    }
    // Starts the stand-in `name` with `args` (see stand_in.cpp); its process,
    // held until the test ends.
    HANDLE start(const std::string& name, const std::vector<std::string>& args = {}) {
        std::string command = program(name);
        for (const std::string& arg : args) command += " " + quote_windows_argument(arg);
        std::wstring line = widen(command);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                            &started))
            return nullptr;
        AssignProcessToJobObject(job_.get(), started.hProcess);
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
        processes_.emplace_back(started.hProcess);
        return started.hProcess;
    }
    // FiveM's tree as FiveM starts it: the game process with two browser
    // helpers, and a third helper beside it. FiveM.exe's process.
    HANDLE start_fivem() {
        const std::string browser = program("FiveM_ChromeBrowser.exe");
        return start("FiveM.exe", {program("FiveM_b2944_GTAProcess.exe") + " " + browser + " " + browser, browser});
    }
    // Waits up to 10 s until the snapshot holds as many processes of each name as given.
    static bool wait_for(const std::map<std::string, std::size_t>& counts) {
        const auto reached = [&] {
            return std::all_of(counts.begin(), counts.end(),
                               [](const auto& c) { return running_now(c.first) == c.second; });
        };
        for (int i = 0; i < 1000 && !reached(); ++i) Sleep(10);
        return reached();
    }

private:
    TempDir dir_;
    Handle job_{CreateJobObjectW(nullptr, nullptr)};
    std::vector<Handle> processes_;
    std::vector<std::string> names_;
};

const std::map<std::string, std::size_t> FIVEM_TREE = {
    {"FiveM.exe", 1}, {"FiveM_b2944_GTAProcess.exe", 1}, {"FiveM_ChromeBrowser.exe", 3}};
const std::vector<std::string> FIVEM_TREE_NAMES = {"FiveM.exe", "FiveM_b2944_GTAProcess.exe",
                                                   "FiveM_ChromeBrowser.exe"};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A whole cleaning run of `data` with the engine's own process control; its log lines.
std::vector<std::string> run_logs(const fs::path& data) {
    TempDir appdata;  // the run's lock lives beside the setting
    ScopedEnv appdata_env("APPDATA", path_text(appdata.path()).c_str());
    std::vector<std::string> logs;
    cleaning_run(data, [&](WorkerMessage m) {
        if (const auto* log = std::get_if<msg::Log>(&m)) logs.push_back(log->text);
    });
    return logs;
}

bool logged(const std::vector<std::string>& logs, const std::string& line) {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

// The names that the first log line `before` + list + `after` lists, sorted:
// the log names them in the listing's order, which is the system's (Wine 10
// gives a new process the lowest free id).
std::vector<std::string> logged_names(const std::vector<std::string>& logs, const std::string& before,
                                      const std::string& after = "") {
    for (const std::string& line : logs) {
        if (!line.starts_with(before) || !line.ends_with(after) || line.size() < before.size() + after.size()) continue;
        std::vector<std::string> names;
        std::string_view list(line);
        list = list.substr(before.size(), list.size() - before.size() - after.size());
        for (std::size_t comma; (comma = list.find(", ")) != std::string_view::npos; list.remove_prefix(comma + 2))
            names.emplace_back(list.substr(0, comma));
        names.emplace_back(list);
        return sorted(names);
    }
    return {};
}

// A FiveM data folder with its three caches.
void make_caches(const fs::path& data) {
    write_file(data / "cache" / "db" / "blob", 1000);
    write_file(data / "server-cache" / "a.rpf", 100);
    fs::create_directories(data / "server-cache-priv");
}

class ProcessCommandsTest : public ::testing::Test {
protected:
    ProcessCommandsTest() { use_proc({}); }
    ~ProcessCommandsTest() override { set_process_commands(std::nullopt); }
    void listing(const std::string& bytes) { std::ofstream(dir / "output.txt", std::ios::binary) << bytes; }
    // The stand-in commands, and `proc` as /proc (empty: none).
    void use_proc(const fs::path& proc) {
        set_process_commands(ProcessCommands{beside_me(L"fake_command.exe"), beside_me(L"arg_recorder.exe"),
                                             std::chrono::milliseconds(3000), proc});
    }

    TempDir dir;
    ScopedEnv output{"TARVEX_FAKE_OUTPUT", path_text(dir / "output.txt").c_str()};
    ScopedEnv record{"TARVEX_FAKE_RECORD", path_text(dir / "record.txt").c_str()};
};

TEST_F(ProcessCommandsTest, ListingFromTheCommandsOutput) {
    ASSERT_EQ(GetACP(), 1252u) << "the stand-in's bytes are written for code page 1252";
    listing(
        "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
        "\r\n"
        "\"FiveM.exe\",\"1234\",\"Console\",\"1\",\"250,000 K\"\r\n"
        "\"fivem.exe\",\"1235\",\"Console\",\"1\",\"1 K\"\r\n"
        "\"FiveM.exe\",\"1236\",\"Console\",\"1\",\"1 K\"\r\n"
        "   \r\n"
        "\"Caf\xe9.exe\",\"7\",\"Console\",\"1\",\"1 K\"\r\n"
        "\"FIVEM_b2944_\xe9.exe\",\"8\",\"Console\",\"1\",\"1 K\"\r\n");
    EXPECT_EQ(running_fivem_processes(),
              (std::vector<std::string>{"FiveM.exe", "fivem.exe", "FIVEM_b2944_\xc3\xa9.exe"}));
}

TEST_F(ProcessCommandsTest, OnlyStandardOutputIsTheListing) {
    listing("\"Notepad.exe\",\"10\",\"Console\",\"1\",\"1 K\"\r\n");
    std::ofstream(dir / "error.txt", std::ios::binary) << "\"FiveM.exe\",\"11\",\"Console\",\"1\",\"1 K\"\r\n";
    ScopedEnv error("TARVEX_FAKE_ERROR", path_text(dir / "error.txt").c_str());
    EXPECT_TRUE(running_fivem_processes().empty());
    listing("\"FiveM.exe\",\"12\",\"Console\",\"1\",\"1 K\"\r\n");
    EXPECT_EQ(running_fivem_processes(), std::vector<std::string>{"FiveM.exe"});
}

TEST_F(ProcessCommandsTest, ACommandThatOutlivesItsTimeOutIsStopped) {
    listing("\"FiveM.exe\",\"1\"\r\n");
    ScopedEnv sleep("TARVEX_FAKE_SLEEP_MS", "60000");
    ScopedEnv pid_file("TARVEX_FAKE_PID", path_text(dir / "pid.txt").c_str());
    EXPECT_TRUE(running_fivem_processes().empty());
    const DWORD pid = DWORD(std::stoul(read_all(dir / "pid.txt")));
    const Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // Gone already, or ending: it was stopped, not left to run out its minute.
    if (process) {
        EXPECT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);
    }
}

// taskkill's arguments: each name on its own, with the tree (/T) on Windows
// only (see UnderWineAProcessWhoseParentIdNamesFiveMIsLeft).
std::string taskkill_args(const std::string& name) { return (under_wine() ? "/F|/IM|" : "/F|/T|/IM|") + name + "\n"; }

TEST_F(ProcessCommandsTest, StoppingPassesEachNameQuoted) {
    listing("\"FiveM.exe\",\"1\"\r\n\"FiveM_b2944 with space.exe\",\"2\"\r\n");
    EXPECT_EQ(kill_fivem(), (std::vector<std::string>{"FiveM.exe", "FiveM_b2944 with space.exe"}));
    EXPECT_EQ(read_all(dir / "record.txt"), taskkill_args("FiveM.exe") + taskkill_args("FiveM_b2944 with space.exe"));
}

TEST_F(ProcessCommandsTest, AMissingCommandListsAndStopsNothing) {
    listing("\"FiveM.exe\",\"1\"\r\n");
    set_process_commands(ProcessCommands{
        beside_me(L"fake_command.exe"), dir / "no-such-taskkill.exe", std::chrono::milliseconds(3000), {}});
    EXPECT_TRUE(kill_fivem().empty());
    set_process_commands(ProcessCommands{
        dir / "no-such-tasklist.exe", beside_me(L"arg_recorder.exe"), std::chrono::milliseconds(3000), {}});
    EXPECT_TRUE(running_fivem_processes().empty());
}

// A tasklist that works decides alone; one that cannot run, outlives its
// time-out or lists no process at all (Wine 8's prints nothing) leaves it to
// the system's process snapshot, by the same name rule.
TEST_F(ProcessCommandsTest, WhereTasklistListsNothingTheSnapshotDoes) {
    StandIns stand_ins;
    stand_ins.start_fivem();
    stand_ins.start("NotFiveM.exe");
    auto counts = FIVEM_TREE;
    counts["NotFiveM.exe"] = 1;
    ASSERT_TRUE(StandIns::wait_for(counts));
    const struct {
        const char* what;
        std::string output;
        ProcessCommands commands;
        bool snapshot;
    } cases[] = {
        {"a listing without FiveM",
         "\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n",
         {beside_me(L"fake_command.exe"), {}, std::chrono::milliseconds(3000), {}},
         false},
        {"no output", "", {beside_me(L"fake_command.exe"), {}, std::chrono::milliseconds(3000), {}}, true},
        {"no line naming a process",
         "\r\n  \r\nINFO: No tasks are running.\r\n\"FiveM\",\"x\"\r\n",
         {beside_me(L"fake_command.exe"), {}, std::chrono::milliseconds(3000), {}},
         true},
        {"no tasklist", "", {dir / "no-such-tasklist.exe", {}, std::chrono::milliseconds(3000), {}}, true},
    };
    for (const auto& c : cases) {
        listing(c.output);
        set_process_commands(c.commands);
        const auto names = running_fivem_processes();
        EXPECT_EQ(sorted(names), c.snapshot ? sorted(FIVEM_TREE_NAMES) : std::vector<std::string>{}) << c.what;
    }
    // The command has the time to start: with 300 ms, on a loaded machine, a
    // console server of Wine's (conhost.exe) once outlived the test, holding
    // its output open, and CTest waited for it.
    listing("\"System\",\"4\"\r\n");
    ScopedEnv sleep("TARVEX_FAKE_SLEEP_MS", "60000");
    set_process_commands(ProcessCommands{beside_me(L"fake_command.exe"), {}, std::chrono::milliseconds(3000), {}});
    EXPECT_EQ(sorted(running_fivem_processes()), sorted(FIVEM_TREE_NAMES)) << "a tasklist that outlives its time-out";
}

// taskkill may leave processes of a name it was asked for (Wine 10's ends
// only the first): each FiveM process still there is ended by its id,
// whichever listing named it, and nothing else is.
TEST_F(ProcessCommandsTest, WhatTaskkillLeavesIsEndedByItsId) {
    for (const bool by_tasklist : {false, true}) {
        SCOPED_TRACE(by_tasklist ? "listed by tasklist" : "listed by the snapshot");
        StandIns stand_ins;
        const HANDLE first = stand_ins.start("FiveM_ChromeBrowser.exe");
        const HANDLE second = stand_ins.start("FiveM_ChromeBrowser.exe");
        const HANDLE other = stand_ins.start("NotFiveM.exe");
        ASSERT_TRUE(StandIns::wait_for({{"FiveM_ChromeBrowser.exe", 2}, {"NotFiveM.exe", 1}}));
        std::string lines;
        if (by_tasklist) {
            for (const HANDLE p : {first, second, other})
                lines += "\"" + std::string(p == other ? "NotFiveM.exe" : "FiveM_ChromeBrowser.exe") + "\",\"" +
                         std::to_string(GetProcessId(p)) + "\",\"Console\",\"1\",\"1 K\"\r\n";
        }
        listing(lines);
        fs::remove(dir / "record.txt");

        EXPECT_EQ(kill_fivem(), std::vector<std::string>{"FiveM_ChromeBrowser.exe"});
        // The stand-in for taskkill ends nothing: the ids did.
        EXPECT_EQ(read_all(dir / "record.txt"), taskkill_args("FiveM_ChromeBrowser.exe"));
        EXPECT_EQ(WaitForSingleObject(first, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(second, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(other, 0), DWORD(WAIT_TIMEOUT));
        listing("");
        EXPECT_TRUE(running_fivem_processes().empty());
    }
}

// Tasklist's names come in the ANSI code page: one that the code page cannot
// decode spoils only its own line, and a FiveM name stays FiveM's whatever
// follows its "fivem_b". Every byte decodes in code page 1252; this runs in
// the Greek one as well (1253: 0xAA, 0xD2 and 0xFF decode to nothing).
TEST_F(ProcessCommandsTest, ANameTheCodePageCannotDecodeSpoilsOnlyItsOwnLine) {
    char undecodable = 0;
    for (int b = 0xFF; b >= 0x80 && !undecodable; --b) {
        const char byte = char(b);
        wchar_t wide;
        if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1)) undecodable = byte;
    }
    if (!undecodable)
        GTEST_SKIP() << "every byte decodes in code page " << GetACP() << " (the Greek run has one that does not)";
    listing("\"Caf" + std::string(1, undecodable) +
            ".exe\",\"7\",\"Console\",\"1\",\"1 K\"\r\n"
            "\"FiveM.exe\",\"8\",\"Console\",\"1\",\"1 K\"\r\n"
            "\"FiveM_b2944_" +
            std::string(1, undecodable) + ".exe\",\"9\",\"Console\",\"1\",\"1 K\"\r\n");
    const auto names = running_fivem_processes();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "FiveM.exe");
    EXPECT_TRUE(names[1].starts_with("FiveM_b2944_")) << names[1];
}

// A /proc tree as Wine's view of the Unix side shows it, for FiveM run through Wine in other prefixes.
class FakeUnixProc {
public:
    explicit FakeUnixProc(const fs::path& root, unsigned uid) : root_(root) {
        fs::create_directories(root / "self");
        std::ofstream(root / "self" / "status")
            << "Name:\twineserver\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
    }
    void add(int pid, unsigned uid, const std::string& cmdline) {
        const fs::path dir = root_ / std::to_string(pid);
        fs::create_directories(dir);
        std::ofstream(dir / "status") << "Name:\tx\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
        std::ofstream stat(dir / "stat");
        stat << pid << " (x) S";
        for (int field = 4; field <= 52; ++field) stat << ' ' << (field == 22 ? 7000 + pid : 0);
        std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    }

private:
    fs::path root_;
};

// FiveM in another Wine prefix shows only in /proc. It counts as running, by
// the Linux build's rule (the player's own processes, by the first argument),
// and this prefix's calls cannot end it: the run stops before it deletes.
TEST_F(ProcessCommandsTest, AFiveMInAnotherWinePrefixKeepsTheRunFromDeleting) {
    using namespace std::string_literals;
    FakeUnixProc proc(dir / "proc", 1000);
    proc.add(300, 1000, "C:\\users\\p\\AppData\\Local\\FiveM\\FiveM.exe\0"s);
    proc.add(301, 1000, "C:\\users\\p\\AppData\\Local\\FiveM\\FiveM.app\\FiveM_ChromeBrowser.exe\0--type=gpu\0"s);
    proc.add(302, 1001, "C:\\FiveM\\FiveM_b2944_GTAProcess.exe\0"s);  // another user's
    proc.add(303, 1000, "C:\\windows\\notepad.exe\0C:\\FiveM.exe\0"s);
    use_proc(dir / "proc");
    listing("\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n");
    EXPECT_EQ(running_fivem_processes(), (std::vector<std::string>{"FiveM.exe", "FiveM_ChromeBrowser.exe"}));
    // This prefix's names come first; the same name from /proc, in any case, is not repeated.
    listing("\"fivem.exe\",\"1\",\"Console\",\"1\",\"1 K\"\r\n");
    EXPECT_EQ(running_fivem_processes(), (std::vector<std::string>{"fivem.exe", "FiveM_ChromeBrowser.exe"}));
    // Out of reach: what /proc names and this prefix does not, whatever the case; nothing once it has ended.
    EXPECT_EQ(fivem_out_of_reach({"fivem.exe", "FIVEM_ChromeBrowser.exe", "FiveM_GTAProcess.exe"}),
              std::vector<std::string>{"FIVEM_ChromeBrowser.exe"});

    listing("\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n");
    make_caches(dir / "data");
    const auto logs = run_logs(dir / "data");
    EXPECT_TRUE(logged(logs, "FiveM ruleaza (FiveM.exe, FiveM_ChromeBrowser.exe). Il inchid..."));
    EXPECT_TRUE(logged(logs, "ATENTIE: inca ruleaza: FiveM.exe, FiveM_ChromeBrowser.exe"));
    const auto where = std::find(logs.begin(), logs.end(),
                                 "FiveM ruleaza intr-un alt prefix Wine sau launcher; de aici nu il pot inchide, "
                                 "inchide-l de acolo.");
    EXPECT_TRUE(where != logs.end() && where + 1 != logs.end() && where[1].starts_with("ATENTIE: inca ruleaza: "))
        << "the line saying where FiveM runs, right before the warning";
    EXPECT_TRUE(logged(logs, "Inchide FiveM manual si incearca din nou."));
    EXPECT_FALSE(
        std::any_of(logs.begin(), logs.end(), [](const std::string& l) { return l.starts_with("Procese inchise"); }));
    EXPECT_FALSE(fs::exists(dir / "record.txt")) << "taskkill was asked for a process it cannot reach";
    EXPECT_TRUE(fs::exists(dir / "data" / "cache" / "db" / "blob"));
    EXPECT_TRUE(fs::exists(dir / "data" / "server-cache" / "a.rpf"));
}

// The whole run with the system's own tasklist and taskkill: FiveM's tree and
// two browser helpers left by a crashed FiveM are all seen and stopped (by
// name, then by id where taskkill leaves some), and the caches go.
TEST(ProcessControl, TheSystemsCommandsStopFiveMsWholeTreeAndItsOrphans) {
    const ProcessCommands system = default_process_commands();
    // /proc is left out: FiveM's stand-ins of other tests on this machine must not count here.
    set_process_commands(ProcessCommands{system.tasklist, system.taskkill, system.timeout, {}});
    StandIns stand_ins;
    stand_ins.start_fivem();
    const std::string browser = stand_ins.program("FiveM_ChromeBrowser.exe");
    stand_ins.start("Crashed.exe", {"--leave", browser, browser});
    const HANDLE other = stand_ins.start("NotFiveM.exe");
    auto counts = FIVEM_TREE;
    counts["FiveM_ChromeBrowser.exe"] += 2;
    counts["NotFiveM.exe"] = 1;
    counts["Crashed.exe"] = 0;
    ASSERT_TRUE(StandIns::wait_for(counts));

    TempDir dir;
    make_caches(dir / "data");
    const auto logs = run_logs(dir / "data");
    set_process_commands(std::nullopt);
    EXPECT_EQ(logged_names(logs, "FiveM ruleaza (", "). Il inchid..."), sorted(FIVEM_TREE_NAMES));
    EXPECT_EQ(logged_names(logs, "Procese inchise: "), sorted(FIVEM_TREE_NAMES));
    EXPECT_TRUE(logged(logs, "GATA! Cache-ul FiveM a fost curatat."));
    for (const auto& [name, count] : FIVEM_TREE) EXPECT_EQ(running_now(name), 0u) << name;
    EXPECT_EQ(WaitForSingleObject(other, 0), DWORD(WAIT_TIMEOUT)) << "NotFiveM.exe was ended";
    EXPECT_FALSE(fs::exists(dir / "data" / "cache"));
    for (const auto& line : logs) std::printf("  log: %s\n", line.c_str());
}

// Under Wine, /proc is read through Wine's view of the Unix side: a FiveM
// run through Wine anywhere else (here a Linux process that carries a FiveM
// image name as its first argument, as Wine gives it) is seen.
// Under Wine a parent id may name a process that has ended, and Wine gives an
// ended process's id to a new one soon (its own device host, say, may have
// one under a FiveM's id by then): only FiveM's own images are ended there,
// never what is under them by id. The child here has FiveM's id as its parent
// id for real; Wine 10's taskkill /T ends it.
TEST(ProcessControl, UnderWineAProcessWhoseParentIdNamesFiveMIsLeft) {
    if (!under_wine()) GTEST_SKIP() << "Windows ends FiveM's whole tree";
    const ProcessCommands system = default_process_commands();
    set_process_commands(ProcessCommands{system.tasklist, system.taskkill, system.timeout, {}});
    StandIns stand_ins;
    stand_ins.start("FiveM.exe", {stand_ins.program("NotFiveM.exe")});
    ASSERT_TRUE(StandIns::wait_for({{"FiveM.exe", 1}, {"NotFiveM.exe", 1}}));
    const auto stopped = kill_fivem();
    set_process_commands(std::nullopt);
    EXPECT_EQ(stopped, std::vector<std::string>{"FiveM.exe"});
    EXPECT_EQ(running_now("FiveM.exe"), 0u);
    EXPECT_EQ(running_now("NotFiveM.exe"), 1u) << "a process under FiveM's id was ended";
}

TEST(ProcessControl, UnderWineFiveMElsewhereIsSeenInProc) {
    if (!under_wine()) GTEST_SKIP() << "not under Wine";
    const ProcessCommands system = default_process_commands();
    ASSERT_EQ(system.unix_proc, wine_dos_path("/proc"));
    TempDir dir;
    const auto pid_file = unix_path(dir / "pid");
    ASSERT_TRUE(pid_file);
    const std::string image = "FiveM_b0_Probe" + std::to_string(GetCurrentProcessId()) + ".exe";
    // Its output is not the test's, which CTest reads to the end; it ends itself if the test cannot end it.
    std::vector<std::string> args = {
        "/bin/bash", "-c",
        "exec </dev/null >/dev/null 2>&1; echo $$ >\"$0\"; exec -a 'C:\\Games\\" + image + "' sleep 30", *pid_file};
    ASSERT_TRUE(unix_run(args, false));
    std::string pid;
    for (int i = 0; i < 500 && (pid = read_all(dir / "pid")).empty(); ++i) Sleep(10);
    ASSERT_FALSE(pid.empty());
    pid.erase(pid.find_last_not_of("\n") + 1);

    TempDir out;
    std::ofstream(out / "output.txt", std::ios::binary) << "\"System\",\"4\"\r\n";
    ScopedEnv output("TARVEX_FAKE_OUTPUT", path_text(out / "output.txt").c_str());
    set_process_commands(ProcessCommands{beside_me(L"fake_command.exe"), beside_me(L"arg_recorder.exe"),
                                         std::chrono::milliseconds(3000), system.unix_proc});
    // Listed again until bash has become sleep under FiveM's name, which a
    // loaded machine may take a while to get to.
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names = running_fivem_processes();
        if (std::find(names.begin(), names.end(), image) != names.end()) break;
        Sleep(100);
    }
    set_process_commands(std::nullopt);
    // bash's own kill: Debian's smallest root, Wine 10's here, has no kill command.
    EXPECT_TRUE(unix_run({"/bin/bash", "-c", "kill " + pid})) << "the probe, " << pid << ", was not ended";
    EXPECT_NE(std::find(names.begin(), names.end(), image), names.end());
}

TEST(ProcessCommandsDefault, ComeFromTheSystemDirectory) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    const ProcessCommands commands = default_process_commands();
    EXPECT_EQ(commands.tasklist, fs::path(std::wstring(system, n)) / L"tasklist.exe");
    EXPECT_EQ(commands.taskkill, fs::path(std::wstring(system, n)) / L"taskkill.exe");
    EXPECT_EQ(commands.timeout, std::chrono::milliseconds(15000));
    EXPECT_EQ(commands.unix_proc, wine_dos_path("/proc").value_or(fs::path())) << "/proc, only under Wine";
}

// ---- Registry and drive scan ----------------------------------------------------

class Registry : public ::testing::Test {
protected:
    static constexpr const wchar_t* USER_KEY = L"Software\\Classes\\fivem\\shell\\open\\command";
    static constexpr const wchar_t* CLASSES_KEY = L"fivem\\shell\\open\\command";
    ~Registry() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\fivem");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"fivem");
    }
    static void put(HKEY root, const wchar_t* key, DWORD type, const std::wstring& value) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 DWORD((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static void put_number(HKEY root, const wchar_t* key) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
        const DWORD number = 7;
        RegSetValueExW(k, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        RegCloseKey(k);
    }
    std::wstring install(const fs::path& folder) {
        fs::create_directories(folder / "FiveM.app" / "data");
        return L"\"" + (folder / "FiveM.exe").wstring() + L"\" \"%1\"";
    }
    TempDir dir;
};

TEST_F(Registry, PerUserKeyFirstThenTheMachineWideOne) {
    EXPECT_EQ(_path_from_registry(), std::nullopt);
    put(HKEY_CLASSES_ROOT, CLASSES_KEY, REG_SZ, install(dir / "machine"));
    EXPECT_EQ(_path_from_registry(), path_text(dir / "machine" / "FiveM.app" / "data"));
    // A per-user key that yields no existing candidate does not end the search...
    put(HKEY_CURRENT_USER, USER_KEY, REG_SZ, L"\"" + (dir / "nowhere" / "FiveM.exe").wstring() + L"\"");
    EXPECT_EQ(_path_from_registry(), path_text(dir / "machine" / "FiveM.app" / "data"));
    // ...nor does one that holds no string; one that does, wins.
    put_number(HKEY_CURRENT_USER, USER_KEY);
    EXPECT_EQ(_path_from_registry(), path_text(dir / "machine" / "FiveM.app" / "data"));
    put(HKEY_CURRENT_USER, USER_KEY, REG_SZ, install(dir / "user"));
    EXPECT_EQ(_path_from_registry(), path_text(dir / "user" / "FiveM.app" / "data"));
}

TEST_F(Registry, ExpandableStringsAreReadButNotExpanded) {
    put(HKEY_CURRENT_USER, USER_KEY, REG_EXPAND_SZ, install(dir / "%TARVEX_NOT_EXPANDED%"));
    ScopedEnv variable("TARVEX_NOT_EXPANDED", "elsewhere");
    EXPECT_EQ(registered_fivem_commands()[0], narrow(install(dir / "%TARVEX_NOT_EXPANDED%")));
    EXPECT_EQ(_path_from_registry(), path_text(dir / "%TARVEX_NOT_EXPANDED%" / "FiveM.app" / "data"));
}

TEST(DriveScan, FakeDrivesInDriveOrder) {
    if (!std::getenv("TARVEX_FAKE_DRIVES")) GTEST_SKIP() << "the test script makes drives D: and E:";
    std::vector<std::string> asked;
    const IsDirectory probe = [&](const std::string& p) {
        asked.push_back(p);
        return is_existing_directory(path_from_text(p));
    };
    EXPECT_EQ(scan_drives(probe), R"(D:\Games\FiveM\FiveM.app\data)");
    EXPECT_EQ(asked.front(), "C:\\");
    EXPECT_TRUE(std::find(asked.begin(), asked.end(), R"(D:\FiveM\FiveM.app\data)") < asked.end() - 1);
    EXPECT_EQ(asked.back(), R"(D:\Games\FiveM\FiveM.app\data)");
    DiscoveryProbes probes{
        [] { return std::optional<std::string>(); }, [] { return std::optional<std::string>(); }, probe, true, {}};
    ScopedEnv no_local("LOCALAPPDATA", nullptr);
    EXPECT_EQ(find_fivem_data(probes), (DataFolder{R"(D:\Games\FiveM\FiveM.app\data)", "scanare partitii"}));
}

// ---- The window unit ------------------------------------------------------------

TEST(NativeWindow, TaskbarStyleAndMinimising) {
    native::_enable_dpi_awareness();
    native::_enable_dpi_awareness();  // a second call changes nothing and does not fail
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TarvexTestWindow";
    RegisterClassW(&cls);
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_ACCEPTFILES, cls.lpszClassName, L"test", WS_POPUP, 10, 10, 200,
                                100, nullptr, nullptr, cls.hInstance, nullptr);
    if (!hwnd) GTEST_SKIP() << "no display for a window";
    ASSERT_TRUE(native::make_app_window(hwnd));
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_EX_APPWINDOW);
    EXPECT_FALSE(style & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(style & WS_EX_ACCEPTFILES);
    ShowWindow(hwnd, SW_SHOW);
    EXPECT_TRUE(native::minimize(hwnd));
    EXPECT_TRUE(IsIconic(hwnd));
    DestroyWindow(hwnd);
    EXPECT_FALSE(native::make_app_window(hwnd));
    EXPECT_EQ(native::machine_type(), "AMD64");
}

// ---- Version resource -----------------------------------------------------------

TEST(VersionResource, EveryFieldAsPublished) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const DWORD size = GetFileVersionInfoSizeW(self, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, info.data()));
    const auto field = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            return std::string();
        return narrow(std::wstring(value, length && value[length - 1] == 0 ? length - 1 : length));
    };
    // Windows writes a version in four parts: the build's, then 0.
    const std::string version = std::string(APP_VERSION) + ".0";
    EXPECT_EQ(field(L"FileVersion"), version);
    EXPECT_EQ(field(L"ProductVersion"), version);
    EXPECT_EQ(field(L"CompanyName"), "Tarvex RPG");
    EXPECT_EQ(field(L"FileDescription"), "Tarvex RPG - FiveM Cache Cleaner");
    EXPECT_EQ(field(L"ProductName"), "Tarvex RPG Cache Cleaner");
    EXPECT_EQ(field(L"InternalName"), "TarvexCacheCleaner");
    EXPECT_EQ(field(L"OriginalFilename"), "Tarvex-RPG-Cache-Cleaner.exe");
    EXPECT_EQ(field(L"Comments"),
              "Utilitar oficial Tarvex RPG pentru curatarea cache-ului FiveM. https://tarvex-rpg.ro");
}

TEST(VersionResource, ManifestAsksForNoAdministratorAndDeclaresDpiAndLongPaths) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    const std::string manifest(text, SizeofResource(nullptr, found));
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find("<longPathAware"), std::string::npos);
}

}  // namespace
}  // namespace tarvex
