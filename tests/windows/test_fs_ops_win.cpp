// The Windows engine's walks, run under Wine with that engine forced:
// read-only attributes and hard links, files held open here and by another
// process, deep paths and the deepest chain of folders, junctions and links,
// and what Wine shows of a tree made on the Linux side: Unix links, names that
// are not one component, mount points.

#include <windows.h>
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
#include "fs_ops.h"
#include "os.h"
#include "temp_dir.h"
#include "text.h"
#include "text_win.h"
#include "unix_run.h"
#include "windows_test_support.h"
#include "win_handle.h"
#include "wine.h"
#include "work_pool.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::beside_me;
using testing::read_all;
using testing::ScopedEnv;
using testing::TempDir;
using testing::unix_run;
using testing::unix_tree;
using testing::write_file;

std::wstring long_form(const fs::path& p) { return L"\\\\?\\" + fs::absolute(p).wstring(); }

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

std::optional<std::size_t> unix_path_length(const fs::path& p) {
    const auto text = wine_unix_path(p);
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
    // The last level's name takes what is left, so that the chain ends at the
    // same depth of path wherever the test's folder lies: its file's path two
    // bytes short of the limit, and no further level of `name` possible.
    const auto unix_length = unix_path_length(top);
    const std::wstring name = unix_length ? L"ddddddddd" : L"d";
    constexpr std::size_t DEEPEST = 4092;  // bytes of the deepest folder's Linux path
    const std::size_t room = unix_length ? DEEPEST - *unix_length : 0;
    const std::size_t levels = unix_length ? room / (name.size() + 1) : 2500;
    const std::wstring last = name + std::wstring(unix_length ? room % (name.size() + 1) : 0, L'd');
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
        const std::wstring& here = level == levels ? last : name;
        at = make_at(at.get(), here.c_str(), true);
        ASSERT_TRUE(at) << "level " << level;
        deepest += L"\\" + here;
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
        root_ = wine_unix_path(dir.path()).value_or("");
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

// What a duplicate finder leaves: a link that bears the name of the file it
// leads to, in another folder. It opens as an entry of its own name elsewhere,
// as an entry does once a folder above it is swapped; a look at its folder
// tells the two apart, and a link changes nothing: it stays, named, and every
// plain file beside it goes.
TEST_F(WineUnixTree, ALinkThatBearsItsTargetsNameIsALinkNotAChange) {
    const fs::path cache = dir / "cache";
    for (int i = 0; i < 300; ++i) write_file(cache / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)), 10);
    write_file(cache / "s2" / "plain.rpf", 10);
    sh("mkdir -p copies/s1 && printf common >copies/s1/common.rpf && ln -s ../../copies/s1/common.rpf cache/s2 && "
       "ln -s ../../copies/s1/common.rpf cache/d0/common.rpf");
    for (unsigned threads : {1u, 8u}) {
        const DeleteResult result = delete_tree(cache, threads);
        EXPECT_FALSE(result.gone) << threads;
        EXPECT_TRUE(result.only_on_purpose()) << threads;
        EXPECT_EQ(result.errors.size(), 2u) << threads;
        for (const char* link : {"s2/common.rpf", "d0/common.rpf"})
            EXPECT_TRUE(names(result, (cache / link).make_preferred())) << threads << " " << link;
        sh("test \"$(find cache -type f | wc -l)\" = 0 && test \"$(cat copies/s1/common.rpf)\" = common");
        for (int i = 0; i < 300; ++i)
            write_file(cache / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)), 10);
    }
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

}  // namespace
}  // namespace tarvex
