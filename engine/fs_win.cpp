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

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string_view>

#include "fs_ops.h"
#include "text.h"
#include "walk.h"
#include "win_handle.h"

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
constexpr DWORD DISPOSE_IGNORE_READONLY = 0x10;  // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
struct DispositionInfoEx {
    DWORD Flags;
};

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
DWORD open_at(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG options, Handle& out) {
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
DWORD delete_at(HANDLE dir, std::wstring_view name, std::atomic<int>& rung, bool repair) {
    Handle entry;
    if (const DWORD error = open_at(dir, name, DELETE_ACCESS, OPEN_SELF, entry)) return error;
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
    Handle handle;      // held by the top and by anchors with subdirectories
    std::atomic<int> pending{1};  // delete walk: its own listing plus subdirectories not yet removed
};
using NodePtr = std::shared_ptr<Node>;

bool anchors(unsigned depth) { return depth < ANCHOR_EVERY || depth % ANCHOR_EVERY == 0; }

// Opens the directory of `node` relative to its nearest ancestor that holds a
// handle (by its native path for the top).
DWORD open_node(const Node& node, ACCESS_MASK access, ULONG options, Handle& out) {
    const Node* root = node.parent.get();
    if (root && root->handle) return open_at(root->handle.get(), node.name, access, options, out);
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
    return open_at(root ? root->handle.get() : nullptr, relative, access, options, out);
}

// The handle to list `node` through: its own, or one opened into `own`;
// nullptr when it cannot be opened.
HANDLE listing_handle(const Node& node, Handle& own) {
    if (node.handle) return node.handle.get();
    return open_node(node, LIST_ACCESS, OPEN_DIR, own) == 0 ? own.get() : nullptr;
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

// Size of the file a symbolic link leads to; 0 for a directory or what cannot be read.
std::uint64_t target_size(HANDLE dir, std::wstring_view name) {
    Handle target;
    if (open_at(dir, name, FILE_READ_ATTRIBUTES, FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, target))
        return 0;
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(target.get(), FileStandardInfo, &info, sizeof info) || info.Directory) return 0;
    return std::uint64_t(info.EndOfFile.QuadPart);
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
        Handle own;
        const HANDLE dir = listing_handle(*node, own);
        if (!dir) return;
        std::uint64_t sum = 0;
        std::vector<std::wstring> subdirs;
        for_each_entry(dir, [&](const EntryInfo& e) {
            if (e.enterable())
                subdirs.emplace_back(e.name);
            else if (e.is_reparse() && e.reparse_tag == IO_REPARSE_TAG_SYMLINK)
                sum = add_sizes(sum, e.is_dir() ? 0 : target_size(dir, e.name));
            else if (!e.is_dir())
                sum = add_sizes(sum, e.size);
            return !stop.stop_requested();
        });
        total.add(sum);
        if (subdirs.empty() || !anchors(node->depth)) node->handle.reset();
        else if (own) node->handle = std::move(own);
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
    bool open_listing(const Node& node, Handle& out) {
        if (open_node(node, LIST_ACCESS, OPEN_DIR, out) == 0) return true;
        Handle self;
        if (open_node(node, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_SELF, self) ||
            clear_read_only(self.get()))
            return false;
        return open_node(node, LIST_ACCESS, OPEN_DIR, out) == 0;
    }

    // Removes the directories whose last piece of work this was, deepest first.
    void finish(Node* node) {
        while (node && --node->pending == 0) {
            node->handle.reset();
            Handle self;
            if (open_node(*node, DELETE_ACCESS, OPEN_SELF, self) || delete_open(self.get(), rung, true)) return stop();
            node = node->parent.get();
        }
    }

    template <class Push>
    void list(NodePtr& node, Push& push) {
        if (stopped) return;
        Handle own;
        if (!node->handle && !open_listing(*node, own)) return stop();
        const HANDLE dir = node->handle ? node->handle.get() : own.get();
        std::vector<std::wstring> subdirs;
        const DWORD read_error = for_each_entry(dir, [&](const EntryInfo& e) {
            if (e.enterable())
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

// Phase 1; true when the whole tree is gone.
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

struct Fallback {
    std::vector<std::string> errors;
    std::atomic<int> rung{posix_ignore_read_only};

    struct Entry : Attributes {
        std::wstring name;
    };
    struct Frame {
        NodePtr node;
        std::string shown;  // the directory's path as error texts show it
        std::vector<Entry> entries;
        std::size_t next = 0;  // the next entry to look at for a subdirectory
    };

    // Lists a directory into a new frame; a directory that cannot be listed is passed over.
    void enter(std::vector<Frame>& frames, NodePtr node, std::string shown) {
        Handle own;
        const HANDLE dir = listing_handle(*node, own);
        if (!dir) return;
        Frame frame{std::move(node), std::move(shown), {}, 0};
        for_each_entry(dir, [&](const EntryInfo& e) {
            frame.entries.push_back({{e.attributes}, std::wstring(e.name)});
            return true;
        });
        if (!frame.node->handle && anchors(frame.node->depth)) frame.node->handle = std::move(own);
        frames.push_back(std::move(frame));
    }

    // Everything below the directory is done: its files go, then its emptied subdirectories.
    void leave(Frame& frame) {
        Handle own;
        const HANDLE dir = listing_handle(*frame.node, own);
        if (!dir) return;
        for (const Entry& e : frame.entries) {
            if (e.is_dir()) continue;
            const DWORD error = delete_at(dir, e.name, rung, true);
            if (error != 0 && errors.size() < MAX_DELETE_ERRORS)
                errors.push_back(frame.shown + "\\" + narrow(e.name) + " -> " + system_message(win_error(error)));
        }
        // Directories and directory links go only when they can; no error of their own.
        for (const Entry& e : frame.entries)
            if (e.is_dir()) delete_at(dir, e.name, rung, false);
        frame.node->handle.reset();
    }

    // Walks bottom-up from a stack of frames, in listing order.
    void run(const std::wstring& top_long, std::string shown) {
        std::vector<Frame> frames;
        enter(frames, std::make_shared<Node>(nullptr, nt_path(top_long), 0), std::move(shown));
        while (!frames.empty()) {
            Frame& frame = frames.back();
            while (frame.next < frame.entries.size() && !frame.entries[frame.next].enterable()) ++frame.next;
            if (frame.next < frame.entries.size()) {
                const Entry& e = frame.entries[frame.next++];
                auto child = std::make_shared<Node>(frame.node, e.name, frame.node->depth + 1);
                enter(frames, std::move(child), frame.shown + "\\" + narrow(e.name));
                continue;
            }
            leave(frame);
            frames.pop_back();
        }
    }
};

bool exists_at(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool is_reparse_point(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The path's own entry, removed through a handle on it.
DWORD delete_path(const std::wstring& path_long, bool repair) {
    std::atomic<int> rung{posix_ignore_read_only};
    Handle entry;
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
    Handle self;
    if (const DWORD error = open_at(nullptr, nt_path(path_long), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    OPEN_SELF, self))
        fail(error);
    if (const DWORD error = clear_read_only(self.get())) fail(error);
    self.reset();
    Handle listing;
    DWORD error = 0;
    switch (op) {
        case FsOp::list_dir:
            error = open_at(nullptr, nt_path(path_long), LIST_ACCESS, OPEN_DIR, listing);
            break;
        case FsOp::remove_file:
        case FsOp::remove_dir: error = delete_path(path_long, false); break;
    }
    if (error) fail(error);
}

DeleteResult delete_tree(const std::filesystem::path& path, unsigned threads) {
    const std::wstring top = long_path(path);
    if (is_reparse_point(top)) {
        // A cache folder that is a junction or link: the link goes, its target stays.
        if (const DWORD error = delete_path(top, false)) return {!exists_at(top), {error_text(path, win_error(error))}};
        return {true, {}};
    }
    if (recursive_delete(top, default_threads(threads))) return {true, {}};

    Fallback fallback;
    fallback.run(top, path_text(path));
    if (const DWORD error = delete_path(top, false); error != 0 && fallback.errors.empty())
        fallback.errors.push_back(error_text(path, win_error(error)));
    return {!exists_at(top), std::move(fallback.errors)};
}

}  // namespace tarvex
