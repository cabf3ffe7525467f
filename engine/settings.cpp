#include "settings.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "os.h"
#include "paths.h"
#include "text.h"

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

// Length of UTF-8 text in UTF-16 code units, the unit Windows counts path lengths in.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;  // every lead byte starts a code point
        if (c >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
    }
    return units;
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
    const auto bytes = read_regular_file(path_from_text(*location), MAX_SETTING_BYTES);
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
