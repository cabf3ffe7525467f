// Opening the entries of a walk as themselves, under Wine checked against
// where each open led; removing an entry through its handle, and the repair
// of a refused step; the folder a walk starts in.

#include <windows.h>
#include <winternl.h>

#include <memory>

#include "fs_engines.h"
#include "fs_walk_win.h"
#include "mount_table.h"
#include "os.h"
#include "text.h"
#include "text_win.h"

namespace tarvex::fs_walk {
namespace {

// The extended disposition, declared here because MinGW's headers hide it
// behind a version test that its own default version does not pass.
constexpr auto DISPOSITION_INFO_EX = FILE_INFO_BY_HANDLE_CLASS(21);  // FileDispositionInfoEx
constexpr DWORD DISPOSE_DELETE = 0x1;                                // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD DISPOSE_POSIX = 0x2;                                 // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD DISPOSE_IGNORE_READONLY = 0x10;                      // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
struct DispositionInfoEx {
    DWORD Flags;
};

// A file's inode as Wine gives it (FileInternalInformation).
constexpr auto INTERNAL_INFO = FILE_INFORMATION_CLASS(6);

constexpr NTSTATUS DELETE_PENDING = NTSTATUS(0xC0000056);  // STATUS_DELETE_PENDING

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

// The object names of the mount points the system has now at the Unix folder
// `top` or below it, from /proc's mount table, as Wine writes them.
std::unordered_set<std::wstring> wine_mount_points(const std::string& top) {
    std::unordered_set<std::wstring> points;
    if (top.empty()) return points;
    const auto table = wine_dos_path("/proc/self/mountinfo");
    const auto text = table ? read_regular_file(*table, 16 << 20) : std::nullopt;
    if (!text) return points;
    for (const std::string& point : mount_points(*text)) {
        const bool at_or_below =
            point.starts_with(top) && (point.size() == top.size() || point[top.size()] == '/');
        if (!at_or_below) continue;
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

// Under Wine, whether the handle opened as `name` in a directory whose base is
// `base` is that entry itself: no link on the way, its object name the
// directory's followed by `name`. An open that led to an entry of the same
// name in another folder is no sign of a change by itself: a link that bears
// its target's name leads there too (what a duplicate finder leaves), and
// only a look at the folder again (wine_look_again) tells that from a folder
// swapped above the entry.
bool wine_is_itself(std::wstring_view base, std::wstring_view name, HANDLE opened) {
    if (base.empty()) return false;
    const std::wstring real = object_name(opened);
    const std::wstring_view last = wine_last(name);
    const std::size_t cut = real.find_last_of(L'\\');
    return cut != std::wstring::npos && std::wstring_view(real).substr(cut + 1) == last &&
           std::wstring_view(real).substr(0, cut) == base;
}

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

// Under Wine, the base of a folder held open whose own name, as Wine writes a
// folder inside names, is `inner`: where it is now, a folder above it
// renamed or not. Empty when it cannot be told.
std::wstring wine_base(HANDLE folder, std::wstring_view inner) {
    const std::wstring real = object_name(folder);
    const std::size_t cut = real.find_last_of(L'\\');
    if (real.empty() || is_drive_root(real) || cut == std::wstring::npos) return without_trailing_separator(real);
    return real.substr(0, cut + 1) + std::wstring(inner);
}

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
        if (!checked(Check::wine_folder, std::uint64_t(inode.QuadPart) == node.id)) return changed();
    } else if (node.parent) {
        return ERROR_CANT_ACCESS_FILE;
    }
    const std::wstring real = object_name(opened.get());
    if (real.empty() || above.empty()) return ERROR_CANT_ACCESS_FILE;
    const bool drive_root = is_drive_root(real);
    if (!drive_root && !checked(Check::wine_folder, wine_is_itself(above, node.name, opened.get()))) return changed();
    if (!node.base.empty()) return 0;
    if (node.parent && !checked(Check::wine_mounts, !ground.mounts.contains(without_trailing_separator(real))))
        return ERROR_NOT_SAME_DEVICE;
    node.base = drive_root ? without_trailing_separator(real) : above + L'\\' + std::wstring(wine_inner(node.name));
    return 0;
}

}  // namespace

std::error_code win_error(DWORD code) { return {int(code), std::system_category()}; }

DWORD open_at(const Opened& dir, std::wstring_view name, ACCESS_MASK access, ULONG options, Opened& out) {
    Handle handle;
    if (const DWORD error = nt_open(dir.get(), name, access, options, handle)) return error;
    reached(seams::Moment::opened, name);
    if (under_wine() && !checked(Check::wine_open, wine_is_itself(dir.base, name, handle.get())))
        return ERROR_CANT_ACCESS_FILE;
    out.handle = std::move(handle);
    out.base.clear();
    return 0;
}

DWORD wine_not_entered(const Opened& dir, std::wstring_view name) {
    Handle handle;
    if (nt_open(dir.get(), name, FILE_READ_ATTRIBUTES, OPEN_SELF, handle) == 0 &&
        wine_is_itself(dir.base, name, handle.get()))
        return ERROR_NOT_SAME_DEVICE;
    return ERROR_CANT_ACCESS_FILE;
}

DWORD clear_read_only(HANDLE entry) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) return last_error_or(1);
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) return 0;
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof standard)) return last_error_or(1);
    if (!checked(Check::single_link_read_only, standard.Directory || standard.NumberOfLinks <= 1))
        return ERROR_ACCESS_DENIED;
    basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Zero times mean "leave as they are".
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) ? 0 : last_error_or(1);
}

DWORD delete_open(HANDLE entry, std::atomic<int>& rung, bool repair) {
    const DWORD error = dispose(entry, rung);
    if (error == 0 || !repair) return error;
    if (clear_read_only(entry) != 0) return error;
    return dispose(entry, rung);
}

DWORD delete_at(const Opened& dir, std::wstring_view name, std::atomic<int>& rung, bool repair) {
    Opened entry;
    if (const DWORD error = open_at(dir, name, DELETE_ACCESS, OPEN_SELF, entry)) return error;
    return delete_open(entry.get(), rung, repair);
}

bool still_there(const Opened& dir, std::wstring_view name) {
    Handle entry;
    const NTSTATUS status = nt_create(dir.get(), name, FILE_READ_ATTRIBUTES, OPEN_SELF, entry);
    if (NT_SUCCESS(status)) return true;
    return status != DELETE_PENDING && status != NTSTATUS(0xC0000034) &&  // OBJECT_NAME_NOT_FOUND
           status != NTSTATUS(0xC000003A);                                // OBJECT_PATH_NOT_FOUND
}

bool top_still_there(const Opened& holder, std::wstring_view name) {
    if (!under_wine()) return still_there(holder, name);
    std::wstring kept;
    return listed(holder.get(), name, kept).has_value();
}

Ground::Ground(const Opened& folder, std::wstring_view inner, std::wstring_view top) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), folder.get(), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    holder.handle.reset(copy);
    if (!under_wine()) return;
    holder.base = wine_base(folder.get(), inner);
    // The top's Unix path, from where the folder's open really led.
    const std::wstring_view base = holder.base;
    const auto unix_holder =
        base.starts_with(L"\\??\\") ? wine_unix_path(L"\\\\?\\" + std::wstring(base.substr(4))) : std::nullopt;
    if (unix_holder) mounts = wine_mount_points(*unix_holder + (unix_holder->ends_with('/') ? "" : "/") + narrow(top));
}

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
    reached(seams::Moment::opened, node.name);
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

void wine_look_again(Node& node, const Ground& ground) {
    if (!under_wine()) return;
    Opened probe;
    open_node(node, ground, FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE | OPEN_SELF, probe);
}

const Opened* listing(Node& node, const Ground& ground, Opened& own, DWORD& error) {
    if (node.handle) return &node.handle;
    error = open_node(node, ground, LIST_ACCESS, OPEN_DIR, own);
    return error == 0 ? &own : nullptr;
}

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

}  // namespace tarvex::fs_walk

namespace tarvex {

void OpenFolder::LetGo::operator()(Held* held) const { delete held; }

}  // namespace tarvex

namespace tarvex::windows_engine {

using namespace fs_walk;

std::unique_ptr<OpenFolder::Held, OpenFolder::LetGo> hold_folder(const std::filesystem::path& path) {
    // Through links, as any program reaches the folder, and in any case.
    const std::wstring long_form = long_path(path);
    std::unique_ptr<OpenFolder::Held, OpenFolder::LetGo> held(new OpenFolder::Held);
    held->dir.handle = Handle(CreateFileW(long_form.c_str(), LIST_ACCESS | SYNCHRONIZE, SHARE_ALL, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILE_BASIC_INFO basic{};
    if (!held->dir || !GetFileInformationByHandleEx(held->dir.get(), FileBasicInfo, &basic, sizeof basic) ||
        !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return nullptr;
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
    return held;
}

std::optional<FolderId> folder_id(const OpenFolder& folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder.held().dir.get(), &info)) return std::nullopt;
    return FolderId{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

EntryAt entry_at(const OpenFolder& folder, std::string_view name) {
    const std::wstring entry = widen(name);
    const HANDLE dir = folder.held().dir.get();
    // Under Wine an open finds a case twin in the entry's place.
    if (under_wine() && !top_still_there(folder.held().dir, entry)) return EntryAt::nothing;
    // Through a link, as the cleaning run has always taken a folder: a link
    // to one counts as a directory.
    Handle handle;
    FILE_BASIC_INFO basic{};
    if (nt_open(dir, entry, FILE_READ_ATTRIBUTES, FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, handle) ==
            0 &&
        GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic))
        return basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EntryAt::directory : EntryAt::other;
    return top_still_there(folder.held().dir, entry) ? EntryAt::other : EntryAt::nothing;
}

void force_remove(FsOp op, const std::filesystem::path& path) {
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

}  // namespace tarvex::windows_engine
