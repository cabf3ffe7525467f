#pragma once
// Measuring and removing trees on Windows: what opening and the repair
// (fs_open_win.cpp), measuring (fs_size_win.cpp) and deleting
// (fs_delete_win.cpp) share.
//
// A shared stack of directories is worked by a pool of threads (work_pool.h),
// each thread keeping what no other thread takes on a stack of its own, so no
// depth of tree ever deepens the call stack (the deleting walk's is written
// once for both systems, in delete_walk.h). Unlike the POSIX walk, which
// climbs back through "..", this one keeps a shared tree of the directories
// being worked (Node), in which an anchor holds its handle while directories
// below it are pending: Windows opens a name relative to an open directory,
// but has no ".." to climb by.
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
// - Wine carries out a delete by a path, which a folder swapped at the wrong
//   instant can turn elsewhere: see docs/design.md ("The delete Wine carries
//   out by a path"), and Ground::changing below.
// Wine also lists Unix names as they are: a name holding a backslash would be
// opened as a path of several components. A listed name that is not one
// component is never opened; delete_tree names it in an error.

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "delete_walk.h"
#include "fs_ops.h"
#include "safety_checks.h"
#include "walk.h"
#include "text_win.h"
#include "walk_seams.h"
#include "win_handle.h"
#include "wine.h"

extern "C" {
NTSYSAPI NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                             PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                             FILE_INFORMATION_CLASS info_class, BOOLEAN single_entry,
                                             PUNICODE_STRING file_name, BOOLEAN restart_scan);
}

namespace tarvex::fs_walk {

// Within the first levels (all of any real cache) a directory with
// subdirectories keeps its handle while they are pending, so each opens by its
// own name; deeper, only every ANCHOR_EVERY-th level does, so a chain thousands
// deep holds a few hundred handles and names at most that many levels per open.
inline constexpr unsigned ANCHOR_EVERY = 16;

inline constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr ULONG OPEN_SELF = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
inline constexpr ULONG OPEN_DIR = OPEN_SELF | FILE_DIRECTORY_FILE;
inline constexpr ACCESS_MASK LIST_ACCESS = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
inline constexpr ACCESS_MASK DELETE_ACCESS = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// The listing's records (FileIdFullDirectoryInformation).
inline constexpr auto ID_FULL_DIRECTORY_INFO = FILE_INFORMATION_CLASS(38);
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

std::error_code win_error(DWORD code);

// A moment of the walk (walk_seams.h), the name written as UTF-8 only when a test has set a hook.
inline void reached(seams::Moment moment, std::wstring_view name) {
    if (seams::hook.load(std::memory_order_acquire)) seams::reached(moment, narrow(name));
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

inline bool is_dot(std::wstring_view name) { return name == L"." || name == L".."; }

// Whether a listed name is one component, the only kind ever opened: Windows
// never lists a name holding a separator, but Wine lists Unix names as they are.
inline bool one_component(std::wstring_view name) {
    return checked(Check::one_component,
                   !name.empty() && !is_dot(name) && name.find_first_of(L"\\/") == std::wstring_view::npos);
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

// Opens the entry `name` of the open directory `dir` as itself, never through
// a link: under Wine the open is checked (wine_is_itself). Returns 0 or the
// Win32 error; ERROR_CANT_ACCESS_FILE for an open that led elsewhere, after
// which the walk looks at the folder again (wine_look_again) before it takes
// the tree for changing.
DWORD open_at(const Opened& dir, std::wstring_view name, ACCESS_MASK access, ULONG options, Opened& out);

// Under Wine, why a directory listed as a reparse point is neither entered nor
// removed: a link (the open leads elsewhere) or a mount of another file
// system (it does not).
DWORD wine_not_entered(const Opened& dir, std::wstring_view name);

// ---- Removing through a handle ------------------------------------------------

// How far down the ladder of dispositions a walk has stepped: the first rung
// the system refused is not asked again.
enum Rung : int { posix_ignore_read_only, posix, classic };

// Clears the read-only attribute of the open entry itself, but only of an
// entry with a single link: the attribute is shared by every hard link of a
// file, and another link may lie outside the tree. Returns 0 or the error
// (ERROR_ACCESS_DENIED for a read-only file with several links).
DWORD clear_read_only(HANDLE entry);

// Deletes the open entry. With `repair`, a refusal is met as the error handler
// meets it: the read-only attribute is cleared (where that is allowed) and the
// deletion tried once more. Returns 0 or the error.
DWORD delete_open(HANDLE entry, std::atomic<int>& rung, bool repair);

// Deletes `name`, an entry of the open directory `dir`, through one handle of its own.
DWORD delete_at(const Opened& dir, std::wstring_view name, std::atomic<int>& rung, bool repair);

// Whether `name` is an entry of `dir` still, looked up by its exact name.
// An entry whose delete waits only for another program to close it counts as
// gone: its name goes with that handle.
bool still_there(const Opened& dir, std::wstring_view name);

// still_there for the walk's top in its holder: under Wine by the exact name
// its listing gives, since Wine opens a name in any case and finds a case twin
// ("Cache" beside "cache") in its place once it is gone.
bool top_still_there(const Opened& holder, std::wstring_view name);

// ---- Directories being walked -------------------------------------------------

// What a walk knows beyond its directories: the folder it starts in (under
// Wine with its base at the walk's start), and under Wine the mount points
// at the walk's top, `top` in that folder, and below it: the top itself is
// emptied and kept, the others never entered. Only those are asked about: Wine looks each up on the Unix side, and a mount
// that does not answer anywhere else on the machine would hold the walk.
struct Ground {
    Opened holder;
    std::unordered_set<std::wstring> mounts;
    // Under Wine, set once a folder of the tree is seen to be other than it
    // was: something is changing the tree while it is deleted, and no delete
    // follows, for Wine would carry each out by a path that may lead anywhere
    // by then.
    mutable std::atomic<bool> changing{false};
    // Whether deleting must stop: the tree was seen changing.
    bool stop_deleting() const { return !checked(Check::wine_breaker, !changing); }

    Ground(const Opened& folder, std::wstring_view inner, std::wstring_view top);
};

// A directory met by a walk. It keeps its parent alive, so that an ancestor's
// handle stays open for every directory opened relative to it.
// Its parent, and the pending count the delete walk keeps, are a
// PendingFolder's (delete_walk.h).
struct Node : PendingFolder<Node> {
    Node(std::shared_ptr<Node> up, std::wstring_view own_name, unsigned level, std::uint64_t listed_id)
        : PendingFolder(std::move(up)), name(own_name), depth(level), id(listed_id) {}

    std::wstring name;  // in the parent (the holder, for the top)
    unsigned depth;
    std::uint64_t id;   // under Wine, the inode its listing gave
    std::wstring base;  // under Wine, its entries' object names' folder part, once known
    Opened handle;      // held by the top and by anchors with subdirectories
};
using NodePtr = std::shared_ptr<Node>;

inline bool anchors(unsigned depth) { return depth < ANCHOR_EVERY || depth % ANCHOR_EVERY == 0; }

// Opens the directory of `node` relative to its nearest ancestor that holds a
// handle (the walk's holder for the top). Under Wine the directory must be
// the one listed.
DWORD open_node(Node& node, const Ground& ground, ACCESS_MASK access, ULONG options, Opened& out);

// Under Wine, after an entry of `node` led elsewhere than itself: whether
// `node` is still the folder it was, where it was, opened afresh from the
// folder above. An entry that is a link leaves it so; a folder swapped above
// the entry does not, and then the tree is changing (Ground::changing).
void wine_look_again(Node& node, const Ground& ground);

// The directory to list `node` through: its own, or one opened into `own`;
// nullptr when it cannot be opened, and then `error` says why.
const Opened* listing(Node& node, const Ground& ground, Opened& own, DWORD& error);

// Works `first` and everything below it that no other thread takes, from a
// stack of its own: `walker.work(node, push)` works one directory and pushes its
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
        walker.work(node, push);
    }
}

// What stands at `name` in the walk's holder, for a walk to start from.
enum class Top { missing, other, folder, link };

// The walk's top, `name` in the holder: a folder to walk, or what else stands
// there. On Windows a reparse point is a link. Under Wine a link is what the
// listing marks as a reparse point and does not lead to itself, or a folder
// that is not the one listed; a folder on another file system is walked, as
// the top's own mount always is.
Top top_of(const Ground& ground, std::wstring_view name, NodePtr& top);

}  // namespace tarvex::fs_walk

namespace tarvex {

struct OpenFolder::Held {
    fs_walk::Opened dir;  // under Wine with its base when it was opened
    std::wstring inner;   // under Wine, its own name as Wine writes a folder inside names
};

}  // namespace tarvex
