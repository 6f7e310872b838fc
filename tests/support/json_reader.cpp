/*
 * Turns JSON text into a tree of JsonValue by recursive descent over one cursor, pos_, which the
 * parsing methods share. Value picks a branch from the next character and calls itself for nested
 * items and members, while String reads both keys and string values. Malformed text throws with
 * the offset reached, so a caller gets a whole tree or an exception.
 */
#include "support/json_reader.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/utf8.h"

namespace hostcaps::testing {

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    JsonValue Document() {
        JsonValue value = Value();
        Space();
        if (pos_ != text_.size()) Fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void Fail(const char* what) const {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(pos_));
    }
    void Space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Skips white space even when c is not there, so after a false result pos_ stands at the next
    // token.
    bool Take(char c) {
        Space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail("unexpected character");
    }
    // Needs white space already skipped; a mismatch leaves pos_ alone so that the next word can be
    // tried.
    bool Word(const char* word) {
        const std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    JsonValue Value() {
        Space();
        if (pos_ >= text_.size()) Fail("end of text");
        JsonValue v;
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            v.kind = JsonValue::Kind::kObject;
            // The empty object is settled first, because the loop demands a key after the brace
            // and after each comma; {"a":1,} therefore fails in String.
            if (Take('}')) return v;
            do {
                Space();
                const std::string key = String();
                Expect(':');
                // A repeated key is kept as a further member; operator[] finds the first.
                v.members.emplace_back(key, Value());
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++pos_;
            v.kind = JsonValue::Kind::kArray;
            if (Take(']')) return v;
            do v.items.push_back(Value());
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::Kind::kString;
            v.text = String();
        } else if (Word("null")) {
        } else if (Word("true")) {
            v.kind = JsonValue::Kind::kBool;
            v.boolean = true;
        } else if (Word("false")) {
            v.kind = JsonValue::Kind::kBool;
        } else {
            v.kind = JsonValue::Kind::kNumber;
            const bool negative = text_[pos_] == '-';
            if (negative) ++pos_;
            const std::size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                v.number = v.number * 10 + (text_[pos_++] - '0');
            // No digit was read, as with a lone minus or an unknown word. For the text 1.5 the
            // digits end at the point, and Document then fails at offset 1.
            if (pos_ == start) Fail("not a value");
            if (negative) v.number = -v.number;
        }
        return v;
    }

    // The four hex digits of a \u escape, after its "\u".
    std::uint32_t Unit() {
        if (pos_ + 4 > text_.size()) Fail("short \\u escape");
        const std::string hex = text_.substr(pos_, 4);
        // std::stoul alone would accept a leading space, a sign or 0x, so all four characters are
        // checked first.
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) Fail("bad \\u escape");
        pos_ += 4;
        return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    }

    std::string String() {
        if (pos_ >= text_.size() || text_[pos_] != '"') Fail("not a string");
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) Fail("unterminated string");
            const char c = text_[pos_++];
            if (c == '"') break;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) Fail("unterminated escape");
            const char e = text_[pos_++];
            if (e == 'u') {
                std::uint32_t cp = Unit();
                // A high surrogate and the low one escaped right after it are
                // one character; any other surrogate stays a unit of its own.
                if (cp >= 0xD800 && cp <= 0xDBFF && text_.compare(pos_, 2, "\\u") == 0) {
                    const std::size_t mark = pos_;
                    pos_ += 2;
                    const std::uint32_t low = Unit();
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else
                        pos_ = mark;
                }
                platform::AppendUtf8(out, cp);
                continue;
            }
            // The one-letter escapes, each beside what it stands for; any
            // other escaped character stands for itself.
            static const char kEscapes[] = "n\nt\tr\rb\bf\f";
            // Letters sit at even offsets: t at 2 gives the tab at 3, while a raw tab after the
            // backslash is found at 3 and stands for itself. Zero is kept out because strchr would
            // match the terminator.
            const char* found = e != 0 ? std::strchr(kEscapes, e) : nullptr;
            out.push_back(found && (found - kEscapes) % 2 == 0 ? found[1] : e);
        }
        return out;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    for (const auto& member : members)
        if (member.first == key) return member.second;
    throw std::runtime_error("JSON: no member " + key);
}

JsonValue ParseJson(const std::string& text) { return Parser(text).Document(); }

JsonValue ReadJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    // An empty file leaves text empty, which the parser rejects as end of text.
    text << in.rdbuf();
    return ParseJson(text.str());
}

}  // namespace hostcaps::testing
