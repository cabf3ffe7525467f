// Measuring and removing trees on Windows.
//
// A shared stack of directories is worked by a pool of threads (work_pool.h),
// each thread keeping what no other thread takes on a stack of its own, so no
// depth of tree ever deepens the call stack. Unlike the POSIX walk, which
// keeps a descent per thread and climbs back through "..", this one keeps a
// shared tree of the directories being worked (Node), in which an anchor
// holds its handle while directories below it are pending: Windows opens a
// name relative to an open directory, but has no ".." to climb by.
//
// - The walk starts from a folder held open (OpenFolder): the cache folder is
//   opened by its name in it, and every directory relative to an open ancestor
//   (NtCreateFile with a root directory). A directory is read through its
//   handle 64 KiB at a time (NtQueryDirectoryFile, FileIdFullDirectoryInformation:
//   the listing carries each entry's size, attributes and file id, so
//   measuring needs no call per file), and every entry in it is opened
//   relative to it, by the exact name listed.
// - Every open carries FILE_OPEN_REPARSE_POINT: a junction, symbolic link or any
//   other reparse point is opened as itself, never followed. A directory reparse
//   point is removed as a link and its target is left whole.
// - A file is removed through the one handle opened on it, with POSIX delete
//   semantics where the system has them (Windows 10 1709 and later, on NTFS):
//   its name goes at once even while another program holds the file open, so
//   its folder can be removed straight after instead of failing with "The
//   directory is not empty". Read-only files are removed as they are
//   (FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE, Windows 10 1809 and later).
//   Where a flag is refused (older Windows, other file systems, Wine), the walk
//   steps down to the classic delete-on-close disposition for the rest of its run.
// - The read-only attribute is cleared only where it belongs to the file alone:
//   every hard link of a file shares it, so a file with more than one link keeps it.
// - A link counts as nothing: deleting it frees nothing of what it leads to.
//
// Under Wine (Linux players run the program in FiveM's prefix) neither Windows
// guarantee holds for a Unix symbolic link: a link to a file is listed as the
// plain file it leads to, every open goes to the target whatever it asks for,
// and a delete through that handle removes the target. What Wine does keep:
// - Its listing marks a link to a folder, and a folder on another file
//   system, as a reparse point, and gives each entry its Unix inode as file
//   id. A directory is entered only when listed as a plain one, and its
//   handle must then be the inode listed: whatever was put in its place since
//   is never entered. A plain folder that is the mount point of a bind mount
//   (the same file system elsewhere) shows only in the system's mount table,
//   read once per walk through Wine's view of /proc: it is not entered either.
// - A handle's object name is the Unix path the open really led to (links
//   resolved), as Wine writes it for Windows: through the nearest drive, every
//   folder's last dot and the name's trailing dots and spaces dropped. A file
//   is taken for itself only when that name is its folder's followed by its
//   own, both written so. That costs an open per file when measuring (of any
//   file that is not empty) and a query per open, under Wine only: nothing
//   else Wine shows of a file tells a link from it.
// - Wine carries out a delete when the last handle closes, by the path it
//   resolved at the open, after checking that the path still leads to the
//   file's inode: its own server compares and unlinks in one turn. A process
//   that swaps a folder of that path for a link between those two system
//   calls can make the unlink reach a file of the same name elsewhere. No call
//   of the Windows API deletes relative to a handle under Wine, so that window,
//   inside Wine, is the least this program can leave (fs_ops.h).
// Wine also lists Unix names as they are: a name holding a backslash would be
// opened as a path of several components. A listed name that is not one
// component is never opened; delete_tree names it in an error.

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "fs_ops.h"
#include "os.h"
#include "text.h"
#include "text_win.h"
#include "walk.h"
#include "win_handle.h"
#include "wine.h"

extern "C" {
NTSYSAPI NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                             PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                             FILE_INFORMATION_CLASS info_class, BOOLEAN single_entry,
                                             PUNICODE_STRING file_name, BOOLEAN restart_scan);
// The status of the last failed call, which tells a delete that waits for
// another program's handle from a real refusal (both ERROR_ACCESS_DENIED).
NTSYSAPI NTSTATUS NTAPI RtlGetLastNtStatus();
}

namespace tarvex {
namespace {

// Within the first levels (all of any real cache) a directory with
// subdirectories keeps its handle while they are pending, so each opens by its
// own name; deeper, only every ANCHOR_EVERY-th level does, so a chain thousands
// deep holds a few hundred handles and names at most that many levels per open.
constexpr unsigned ANCHOR_EVERY = 16;

constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG OPEN_SELF = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
constexpr ULONG OPEN_DIR = OPEN_SELF | FILE_DIRECTORY_FILE;
constexpr ACCESS_MASK LIST_ACCESS = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK DELETE_ACCESS = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// The extended disposition, declared here because MinGW's headers hide it
// behind a version test that its own default version does not pass.
constexpr auto DISPOSITION_INFO_EX = FILE_INFO_BY_HANDLE_CLASS(21);  // FileDispositionInfoEx
constexpr DWORD DISPOSE_DELETE = 0x1;                                // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD DISPOSE_POSIX = 0x2;                                 // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD DISPOSE_IGNORE_READONLY = 0x10;                      // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
struct DispositionInfoEx {
    DWORD Flags;
};

// The listing's records (FileIdFullDirectoryInformation), and a file's
// inode as Wine gives it (FileInternalInformation).
constexpr auto ID_FULL_DIRECTORY_INFO = FILE_INFORMATION_CLASS(38);
struct IdFullDirInfo {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime, EndOfFile, AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;  // for a reparse point, its tag
    LARGE_INTEGER FileId;
    WCHAR FileName[1];
};
constexpr auto INTERNAL_INFO = FILE_INFORMATION_CLASS(6);

constexpr NTSTATUS DELETE_PENDING = NTSTATUS(0xC0000056);  // STATUS_DELETE_PENDING

std::error_code win_error(DWORD code) { return {int(code), std::system_category()}; }

// The extended-length form of a path: absolute, "\\?\" in front.
std::wstring long_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.starts_with(L"\\\\?\\")) return text;
    const DWORD n = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (n == 0) return text;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
    full.resize(written);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Opens `name` relative to the open directory `root`, looked up exactly as
// listed: a case twin ("DIRX" beside "dirx") is another entry, never this
// one. Returns the status.
NTSTATUS nt_create(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG options, Handle& out) {
    if (name.size() > 32767) return NTSTATUS(0xC0000106);  // STATUS_NAME_TOO_LONG
    UNICODE_STRING text{USHORT(name.size() * sizeof(wchar_t)), USHORT(name.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(name.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, 0, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, SHARE_ALL,
                                         FILE_OPEN, options, nullptr, 0);
    if (NT_SUCCESS(status)) out.reset(handle);
    return status;
}

// The same, returning 0 or the Win32 error.
DWORD nt_open(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG options, Handle& out) {
    const NTSTATUS status = nt_create(root, name, access, options, out);
    return NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status);
}

DWORD last_error_or(DWORD fallback) {
    const DWORD error = GetLastError();
    return error ? error : fallback;
}

// ---- What a listing says of an entry -----------------------------------------

struct Attributes {
    DWORD attributes;
    bool is_dir() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
    bool is_reparse() const { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
};

// An entry as the listing gives it; its name lives in the listing's buffer.
struct EntryInfo : Attributes {
    std::wstring_view name;
    DWORD reparse_tag;
    std::uint64_t size;
    std::uint64_t id;  // its file id: under Wine the Unix inode, 0 for one on another file system
    // A real directory: the only kind of entry ever entered. Under Wine also
    // one whose inode the listing gave, against which its open is checked.
    bool enterable() const { return is_dir() && !is_reparse() && (id != 0 || !under_wine()); }
};

bool is_dot(std::wstring_view name) { return name == L"." || name == L".."; }

// Whether a listed name is one component, the only kind ever opened: Windows
// never lists a name holding a separator, but Wine lists Unix names as they are.
bool one_component(std::wstring_view name) {
    return !name.empty() && !is_dot(name) && name.find_first_of(L"\\/") == std::wstring_view::npos;
}

// Calls `each(entry)` for every entry of the open directory but "." and "..",
// from its first, until it returns false. Returns 0, or the error of a read
// that failed part-way.
template <class Each>
DWORD for_each_entry(HANDLE dir, Each&& each) {
    char* batch = thread_batch();
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io{};
        const NTSTATUS status = NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, batch, ULONG(BATCH_BYTES),
                                                     ID_FULL_DIRECTORY_INFO, FALSE, nullptr, restart);
        if (status == NTSTATUS(0x80000006) || status == NTSTATUS(0xC000000F))  // NO_MORE_FILES, NO_SUCH_FILE
            return 0;
        if (!NT_SUCCESS(status)) return RtlNtStatusToDosError(status);
        for (const char* at = batch;;) {
            const auto* info = reinterpret_cast<const IdFullDirInfo*>(at);
            const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (!is_dot(name) && !each(EntryInfo{{info->FileAttributes},
                                                 name,
                                                 info->EaSize,
                                                 std::uint64_t(info->EndOfFile.QuadPart),
                                                 std::uint64_t(info->FileId.QuadPart)}))
                return 0;
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// The listing's record of `name` in the open directory, found by its exact name.
std::optional<EntryInfo> listed(HANDLE dir, std::wstring_view name, std::wstring& kept) {
    std::optional<EntryInfo> found;
    for_each_entry(dir, [&](const EntryInfo& e) {
        if (e.name != name) return true;
        found = e;
        return false;
    });
    if (found) found->name = kept = std::wstring(name);
    return found;
}

// ---- Under Wine: where an open led ---------------------------------------------

// A handle's object name: under Wine, the Unix path the open resolved, as
// Wine writes it for Windows ("\??\Z:\..."); empty when it cannot be read.
// (GetFinalPathNameByHandleW gives the same, but Wine 8's fails on any path
// longer than MAX_PATH.)
std::wstring object_name(HANDLE handle) {
    alignas(UNICODE_STRING) char small[4096];
    std::unique_ptr<char[]> large;
    char* buffer = small;
    ULONG size = sizeof small;
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, buffer, size, &needed);
        if (NT_SUCCESS(status)) break;
        if (needed <= size || buffer != small) return {};
        large = std::make_unique<char[]>(size = needed);
        buffer = large.get();
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    return {name->Buffer, name->Length / sizeof(wchar_t)};
}

// A name as Wine writes it last in an object name: without trailing dots and spaces.
std::wstring_view wine_last(std::wstring_view name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
    return name;
}

// A name as Wine writes it for a folder inside an object name: without its last dot.
std::wstring_view wine_inner(std::wstring_view name) {
    if (name.ends_with(L'.')) name.remove_suffix(1);
    return name;
}

// "\??\M:" or "\??\M:\": the root of a drive of the prefix.
bool is_drive_root(std::wstring_view name) {
    if (name.ends_with(L'\\')) name.remove_suffix(1);
    return name.size() == 6 && name.starts_with(L"\\??\\") && name[5] == L':';
}

std::wstring without_trailing_separator(std::wstring name) {
    if (name.ends_with(L'\\')) name.pop_back();
    return name;
}

// The object names of the mount points the system has now, from /proc's
// mount table, as Wine writes them.
std::unordered_set<std::wstring> wine_mount_points() {
    std::unordered_set<std::wstring> points;
    const auto table = wine_dos_path("/proc/self/mountinfo");
    const auto text = table ? read_regular_file(*table, 16 << 20) : std::nullopt;
    if (!text) return points;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // The fifth field is the mount point, with blanks, tabs, line ends and
        // backslashes written as octal escapes.
        for (int skip = 0; skip < 4; ++skip) line.remove_prefix(std::min(line.find(' ') + 1, line.size()));
        line = line.substr(0, line.find(' '));
        std::string point;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 3 < line.size()) {
                point += char((line[i + 1] - '0') * 64 + (line[i + 2] - '0') * 8 + (line[i + 3] - '0'));
                i += 3;
            } else {
                point += line[i];
            }
        }
        if (point.size() <= 1) continue;  // the root holds everything
        const auto dos = wine_dos_path(point);
        if (!dos) continue;
        // The drive form "Z:\..." and the Unix form "\\?\unix\..." are object names after "\??\".
        std::wstring name = dos->native();
        if (name.starts_with(L"\\\\?\\"))
            name = L"\\??\\" + name.substr(4);
        else
            name = L"\\??\\" + name;
        points.insert(without_trailing_separator(std::move(name)));
    }
    return points;
}

// ---- Opening ----------------------------------------------------------------------

// An open file or directory; for a directory under Wine, `base`: what the
// object names of its entries begin with ("\??\Z:\...\cache"), without a
// trailing separator.
struct Opened {
    Handle handle;
    std::wstring base;

    HANDLE get() const { return handle.get(); }
    explicit operator bool() const { return bool(handle); }
    void reset() {
        handle.reset();
        base.clear();
    }
};

// Under Wine, whether the handle opened as `name` in a directory whose base is
// `base` is that entry itself: no link on the way, its object name the
// directory's followed by `name`.
// `moved`, when given, tells an open that led to an entry of the same name
// in another folder: what a folder swapped for a link above it gives, not a
// link of its own.
bool wine_is_itself(std::wstring_view base, std::wstring_view name, HANDLE opened, bool* moved = nullptr) {
    if (base.empty()) return false;
    const std::wstring real = object_name(opened);
    const std::wstring_view last = wine_last(name);
    const std::size_t cut = real.find_last_of(L'\\');
    const bool same_name = cut != std::wstring::npos && std::wstring_view(real).substr(cut + 1) == last;
    const bool same_folder = std::wstring_view(real).substr(0, cut) == base;
    if (moved) *moved = same_name && !same_folder;
    return same_name && same_folder;
}

// Opens the entry `name` of the open directory `dir` as itself, never through
// a link: under Wine the open is checked (wine_is_itself), and `changing`,
// when given, is set by an open that shows a folder moved. Returns 0 or the
// Win32 error; ERROR_CANT_ACCESS_FILE for an open that led elsewhere.
DWORD open_at(const Opened& dir, std::wstring_view name, ACCESS_MASK access, ULONG options, Opened& out,
              std::atomic<bool>* changing = nullptr) {
    Handle handle;
    if (const DWORD error = nt_open(dir.get(), name, access, options, handle)) return error;
    bool moved = false;
    if (under_wine() && !wine_is_itself(dir.base, name, handle.get(), &moved)) {
        if (moved && changing) *changing = true;
        return ERROR_CANT_ACCESS_FILE;
    }
    out.handle = std::move(handle);
    out.base.clear();
    return 0;
}

// Under Wine, why a directory listed as a reparse point is neither entered nor
// removed: a link (the open leads elsewhere) or a mount of another file
// system (it does not).
DWORD wine_not_entered(const Opened& dir, std::wstring_view name) {
    Handle handle;
    if (nt_open(dir.get(), name, FILE_READ_ATTRIBUTES, OPEN_SELF, handle) == 0 &&
        wine_is_itself(dir.base, name, handle.get()))
        return ERROR_NOT_SAME_DEVICE;
    return ERROR_CANT_ACCESS_FILE;
}

// ---- Removing through a handle ------------------------------------------------

// How far down the ladder of dispositions a walk has stepped: the first rung
// the system refused is not asked again.
enum Rung : int { posix_ignore_read_only, posix, classic };

bool refused(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Marks the open entry for deletion. Returns 0 or the Win32 error.
DWORD dispose(HANDLE entry, std::atomic<int>& rung) {
    for (int at = rung.load(std::memory_order_relaxed);; ++at) {
        BOOL ok;
        if (at == classic) {
            FILE_DISPOSITION_INFO info{TRUE};
            ok = SetFileInformationByHandle(entry, FileDispositionInfo, &info, sizeof info);
        } else {
            DispositionInfoEx info{DISPOSE_DELETE | DISPOSE_POSIX | (at == posix ? 0 : DISPOSE_IGNORE_READONLY)};
            ok = SetFileInformationByHandle(entry, DISPOSITION_INFO_EX, &info, sizeof info);
        }
        if (ok) return 0;
        const DWORD error = last_error_or(ERROR_ACCESS_DENIED);
        if (at == classic || !refused(error)) return error;
        int seen = rung.load(std::memory_order_relaxed);
        while (seen < at + 1 && !rung.compare_exchange_weak(seen, at + 1, std::memory_order_relaxed)) {
        }
    }
}

// Clears the read-only attribute of the open entry itself, but only of an
// entry with a single link: the attribute is shared by every hard link of a
// file, and another link may lie outside the tree. Returns 0 or the error
// (ERROR_ACCESS_DENIED for a read-only file with several links).
DWORD clear_read_only(HANDLE entry) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) return last_error_or(1);
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) return 0;
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof standard)) return last_error_or(1);
    if (!standard.Directory && standard.NumberOfLinks > 1) return ERROR_ACCESS_DENIED;
    basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Zero times mean "leave as they are".
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) ? 0 : last_error_or(1);
}

// Deletes the open entry. With `repair`, a refusal is met as the error handler
// meets it: the read-only attribute is cleared (where that is allowed) and the
// deletion tried once more. Returns 0 or the error.
DWORD delete_open(HANDLE entry, std::atomic<int>& rung, bool repair) {
    const DWORD error = dispose(entry, rung);
    if (error == 0 || !repair) return error;
    if (clear_read_only(entry) != 0) return error;
    return dispose(entry, rung);
}

// Deletes `name`, an entry of the open directory `dir`, through one handle of its own.
DWORD delete_at(const Opened& dir, std::wstring_view name, std::atomic<int>& rung, bool repair,
                std::atomic<bool>* changing = nullptr) {
    Opened entry;
    if (const DWORD error = open_at(dir, name, DELETE_ACCESS, OPEN_SELF, entry, changing)) return error;
    return delete_open(entry.get(), rung, repair);
}

// Whether `name` is an entry of `dir` still, looked up by its exact name.
// An entry whose delete waits only for another program to close it counts as
// gone: its name goes with that handle.
bool still_there(const Opened& dir, std::wstring_view name) {
    Handle entry;
    const NTSTATUS status = nt_create(dir.get(), name, FILE_READ_ATTRIBUTES, OPEN_SELF, entry);
    if (NT_SUCCESS(status)) return true;
    return status != DELETE_PENDING && status != NTSTATUS(0xC0000034) &&  // OBJECT_NAME_NOT_FOUND
           status != NTSTATUS(0xC000003A);                                // OBJECT_PATH_NOT_FOUND
}

// ---- Directories being walked -------------------------------------------------

// Under Wine, the base of a folder held open whose own name, as Wine writes a
// folder inside names, is `inner`: where it is now, a folder above it
// renamed or not. Empty when it cannot be told.
std::wstring wine_base(HANDLE folder, std::wstring_view inner) {
    const std::wstring real = object_name(folder);
    const std::size_t cut = real.find_last_of(L'\\');
    if (real.empty() || is_drive_root(real) || cut == std::wstring::npos) return without_trailing_separator(real);
    return real.substr(0, cut + 1) + std::wstring(inner);
}

// What a walk knows beyond its directories: the folder it starts in (under
// Wine with its base at the walk's start), and under Wine the mount points it
// must not enter.
struct Ground {
    Opened holder;
    std::unordered_set<std::wstring> mounts;
    // Under Wine, set once a folder of the tree is seen to be other than it
    // was: something is changing the tree while it is deleted, and no delete
    // follows, for Wine would carry each out by a path that may lead anywhere
    // by then.
    mutable std::atomic<bool> changing{false};

    Ground(const Opened& folder, std::wstring_view inner) {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), folder.get(), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
        holder.handle.reset(copy);
        if (!under_wine()) return;
        holder.base = wine_base(folder.get(), inner);
        mounts = wine_mount_points();
    }
};

// A directory met by a walk. It keeps its parent alive, so that an ancestor's
// handle stays open for every directory opened relative to it.
struct Node {
    Node(std::shared_ptr<Node> up, std::wstring_view own_name, unsigned level, std::uint64_t listed_id)
        : parent(std::move(up)), name(own_name), depth(level), id(listed_id) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Lets go of a chain of ancestors one by one, not by a nested release per level.
    ~Node() {
        std::shared_ptr<Node> up = std::move(parent);
        while (up && up.use_count() == 1) up = std::exchange(up->parent, nullptr);
    }

    std::shared_ptr<Node> parent;  // none for the top, which lies in the walk's holder
    std::wstring name;             // in the parent (the holder, for the top)
    unsigned depth;
    std::uint64_t id;             // under Wine, the inode its listing gave
    std::wstring base;            // under Wine, its entries' object names' folder part, once known
    Opened handle;                // held by the top and by anchors with subdirectories
    std::atomic<int> pending{1};  // delete walk: its own listing plus subdirectories not yet removed
};
using NodePtr = std::shared_ptr<Node>;

bool anchors(unsigned depth) { return depth < ANCHOR_EVERY || depth % ANCHOR_EVERY == 0; }

// Under Wine, whether the directory opened for `node` is the one its listing
// gave, where it was: its inode (for a top on another file system, whose
// inode the listing does not give, its name alone), and its object name, the
// path Wine resolved for it, its folder's followed by its own (a folder that a
// drive of the prefix leads to is named through that drive). Below the top it
// must lie on the top's mount. The node then learns its base. A folder that is
// not the one listed, or not where it was, means the tree is changing.
DWORD wine_check_folder(Node& node, const Ground& ground, const Opened& opened) {
    const std::wstring& above = node.parent ? node.parent->base : ground.holder.base;
    const auto changed = [&] {
        ground.changing = true;
        return DWORD(ERROR_CANT_ACCESS_FILE);
    };
    if (node.id != 0) {
        IO_STATUS_BLOCK io{};
        LARGE_INTEGER inode{};
        if (!NT_SUCCESS(NtQueryInformationFile(opened.get(), &io, &inode, sizeof inode, INTERNAL_INFO)))
            return ERROR_CANT_ACCESS_FILE;
        if (std::uint64_t(inode.QuadPart) != node.id) return changed();
    } else if (node.parent) {
        return ERROR_CANT_ACCESS_FILE;
    }
    const std::wstring real = object_name(opened.get());
    if (real.empty() || above.empty()) return ERROR_CANT_ACCESS_FILE;
    const bool drive_root = is_drive_root(real);
    if (!drive_root && !wine_is_itself(above, node.name, opened.get())) return changed();
    if (!node.base.empty()) return 0;
    if (node.parent && ground.mounts.contains(without_trailing_separator(real))) return ERROR_NOT_SAME_DEVICE;
    node.base = drive_root ? without_trailing_separator(real) : above + L'\\' + std::wstring(wine_inner(node.name));
    return 0;
}

// Opens the directory of `node` relative to its nearest ancestor that holds a
// handle (the walk's holder for the top). Under Wine the directory must be
// the one listed.
DWORD open_node(Node& node, const Ground& ground, ACCESS_MASK access, ULONG options, Opened& out) {
    const Node* root = node.parent.get();
    std::size_t length = node.name.size();
    for (; root && !root->handle; root = root->parent.get()) length += root->name.size() + 1;
    // The names from below `root` (or from the top) down to the node.
    std::wstring relative(length, L'\\');
    std::size_t end = length;
    for (const Node* at = &node; at != root; at = at->parent.get()) {
        end -= at->name.size();
        relative.replace(end, at->name.size(), at->name);
        if (end > 0) --end;
    }
    const Opened& from = root ? root->handle : ground.holder;
    Handle handle;
    if (const DWORD error = nt_open(from.get(), relative, access, options, handle)) return error;
    out.handle = std::move(handle);
    out.base.clear();
    if (under_wine()) {
        if (const DWORD error = wine_check_folder(node, ground, out)) {
            out.reset();
            return error;
        }
        out.base = node.base;
    }
    return 0;
}

// Under Wine, after an entry of `node` led elsewhere than itself: whether
// `node` is still the folder it was, where it was, opened afresh from the
// folder above. An entry that is a link leaves it so; a folder swapped above
// the entry does not, and then the tree is changing (Ground::changing).
void wine_look_again(Node& node, const Ground& ground) {
    if (!under_wine()) return;
    Opened probe;
    open_node(node, ground, FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE | OPEN_SELF, probe);
}

// The directory to list `node` through: its own, or one opened into `own`;
// nullptr when it cannot be opened, and then `error` says why.
const Opened* listing(Node& node, const Ground& ground, Opened& own, DWORD& error) {
    if (node.handle) return &node.handle;
    error = open_node(node, ground, LIST_ACCESS, OPEN_DIR, own);
    return error == 0 ? &own : nullptr;
}

// Works `first` and everything below it that no other thread takes, from a
// stack of its own: `walker.list(node, push)` works one directory and pushes its
// subdirectories. The oldest pending directory (likely the largest subtree)
// is offered to an idle thread before each step.
template <class Walker>
void work_from(WorkPool<NodePtr>& pool, NodePtr& first, Walker& walker) {
    std::deque<NodePtr> local;
    local.push_back(std::move(first));
    const auto push = [&](NodePtr child) { local.push_back(std::move(child)); };
    while (!local.empty()) {
        while (local.size() > 1 && pool.offer(local.front())) local.pop_front();
        NodePtr node = std::move(local.back());
        local.pop_back();
        walker.list(node, push);
    }
}

// What stands at `name` in the walk's holder, for a walk to start from.
enum class Top { missing, other, folder, link };

// The walk's top, `name` in the holder: a folder to walk, or what else stands
// there. On Windows a reparse point is a link. Under Wine a link is what the
// listing marks as a reparse point and does not lead to itself, or a folder
// that is not the one listed; a folder on another file system is walked, as
// the top's own mount always is.
Top top_of(const Ground& ground, std::wstring_view name, NodePtr& top) {
    const Opened& holder = ground.holder;
    if (!under_wine()) {
        top = std::make_shared<Node>(nullptr, name, 0, 0);
        Handle handle;
        if (nt_open(holder.get(), name, FILE_READ_ATTRIBUTES, OPEN_SELF, handle)) return Top::missing;
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) return Top::missing;
        if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Top::link;
        return tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Top::folder : Top::other;
    }
    std::wstring kept;
    const auto entry = listed(holder.get(), name, kept);
    if (!entry) return Top::missing;
    if (!entry->is_dir()) return Top::other;
    // Another file system's folder is listed without its inode, and as a reparse point.
    const bool elsewhere = entry->is_reparse() || entry->id == 0;
    if (elsewhere && wine_not_entered(holder, name) != ERROR_NOT_SAME_DEVICE) return Top::link;
    top = std::make_shared<Node>(nullptr, name, 0, elsewhere ? 0 : entry->id);
    Opened probe;
    const DWORD error = open_node(*top, ground, FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE | OPEN_SELF, probe);
    return error == ERROR_CANT_ACCESS_FILE ? Top::link : Top::folder;
}

// ---- folder_size --------------------------------------------------------------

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

    template <class Push>
    void list(NodePtr& node, Push& push) {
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

// ---- delete_tree, phase 1: the recursive delete --------------------------------

struct DeleteWalk {
    const Ground* ground = nullptr;
    WorkPool<NodePtr>* pool = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<int> rung{posix_ignore_read_only};

    void stop() {
        stopped = true;
        if (pool) pool->stop();
    }

    // Opens a directory for listing; when that fails, the error handler's
    // repair (its read-only attribute cleared) and the open once more.
    bool open_listing(Node& node, Opened& out) {
        if (open_node(node, *ground, LIST_ACCESS, OPEN_DIR, out) == 0) return true;
        Opened self;
        if (open_node(node, *ground, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_SELF, self) ||
            clear_read_only(self.get()))
            return false;
        return open_node(node, *ground, LIST_ACCESS, OPEN_DIR, out) == 0;
    }

    // Removes the directories whose last piece of work this was, deepest
    // first, up to the top; the holder stays.
    void finish(Node* node) {
        while (node && --node->pending == 0) {
            node->handle.reset();
            Opened self;
            if (open_node(*node, *ground, DELETE_ACCESS, OPEN_SELF, self) || delete_open(self.get(), rung, true))
                return stop();
            node = node->parent.get();
        }
    }

    template <class Push>
    void list(NodePtr& node, Push& push) {
        if (stopped) return;
        Opened own;
        if (!node->handle && !open_listing(*node, own)) return stop();
        const Opened& dir = node->handle ? node->handle : own;
        std::vector<std::pair<std::wstring, std::uint64_t>> subdirs;
        const DWORD read_error = for_each_entry(dir.get(), [&](const EntryInfo& e) {
            if (!one_component(e.name) || (under_wine() && e.is_dir() && !e.enterable())) {
                stopped = true;  // never opened for a delete: the fallback pass names it
            } else if (e.enterable()) {
                subdirs.emplace_back(e.name, e.id);
            } else if (ground->changing) {
                stopped = true;
            } else if (const DWORD error = delete_at(dir, e.name, rung, true, &ground->changing)) {
                if (error == ERROR_CANT_ACCESS_FILE) wine_look_again(*node, *ground);
                stopped = true;
            }
            return !stopped;
        });
        // A refusal the repair could not overcome, or a listing that broke off
        // and cannot be taken up where it stopped: the recursive delete ends.
        if (read_error != 0 || stopped) return stop();
        if (!subdirs.empty() && anchors(node->depth) && own) node->handle = std::move(own);
        own.reset();
        for (const auto& [name, id] : subdirs) {
            ++node->pending;
            push(std::make_shared<Node>(node, name, node->depth + 1, id));
        }
        finish(node.get());
    }
};

// Phase 1; true when it removed every entry it met.
bool recursive_delete(const Ground& ground, NodePtr top, unsigned threads) {
    DeleteWalk walk;
    walk.ground = &ground;
    if (!walk.open_listing(*top, top->handle)) return false;
    WorkPool<NodePtr> pool{POOL_LIMIT};
    walk.pool = &pool;
    pool.run(std::move(top), threads, [&](NodePtr& node) { work_from(pool, node, walk); });
    return !walk.stopped;
}

// ---- delete_tree, phase 2: file by file ---------------------------------------

struct Fallback {
    const Ground* ground = nullptr;
    std::vector<std::string> errors;
    std::size_t failures = 0;  // recorded or not
    std::atomic<int> rung{posix_ignore_read_only};

    struct Entry : Attributes {
        std::wstring name;
        std::uint64_t id = 0;
        bool named = false;  // an error names something inside it
        bool walked() const { return is_dir() && !is_reparse() && (id != 0 || !under_wine()) && one_component(name); }
    };
    struct Frame {
        NodePtr node;
        std::string shown;  // the directory's path as error texts show it
        std::vector<Entry> entries;
        std::size_t next = 0;  // the next entry to look at for a subdirectory
        std::size_t failures_before = 0;
    };

    void fail(const std::string& shown, DWORD error) {
        ++failures;
        if (errors.size() < MAX_DELETE_ERRORS) errors.push_back(shown + " -> " + system_message(win_error(error)));
    }
    static std::string shown(const Frame& frame, const Entry& e) { return frame.shown + "\\" + narrow(e.name); }

    // Lists a directory into a new frame; returns the error when it cannot be
    // listed. A listing that breaks off part-way is named, and what it gave is worked.
    DWORD enter(std::vector<Frame>& frames, NodePtr node, std::string shown) {
        Opened own;
        DWORD error = 0;
        const Opened* dir = listing(*node, *ground, own, error);
        if (!dir) return error;
        Frame frame{std::move(node), std::move(shown), {}, 0, failures};
        const DWORD read_error = for_each_entry(dir->get(), [&](const EntryInfo& e) {
            Entry entry{{e.attributes}, std::wstring(e.name), e.id};
            frame.entries.push_back(std::move(entry));
            return true;
        });
        if (read_error) fail(frame.shown, read_error);
        if (!frame.node->handle && anchors(frame.node->depth)) frame.node->handle = std::move(own);
        frames.push_back(std::move(frame));
        return 0;
    }

    // Everything below the directory is done: its files go, then its emptied
    // subdirectories. Whatever stays is named, but for a subdirectory in which
    // an error already names something.
    void leave(Frame& frame) {
        Opened own;
        DWORD error = 0;
        const Opened* dir = listing(*frame.node, *ground, own, error);
        if (!dir) return fail(frame.shown, error);
        for (const Entry& e : frame.entries) {
            if (!one_component(e.name)) {
                fail(shown(frame, e), ERROR_INVALID_NAME);
            } else if (e.is_dir() || ground->changing) {
                continue;
            } else if (const DWORD failed = delete_at(*dir, e.name, rung, true, &ground->changing)) {
                if (failed == ERROR_CANT_ACCESS_FILE) wine_look_again(*frame.node, *ground);
                fail(shown(frame, e), failed);
            }
        }
        for (const Entry& e : frame.entries) {
            if (!e.is_dir() || !one_component(e.name) || ground->changing) continue;
            DWORD failed;
            if (under_wine() && !e.walked())
                failed = wine_not_entered(*dir, e.name);  // never opened for a delete
            else if ((failed = delete_at(*dir, e.name, rung, false, &ground->changing)) == 0 &&
                     still_there(*dir, e.name))
                failed = ERROR_DIR_NOT_EMPTY;
            if (failed != 0 && !e.named) fail(shown(frame, e), failed);
        }
        frame.node->handle.reset();
    }

    // Walks bottom-up from a stack of frames, in listing order. Returns 0, or
    // the error of listing the top, which the caller names.
    DWORD run(NodePtr top, std::string top_shown) {
        std::vector<Frame> frames;
        if (const DWORD error = enter(frames, std::move(top), std::move(top_shown))) return error;
        // A tree that is changing is left as it is, what is done so far done.
        while (!frames.empty() && !ground->changing) {
            Frame& frame = frames.back();
            while (frame.next < frame.entries.size() && !frame.entries[frame.next].walked()) ++frame.next;
            if (frame.next < frame.entries.size()) {
                Entry& e = frame.entries[frame.next++];
                const std::string child_shown = shown(frame, e);
                auto child = std::make_shared<Node>(frame.node, e.name, frame.node->depth + 1, e.id);
                // On failure nothing was pushed, so `e` is still in place.
                if (const DWORD error = enter(frames, std::move(child), child_shown)) {
                    fail(child_shown, error);
                    e.named = true;
                }
                continue;
            }
            leave(frame);
            const bool named = failures > frame.failures_before;
            frames.pop_back();
            if (named && !frames.empty()) frames.back().entries[frames.back().next - 1].named = true;
        }
        return 0;
    }
};

}  // namespace

// ---- The folder a walk starts in ------------------------------------------------

struct OpenFolder::Held {
    Opened dir;          // under Wine with its base when it was opened
    std::wstring inner;  // under Wine, its own name as Wine writes a folder inside names
};
void OpenFolder::LetGo::operator()(Held* held) const { delete held; }

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
    // Through links, as any program reaches the folder, and in any case.
    const std::wstring long_form = long_path(path);
    auto held = std::make_unique<Held>();
    held->dir.handle = Handle(CreateFileW(long_form.c_str(), LIST_ACCESS | SYNCHRONIZE, SHARE_ALL, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILE_BASIC_INFO basic{};
    if (!held->dir || !GetFileInformationByHandleEx(held->dir.get(), FileBasicInfo, &basic, sizeof basic) ||
        !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    if (under_wine()) {
        // Its entries' object names begin with its own, but for its last
        // component, which Wine writes there as a folder's: the name it was
        // opened by tells what Wine's own writing of it dropped.
        const std::wstring real = object_name(held->dir.get());
        const std::wstring given =
            path.filename().empty() ? path.parent_path().filename().native() : path.filename().native();
        const std::size_t cut = real.find_last_of(L'\\');
        const std::wstring_view last =
            cut == std::wstring::npos ? std::wstring_view() : std::wstring_view(real).substr(cut + 1);
        held->inner = wine_last(given) == last ? std::wstring(wine_inner(given)) : std::wstring(last);
        held->dir.base = wine_base(held->dir.get(), held->inner);
    }
    return OpenFolder(path, held.release());
}

std::optional<FolderId> OpenFolder::id() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(held_->dir.get(), &info)) return std::nullopt;
    return FolderId{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

EntryAt entry_at(const OpenFolder& folder, std::string_view name) {
    const std::wstring entry = widen(name);
    const HANDLE dir = folder.held().dir.get();
    // Through a link, as the cleaning run has always taken a folder: a link
    // to one counts as a directory.
    Handle handle;
    FILE_BASIC_INFO basic{};
    if (nt_open(dir, entry, FILE_READ_ATTRIBUTES, FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, handle) ==
            0 &&
        GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic))
        return basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EntryAt::directory : EntryAt::other;
    return still_there(folder.held().dir, entry) ? EntryAt::other : EntryAt::nothing;
}

std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads, std::stop_token stop) {
    const Ground ground(folder.held().dir, folder.held().inner);
    NodePtr top;
    if (top_of(ground, widen(name), top) != Top::folder) return 0;
    SizeWalk size;
    size.ground = &ground;
    WorkPool<NodePtr> pool{POOL_LIMIT};
    size.pool = &pool;
    size.stop = std::move(stop);
    pool.run(std::move(top), default_threads(threads), [&](NodePtr& node) { work_from(pool, node, size); });
    return size.total.get();
}

void _force_remove(FsOp op, const std::filesystem::path& path) {
    const auto fail = [&](DWORD error) { throw std::system_error(win_error(error), path_text(path)); };
    const std::filesystem::path parent = path.parent_path();
    const auto folder = OpenFolder::open(parent.empty() ? std::filesystem::path(".") : parent);
    if (!folder) fail(ERROR_PATH_NOT_FOUND);
    const Opened& dir = folder->held().dir;
    const std::wstring name = path.filename().native();
    Opened self;
    if (const DWORD error = open_at(dir, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_SELF, self))
        fail(error);
    if (const DWORD error = clear_read_only(self.get())) fail(error);
    self.reset();
    std::atomic<int> rung{posix_ignore_read_only};
    Opened listing;
    DWORD error = 0;
    switch (op) {
        case FsOp::list_dir: error = open_at(dir, name, LIST_ACCESS, OPEN_DIR, listing); break;
        case FsOp::remove_file:
        case FsOp::remove_dir: error = delete_at(dir, name, rung, false); break;
    }
    if (error) fail(error);
}

DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads) {
    const std::filesystem::path path = folder.path() / path_from_text(name);
    const Ground ground(folder.held().dir, folder.held().inner);
    const Opened& holder = ground.holder;
    const std::wstring entry = widen(name);
    const auto result = [&](DWORD error) -> DeleteResult {
        const bool gone = !still_there(holder, entry);
        if (error == 0 && !gone) error = ERROR_DIR_NOT_EMPTY;
        if (error) return {gone, {error_text(path, win_error(error))}};
        return {true, {}};
    };
    NodePtr top;
    switch (top_of(ground, entry, top)) {
        case Top::missing: return result(ERROR_FILE_NOT_FOUND);
        case Top::other: return result(ERROR_DIRECTORY);
        // A cache folder that is a junction or link: the link goes, its target
        // stays. Under Wine no link can go without its target: it stays, named.
        case Top::link: {
            std::atomic<int> rung{posix_ignore_read_only};
            return result(under_wine() ? ERROR_CANT_ACCESS_FILE : delete_at(holder, entry, rung, false));
        }
        case Top::folder: break;
    }
    // Phase 1 can remove every entry it meets and still leave the folder: under
    // Wine, one that holds only links Wine does not list.
    if (recursive_delete(ground, top, default_threads(threads)) && !still_there(holder, entry)) return {true, {}};

    Fallback fallback;
    fallback.ground = &ground;
    top = std::make_shared<Node>(nullptr, entry, 0, top->id);
    const DWORD list_error = fallback.run(top, path_text(path));
    top.reset();
    if (ground.changing) {
        // Under Wine, a tree changing while it is deleted: named as a whole.
        auto& errors = fallback.errors;
        errors.insert(errors.begin(), error_text(path, win_error(ERROR_CANT_ACCESS_FILE)));
        if (errors.size() > MAX_DELETE_ERRORS) errors.resize(MAX_DELETE_ERRORS);
        return {!still_there(holder, entry), std::move(errors)};
    }
    std::atomic<int> rung{posix_ignore_read_only};
    Opened self;
    DWORD error = 0;
    if (top_of(ground, entry, top) == Top::folder &&
        (error = open_node(*top, ground, DELETE_ACCESS, OPEN_SELF, self)) == 0)
        error = delete_open(self.get(), rung, false);
    self.reset();
    const bool gone = !still_there(holder, entry);
    if (!gone) error = list_error ? list_error : error ? error : ERROR_DIR_NOT_EMPTY;
    if (error != 0 && fallback.errors.empty()) fallback.errors.push_back(error_text(path, win_error(error)));
    return {gone, std::move(fallback.errors)};
}

}  // namespace tarvex
