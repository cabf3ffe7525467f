#include "settings.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "paths.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>

#include "win_handle.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_fd.h"
#endif

namespace tarvex {
namespace {

constexpr std::string_view KEY = "data_path";

// Reads the document as a stream of events and keeps only what a setting
// needs, so no tree of the whole document is ever built: a file of any size
// or depth costs no more than its own bytes.
class SettingReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> result() const {
        if (!object_ || members_ != 1 || !value_) return std::nullopt;
        return value_;
    }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& text) override {
        if (member_value()) value_ = text;
        return scalar();
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        in_member_ = depth_ == 1 && name == KEY;
        if (in_member_) ++members_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        failed_ = true;
        return false;
    }
    bool failed() const { return failed_; }

private:
    bool member_value() const { return depth_ == 1 && in_member_; }
    bool scalar() {
        // A top-level value that is no object is no setting.
        if (depth_ == 0) return false;
        if (member_value()) in_member_ = false;
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) {
            if (!object) return false;
            object_ = true;
        }
        if (member_value()) in_member_ = false;  // "data_path" holding an object or a list
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool object_ = false;
    bool in_member_ = false;
    int members_ = 0;
    std::optional<std::string> value_;
    bool failed_ = false;
};

void append_u(std::string& out, unsigned unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
}

// Next code point of UTF-8 text; a byte that starts no valid sequence reads as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto [cp, length] = decode_utf8(text, i);
    i += length == 0 ? 1 : length;
    return length == 0 ? 0xFFFD : cp;
}

std::optional<std::string> home_directory() {
#ifdef _WIN32
    if (auto profile = environment("USERPROFILE")) return profile;
    const auto drive = environment("HOMEDRIVE"), path = environment("HOMEPATH");
    if (drive && path) return *drive + *path;
    return std::nullopt;
#else
    if (auto home = environment("HOME")) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
#endif
}

// Writes `bytes` to a new file beside `target` and renames it over `target`.
// The temporary file is always one this save has just made, under a name no
// other file has: whatever stands at any other name (a FIFO that would block
// the open, a hard link to another of the user's files) is never opened.
// It is removed when the save fails.
bool replace_file(const std::filesystem::path& target, const std::string& bytes) {
#ifdef _WIN32
    std::filesystem::path temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // The process id keeps two copies of the program apart, the counter a name left by an earlier one.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target;
        temp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (error != ERROR_SUCCESS && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temp.c_str());
    return false;
#else
    // mkostemp makes the file with O_EXCL under a name of its own choosing, readable by the user alone.
    std::string temp = target.native() + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += std::size_t(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
#endif
}

// Length of UTF-8 text in UTF-16 code units, the unit Windows counts path lengths in.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;  // every lead byte starts a code point
        if (c >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
    }
    return units;
}

// The bytes of the setting file, or nothing unless it is a regular file of at
// most MAX_SETTING_BYTES. Nothing here can block: the type is checked before
// the file is opened, the open does not wait for a writer, and it is checked
// again on what was opened, in case the name changed meanwhile.
std::optional<std::string> read_setting_file(const std::filesystem::path& path) {
    std::string bytes;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    bool ok = GetFileType(file.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(file.get(), &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(file.get(), &size) &&
              size.QuadPart >= 0 && std::uint64_t(size.QuadPart) <= MAX_SETTING_BYTES;
    if (ok) {
        bytes.resize(MAX_SETTING_BYTES + 1);
        DWORD got = 0;
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            ok = ReadFile(file.get(), bytes.data() + done, DWORD(bytes.size() - done), &got, nullptr);
            if (got == 0) break;
            done += got;
        }
        bytes.resize(done);
    }
    if (!ok) return std::nullopt;
#else
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        std::uint64_t(info.st_size) > MAX_SETTING_BYTES)
        return std::nullopt;
    auto read = read_up_to(fd.get(), MAX_SETTING_BYTES + 1);
    if (!read) return std::nullopt;
    bytes = std::move(*read);
#endif
    // A file that grew past the limit while it was read is no setting either.
    if (bytes.size() > MAX_SETTING_BYTES) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> _config_path() {
    auto base = environment("APPDATA");
    if (!base) base = home_directory();
    if (!base) return std::nullopt;
    return join_path(*base, {"TarvexRPG", "cache_cleaner.json"});
}

std::optional<std::string> parse_setting_document(std::string_view bytes) {
    // A byte-order mark is no part of a setting we wrote, and the parser would skip it silently.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    SettingReader reader;
    try {
        const bool parsed = nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json, true);
        if (!parsed || reader.failed()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto value = reader.result();
    if (!value || value->empty() || utf16_length(*value) > MAX_PATH_UNITS) return std::nullopt;
    return value;
}

std::optional<std::string> load_saved_path() {
    const auto location = _config_path();
    if (!location) return std::nullopt;
    const auto bytes = read_setting_file(path_from_text(*location));
    if (!bytes) return std::nullopt;
    auto folder = parse_setting_document(*bytes);
    // A relative folder would be found from wherever the program was started.
    if (!folder || !is_absolute_path(*folder) || !names_existing_directory(*folder)) return std::nullopt;
    return folder;
}

std::string setting_document(std::string_view path) {
    std::string out = "{\"data_path\": \"";
    for (std::size_t i = 0; i < path.size();) {
        const char32_t c = next_code_point(path, i);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += char(c);
                } else if (c > 0xFFFF) {
                    append_u(out, 0xD800 + ((c - 0x10000) >> 10));
                    append_u(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    append_u(out, unsigned(c));
                }
        }
    }
    out += "\"}";
    return out;
}

void save_path(std::string_view path) {
    // A name that is not UTF-8 has no JSON form that reads back as itself, and a
    // look-alike written in its place could name another folder: it is not saved.
    if (!is_utf8(path)) return;
    const auto location = _config_path();
    if (!location) return;
    const std::filesystem::path file = path_from_text(*location);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return;
    replace_file(file, setting_document(path));
}

}  // namespace tarvex
