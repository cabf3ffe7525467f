// Measuring and removing trees on Windows.
//
// The same design as the POSIX walk: a shared stack of directories worked by
// a pool of threads (work_pool.h), each thread keeping what no other thread
// takes on a stack of its own, so no depth of tree ever deepens the call
// stack. Only the system calls differ:
//
// - A directory is opened relative to an open ancestor (NtCreateFile with a
//   root directory), read through its handle 64 KiB at a time
//   (GetFileInformationByHandleEx, FileFullDirectoryInfo: the listing carries
//   each file's size and attributes, so measuring needs no call per file), and
//   every entry in it is opened relative to it. The top folder is opened by its
//   "\\?\" extended-length path, so no depth is out of reach.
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
// - Under Wine (Linux players run the program in FiveM's prefix) neither
//   Windows guarantee holds for a Unix symbolic link: a link to a file is
//   listed as the plain file it leads to, every open goes to the target
//   whatever it asks for, and a delete through that handle removes the target.
//   All Wine keeps is where an open really led: the handle's final path,
//   resolved on the Linux side. So under Wine every open is checked, and an
//   entry whose handle is not its folder's followed by its own name is a link
//   (or leads through one): it is counted as nothing and never changed, and
//   delete_tree names it in an error. Every delete goes through a handle, so
//   under Wine such a link stays. This costs an open per file when measuring,
//   and a query per open, under Wine only.
// - Wine also lists Unix names as they are: a name holding a backslash would be
//   opened as a path of several components. A listed name that is not one
//   component is never opened; delete_tree names it in an error.

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string_view>

#include "fs_ops.h"
#include "os.h"
#include "text.h"
#include "text_win.h"
#include "walk.h"
#include "win_handle.h"
#include "wine.h"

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

// The status of the last failed call, which tells a delete that waits for
// another program's handle from a real refusal (both ERROR_ACCESS_DENIED).
extern "C" NTSYSAPI NTSTATUS NTAPI RtlGetLastNtStatus();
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

// The native form of an extended-length path: "\??\" in place of "\\?\".
std::wstring nt_path(const std::wstring& long_form) {
    if (!long_form.starts_with(L"\\\\?\\")) return long_form;
    return L"\\??\\" + long_form.substr(4);
}

// Opens `name` relative to the open directory `root`, or, without a root, the
// native path `name`. Returns 0 or the Win32 error.
DWORD nt_open(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG options, Handle& out) {
    if (name.size() > 32767) return ERROR_FILENAME_EXCED_RANGE;
    UNICODE_STRING text{USHORT(name.size() * sizeof(wchar_t)), USHORT(name.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(name.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, SHARE_ALL,
                                         FILE_OPEN, options, nullptr, 0);
    if (!NT_SUCCESS(status)) return RtlNtStatusToDosError(status);
    out.reset(handle);
    return 0;
}

// ---- Where an open led, under Wine ----------------------------------------------

// Where an open handle really leads: its object name, which Wine makes of the
// Linux path the open resolved ("\??\Z:\..."); empty when it cannot be read.
// (GetFinalPathNameByHandleW gives the same, but Wine 8's fails on any path
// longer than MAX_PATH.)
std::wstring final_path(HANDLE handle) {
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

// `folder` followed by `name`.
std::wstring joined(std::wstring_view folder, std::wstring_view name) {
    std::wstring path(folder);
    if (!path.ends_with(L'\\')) path += L'\\';
    return path += name;
}

// The final path that the native path `path` has when its last component is
// no link: its folder's (wherever that leads) followed by that component.
std::wstring own_final_path(std::wstring_view path) {
    const std::size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring_view::npos || cut + 1 == path.size()) return {};
    std::wstring folder(path.substr(0, cut));
    if (folder.ends_with(L':')) folder += L'\\';  // a drive's root
    Handle parent;
    if (nt_open(nullptr, folder, FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, parent))
        return {};
    const std::wstring real = final_path(parent.get());
    return real.empty() ? real : joined(real, path.substr(cut + 1));
}

// ---- Opening --------------------------------------------------------------------

// An open file or directory and, under Wine, its final path.
struct Opened {
    Handle handle;
    std::wstring real;

    HANDLE get() const { return handle.get(); }
    explicit operator bool() const { return bool(handle); }
    void reset() {
        handle.reset();
        real.clear();
    }
};

// Opens `name` relative to the open directory `root`, or, without a root, the
// native path `name`. Under Wine the open must have led to the entry itself:
// its final path must be the root's followed by `name` (without a root, the
// final path of the folder that `name` names followed by its last component).
// Returns 0 or the Win32 error; ERROR_CANT_ACCESS_FILE for an open that led
// elsewhere, through a link.
DWORD open_at(const Opened* root, std::wstring_view name, ACCESS_MASK access, ULONG options, Opened& out) {
    Handle handle;
    if (const DWORD error = nt_open(root ? root->get() : nullptr, name, access, options, handle)) return error;
    std::wstring real;
    if (under_wine()) {
        const std::wstring expected =
            root ? (root->real.empty() ? root->real : joined(root->real, name)) : own_final_path(name);
        real = final_path(handle.get());
        if (expected.empty() || real != expected) return ERROR_CANT_ACCESS_FILE;
    }
    out.handle = std::move(handle);
    out.real = std::move(real);
    return 0;
}

DWORD last_error_or(DWORD fallback) {
    const DWORD error = GetLastError();
    return error ? error : fallback;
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
DWORD delete_at(const Opened& dir, std::wstring_view name, std::atomic<int>& rung, bool repair) {
    Opened entry;
    if (const DWORD error = open_at(&dir, name, DELETE_ACCESS, OPEN_SELF, entry)) return error;
    return delete_open(entry.get(), rung, repair);
}

// ---- Listing ------------------------------------------------------------------

// What an entry's attributes say of it.
struct Attributes {
    DWORD attributes;
    bool is_dir() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
    bool is_reparse() const { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
    // A real directory: the only kind of entry ever entered.
    bool enterable() const { return is_dir() && !is_reparse(); }
};

// An entry as the listing gives it; its name lives in the listing's buffer.
struct EntryInfo : Attributes {
    std::wstring_view name;
    DWORD reparse_tag;
    std::uint64_t size;
};

bool is_dot(std::wstring_view name) { return name == L"." || name == L".."; }

// Whether a listed name is one component, the only kind ever opened: Windows
// never lists a name holding a separator, but Wine lists Unix names as they are.
bool one_component(std::wstring_view name) {
    return !name.empty() && !is_dot(name) && name.find_first_of(L"\\/") == std::wstring_view::npos;
}

// Calls `each(entry)` for every entry of the open directory but "." and "..",
// until it returns false. Returns 0, or the error of a read that failed part-way.
template <class Each>
DWORD for_each_entry(HANDLE dir, Each&& each) {
    char* batch = thread_batch();
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, FileFullDirectoryInfo, batch, BATCH_BYTES)) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND ? 0 : error;
        }
        for (const char* at = batch;;) {
            const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            // For a reparse point the listing gives its tag where extended attributes' size would be.
            if (!is_dot(name) &&
                !each(EntryInfo{{info->FileAttributes}, name, info->EaSize, std::uint64_t(info->EndOfFile.QuadPart)}))
                return 0;
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// ---- Directories being walked -------------------------------------------------

// A directory met by a walk. It keeps its parent alive, so that an ancestor's
// handle stays open for every directory opened relative to it.
struct Node {
    Node(std::shared_ptr<Node> up, std::wstring_view own_name, unsigned level)
        : parent(std::move(up)), name(own_name), depth(level) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Lets go of a chain of ancestors one by one, not by a nested release per level.
    ~Node() {
        std::shared_ptr<Node> up = std::move(parent);
        while (up && up.use_count() == 1) up = std::exchange(up->parent, nullptr);
    }

    std::shared_ptr<Node> parent;
    std::wstring name;  // in the parent; for the top, its native path
    unsigned depth;
    Opened handle;                // held by the top and by anchors with subdirectories
    std::atomic<int> pending{1};  // delete walk: its own listing plus subdirectories not yet removed
};
using NodePtr = std::shared_ptr<Node>;

bool anchors(unsigned depth) { return depth < ANCHOR_EVERY || depth % ANCHOR_EVERY == 0; }

// Opens the directory of `node` relative to its nearest ancestor that holds a
// handle (by its native path for the top).
DWORD open_node(const Node& node, ACCESS_MASK access, ULONG options, Opened& out) {
    const Node* root = node.parent.get();
    if (root && root->handle) return open_at(&root->handle, node.name, access, options, out);
    std::size_t length = node.name.size();
    for (; root && !root->handle; root = root->parent.get()) length += root->name.size() + 1;
    // The names from below `root` down to the node; without a root they begin
    // with the top's native path and make a whole path.
    std::wstring relative(length, L'\\');
    std::size_t end = length;
    for (const Node* at = &node; at != root; at = at->parent.get()) {
        end -= at->name.size();
        relative.replace(end, at->name.size(), at->name);
        if (end > 0) --end;
    }
    return open_at(root ? &root->handle : nullptr, relative, access, options, out);
}

// The directory to list `node` through: its own, or one opened into `own`;
// nullptr when it cannot be opened, and then `error` says why.
const Opened* listing(const Node& node, Opened& own, DWORD& error) {
    if (node.handle) return &node.handle;
    error = open_node(node, LIST_ACCESS, OPEN_DIR, own);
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

// Opens the top folder for listing; nothing when it is missing, no directory,
// or a reparse point.
NodePtr open_top(const std::wstring& top_long, ACCESS_MASK access) {
    auto top = std::make_shared<Node>(nullptr, nt_path(top_long), 0);
    if (open_at(nullptr, top->name, access, OPEN_DIR, top->handle)) return nullptr;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(top->handle.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return nullptr;
    return top;
}

// ---- folder_size --------------------------------------------------------------

// Whether a listed entry that is no directory counts: whatever is no link. On
// Windows a link's reparse tag says so; under Wine a link to a file is listed
// as the file it leads to, and only an open tells them apart (an empty file
// counts nothing either way).
bool counts(const Opened& dir, const EntryInfo& e) {
    if (e.is_reparse()) return !IsReparseTagNameSurrogate(e.reparse_tag);
    if (!under_wine() || e.size == 0) return true;
    Opened entry;
    return open_at(&dir, e.name, FILE_READ_ATTRIBUTES, OPEN_SELF, entry) == 0;
}

struct SizeWalk {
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
        const Opened* dir = listing(*node, own, error);
        if (!dir) return;
        std::uint64_t sum = 0;
        std::vector<std::wstring> subdirs;
        for_each_entry(dir->get(), [&](const EntryInfo& e) {
            if (!one_component(e.name)) return true;  // never opened, so nothing of it can be freed
            if (e.enterable())
                subdirs.emplace_back(e.name);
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
        for (const std::wstring& name : subdirs) push(std::make_shared<Node>(node, name, node->depth + 1));
    }
};

// ---- delete_tree, phase 1: the recursive delete --------------------------------

struct DeleteWalk {
    WorkPool<NodePtr>* pool = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<int> rung{posix_ignore_read_only};

    void stop() {
        stopped = true;
        if (pool) pool->stop();
    }

    // Opens a directory for listing; when that fails, the error handler's
    // repair (its read-only attribute cleared) and the open once more.
    bool open_listing(const Node& node, Opened& out) {
        if (open_node(node, LIST_ACCESS, OPEN_DIR, out) == 0) return true;
        Opened self;
        if (open_node(node, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_SELF, self) ||
            clear_read_only(self.get()))
            return false;
        return open_node(node, LIST_ACCESS, OPEN_DIR, out) == 0;
    }

    // Removes the directories whose last piece of work this was, deepest first.
    void finish(Node* node) {
        while (node && --node->pending == 0) {
            node->handle.reset();
            Opened self;
            if (open_node(*node, DELETE_ACCESS, OPEN_SELF, self) || delete_open(self.get(), rung, true)) return stop();
            node = node->parent.get();
        }
    }

    template <class Push>
    void list(NodePtr& node, Push& push) {
        if (stopped) return;
        Opened own;
        if (!node->handle && !open_listing(*node, own)) return stop();
        const Opened& dir = node->handle ? node->handle : own;
        std::vector<std::wstring> subdirs;
        const DWORD read_error = for_each_entry(dir.get(), [&](const EntryInfo& e) {
            if (!one_component(e.name))
                stopped = true;  // never opened: the fallback pass names it
            else if (e.enterable())
                subdirs.emplace_back(e.name);
            else if (delete_at(dir, e.name, rung, true) != 0)
                stopped = true;
            return !stopped;
        });
        // A refusal the repair could not overcome, or a listing that broke off
        // and cannot be taken up where it stopped: the recursive delete ends.
        if (read_error != 0 || stopped) return stop();
        if (!subdirs.empty() && anchors(node->depth) && own) node->handle = std::move(own);
        own.reset();
        for (const std::wstring& name : subdirs) {
            ++node->pending;
            push(std::make_shared<Node>(node, name, node->depth + 1));
        }
        finish(node.get());
    }
};

// Phase 1; true when it removed every entry it met.
bool recursive_delete(const std::wstring& top_long, unsigned threads) {
    DeleteWalk walk;
    auto top = std::make_shared<Node>(nullptr, nt_path(top_long), 0);
    if (!walk.open_listing(*top, top->handle)) return false;
    WorkPool<NodePtr> pool{POOL_LIMIT};
    walk.pool = &pool;
    pool.run(std::move(top), threads, [&](NodePtr& node) { work_from(pool, node, walk); });
    return !walk.stopped;
}

// ---- delete_tree, phase 2: file by file ---------------------------------------

// Whether `name` is still an entry of `dir` after its delete was accepted.
// Wine accepts the delete of a folder whose listing shows nothing (it holds
// only a dangling link or a link loop, which Wine does not list), and the
// folder stays.
bool still_there(const Opened& dir, std::wstring_view name) {
    Handle entry;
    return nt_open(dir.get(), name, FILE_READ_ATTRIBUTES, OPEN_SELF, entry) == 0;
}

struct Fallback {
    std::vector<std::string> errors;
    std::size_t failures = 0;  // recorded or not
    std::atomic<int> rung{posix_ignore_read_only};

    struct Entry : Attributes {
        std::wstring name;
        bool named = false;  // an error names something inside it
        bool walked() const { return enterable() && one_component(name); }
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
        const Opened* dir = listing(*node, own, error);
        if (!dir) return error;
        Frame frame{std::move(node), std::move(shown), {}, 0, failures};
        const DWORD read_error = for_each_entry(dir->get(), [&](const EntryInfo& e) {
            frame.entries.push_back({{e.attributes}, std::wstring(e.name)});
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
        const Opened* dir = listing(*frame.node, own, error);
        if (!dir) return fail(frame.shown, error);
        for (const Entry& e : frame.entries) {
            if (!one_component(e.name))
                fail(shown(frame, e), ERROR_INVALID_NAME);
            else if (e.is_dir())
                continue;
            else if (const DWORD failed = delete_at(*dir, e.name, rung, true))
                fail(shown(frame, e), failed);
        }
        for (const Entry& e : frame.entries) {
            if (!e.is_dir() || !one_component(e.name)) continue;
            DWORD failed = delete_at(*dir, e.name, rung, false);
            if (failed == 0 && still_there(*dir, e.name)) failed = ERROR_DIR_NOT_EMPTY;
            if (failed != 0 && !e.named) fail(shown(frame, e), failed);
        }
        frame.node->handle.reset();
    }

    // Walks bottom-up from a stack of frames, in listing order. Returns 0, or
    // the error of listing the top, which the caller names.
    DWORD run(const std::wstring& top_long, std::string top_shown) {
        std::vector<Frame> frames;
        if (const DWORD error = enter(frames, std::make_shared<Node>(nullptr, nt_path(top_long), 0), top_shown))
            return error;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            while (frame.next < frame.entries.size() && !frame.entries[frame.next].walked()) ++frame.next;
            if (frame.next < frame.entries.size()) {
                Entry& e = frame.entries[frame.next++];
                const std::string child_shown = shown(frame, e);
                auto child = std::make_shared<Node>(frame.node, e.name, frame.node->depth + 1);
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

// Whether anything is at the path. An entry whose delete waits only for
// another program to close it counts as gone: its name goes with that handle.
bool exists_at(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && RtlGetLastNtStatus() == DELETE_PENDING) return false;
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool is_reparse_point(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The path's own entry, removed through a handle on it.
DWORD delete_path(const std::wstring& path_long, bool repair) {
    std::atomic<int> rung{posix_ignore_read_only};
    Opened entry;
    if (const DWORD error = open_at(nullptr, nt_path(path_long), DELETE_ACCESS, OPEN_SELF, entry)) return error;
    return delete_open(entry.get(), rung, repair);
}

}  // namespace

std::uint64_t folder_size(const std::filesystem::path& path, unsigned threads, std::stop_token stop) {
    NodePtr top = open_top(long_path(path), LIST_ACCESS);
    if (!top) return 0;
    SizeWalk size;
    WorkPool<NodePtr> pool{POOL_LIMIT};
    size.pool = &pool;
    size.stop = std::move(stop);
    pool.run(std::move(top), default_threads(threads), [&](NodePtr& node) { work_from(pool, node, size); });
    return size.total.get();
}

void _force_remove(FsOp op, const std::filesystem::path& path) {
    const std::wstring path_long = long_path(path);
    const auto fail = [&](DWORD error) { throw std::system_error(win_error(error), path_text(path)); };
    Opened self;
    if (const DWORD error =
            open_at(nullptr, nt_path(path_long), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_SELF, self))
        fail(error);
    if (const DWORD error = clear_read_only(self.get())) fail(error);
    self.reset();
    Opened listing;
    DWORD error = 0;
    switch (op) {
        case FsOp::list_dir: error = open_at(nullptr, nt_path(path_long), LIST_ACCESS, OPEN_DIR, listing); break;
        case FsOp::remove_file:
        case FsOp::remove_dir: error = delete_path(path_long, false); break;
    }
    if (error) fail(error);
}

DeleteResult delete_tree(const std::filesystem::path& path, unsigned threads) {
    const std::wstring top = long_path(path);
    if (is_reparse_point(top)) {
        // A cache folder that is a junction or link: the link goes, its target stays.
        DWORD error = delete_path(top, false);
        const bool gone = !exists_at(top);
        if (error == 0 && !gone) error = ERROR_DIR_NOT_EMPTY;
        if (error) return {gone, {error_text(path, win_error(error))}};
        return {true, {}};
    }
    // Phase 1 can remove every entry it meets and still leave the folder: under
    // Wine, one that holds only links Wine does not list.
    if (recursive_delete(top, default_threads(threads)) && !exists_at(top)) return {true, {}};

    Fallback fallback;
    const DWORD list_error = fallback.run(top, path_text(path));
    DWORD error = delete_path(top, false);
    const bool gone = !exists_at(top);
    if (!gone) error = list_error ? list_error : error ? error : ERROR_DIR_NOT_EMPTY;
    if (error != 0 && fallback.errors.empty()) fallback.errors.push_back(error_text(path, win_error(error)));
    return {gone, std::move(fallback.errors)};
}

}  // namespace tarvex
