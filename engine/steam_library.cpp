#include "steam_library.h"

#include <algorithm>
#include <optional>

#include "text.h"

namespace tarvex {
namespace {

// Valve's key-value text, one token at a time. Written here because Debian
// packages no C++ reader for it; only what a library list needs is read.
class Tokens {
public:
    enum class Kind { text, open, close, end, fault };
    struct Token {
        Kind kind;
        std::string text;
    };

    explicit Tokens(std::string_view source) : s_(source) {}

    Token next() {
        skip_blanks_and_comments();
        if (at_ >= s_.size()) return {Kind::end, {}};
        const char c = s_[at_];
        if (c == '{') return ++at_, Token{Kind::open, {}};
        if (c == '}') return ++at_, Token{Kind::close, {}};
        if (c == '"') return quoted();
        return bare();
    }

private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

    void skip_blanks_and_comments() {
        while (at_ < s_.size()) {
            if (blank(s_[at_])) {
                ++at_;
            } else if (s_.substr(at_, 2) == "//") {
                const std::size_t end = s_.find('\n', at_);
                at_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else {
                break;
            }
        }
    }

    Token quoted() {
        std::string text;
        for (++at_; at_ < s_.size(); ++at_) {
            char c = s_[at_];
            if (c == '"') {
                ++at_;
                return {Kind::text, std::move(text)};
            }
            if (c == '\\' && at_ + 1 < s_.size()) {
                switch (s_[at_ + 1]) {
                    case '\\':
                        c = '\\';
                        ++at_;
                        break;
                    case '"':
                        c = '"';
                        ++at_;
                        break;
                    case 'n':
                        c = '\n';
                        ++at_;
                        break;
                    case 't':
                        c = '\t';
                        ++at_;
                        break;
                    default: break;  // any other backslash stands for itself
                }
            }
            text.push_back(c);
        }
        return {Kind::fault, {}};
    }

    // A word without quotes runs to a blank, a brace or a quote.
    Token bare() {
        const std::size_t start = at_;
        while (at_ < s_.size() && !blank(s_[at_]) && s_[at_] != '{' && s_[at_] != '}' && s_[at_] != '"') ++at_;
        return {Kind::text, std::string(s_.substr(start, at_ - start))};
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

bool numbered(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> steam_library_paths(std::string_view vdf) {
    using Kind = Tokens::Kind;
    std::vector<std::string> paths;
    const auto add = [&](std::string path) {
        if (!path.empty() && path.find('\0') == std::string::npos) paths.push_back(std::move(path));
    };
    Tokens tokens(vdf);
    // The keys of the blocks the reader is in, outermost first.
    std::vector<std::string> keys;
    std::optional<std::string> key;
    // Where a list entry's block is being read: its "path" is the library.
    const auto in_entry = [&] {
        return keys.size() == 2 && ascii_lower(keys[0]) == "libraryfolders" && numbered(keys[1]);
    };
    for (;;) {
        Tokens::Token token = tokens.next();
        switch (token.kind) {
            case Kind::end:
            case Kind::fault: return paths;
            case Kind::open:
                if (!key) return paths;  // a block needs a key before it
                keys.push_back(std::move(*key));
                key.reset();
                break;
            case Kind::close:
                if (key || keys.empty()) return paths;
                keys.pop_back();
                break;
            case Kind::text:
                if (!key) {
                    key = std::move(token.text);
                    break;
                }
                if (in_entry() && ascii_lower(*key) == "path")
                    add(std::move(token.text));
                else if (keys.size() == 1 && ascii_lower(keys[0]) == "libraryfolders" && numbered(*key))
                    add(std::move(token.text));  // the older form
                key.reset();
                break;
        }
    }
}

}  // namespace tarvex
