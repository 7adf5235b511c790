// Tests only: a strict reader of JSON (RFC 8259) for vuqboard's --json results, so a test
// checks what a script's JSON parser gets. Objects keep their members' order (a result's
// "schema" comes first); numbers keep their text as well as their value. Anything RFC 8259
// does not allow (a trailing comma, a bare control character in a string, text after the
// value, invalid UTF-8) is refused with the offset where it was found.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vqbtest {

// One parsed JSON value of any kind, as a tree: kind says which of the other fields count, and the
// rest keep their defaults. The nested values are held by value, so a Json owns its whole subtree
// and the references that the lookups return last only as long as it does.
struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's value (UTF-8), or a number as written
    std::vector<Json> items;                            // an array's
    std::vector<std::pair<std::string, Json>> members;  // an object's, in order

    // An object's member (a null value when there is none), an array's item.
    const Json& operator[](const std::string& name) const {
        // A shared null that outlives the call, so a lookup of a missing name can be chained:
        // r["a"]["b"] gives null when "a" is absent, with no check in between. When a name occurs
        // twice, the first member wins.
        static const Json none;
        for (const auto& m : members)
            if (m.first == name) return m.second;
        return none;
    }
    // Unlike a missing name, an index past the end throws std::out_of_range.
    const Json& operator[](size_t i) const { return items.at(i); }
    // Tells a member that is present with the value null from one that is absent; operator[] gives
    // a null value for both.
    bool has(const std::string& name) const {
        for (const auto& m : members)
            if (m.first == name) return true;
        return false;
    }
    // A number written as an integer (no fraction, no exponent).
    bool is_integer() const {
        // Judged by the text, so 1e3 and 1.0 are not integers here although their values are
        // whole; -5 is one.
        return kind == kNumber && text.find_first_of(".eE") == std::string::npos;
    }
    // Reads the text and not the double, which is exact only up to 2^53: 18446744073709551615
    // comes back whole. Meant for a number that is_integer accepts, since the reading stops at a
    // '.' or an exponent.
    uint64_t as_u64() const { return std::strtoull(text.c_str(), nullptr, 10); }
};

// A recursive descent over one string with a single cursor, at_. Each reading method starts with
// the cursor on the first character of its construct and leaves it just after the last one; on
// failure it returns false and the cursor stays where reading stopped, which parse reports as the
// offset.
class JsonReader {
  public:
    // True with `value` when `s` is one JSON value (blanks around it allowed); else false
    // with `error` giving the offset and what was wrong.
    static bool parse(const std::string& s, Json& value, std::string& error) {
        // Nothing empties the caller's Json first, and strings, items and members are appended to
        // it, so a fresh one must be passed in. After a failure it may hold the part read so far.
        JsonReader r(s);
        if (r.value(value, 0) && (r.blanks(), r.at_ == s.size())) return true;
        // An empty error_ means the value itself was read whole and something other than blanks
        // follows it.
        error = r.error_.empty() ? "text after the value" : r.error_;
        error += " at offset " + std::to_string(r.at_);
        return false;
    }

  private:
    explicit JsonReader(const std::string& s) : s_(s) {}

    bool fail(const char* why) {
        // The first reason is kept: callers further up may call fail again while the failure is
        // passed back, and the innermost one is the most exact.
        if (error_.empty()) error_ = why;
        return false;
    }
    void blanks() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    bool literal(const char* word) {
        const std::string w = word;
        // compare cuts the range at the end of the text, so a short "tr" is simply unequal and
        // nothing is read past the end.
        if (s_.compare(at_, w.size(), w) != 0) return fail("not a JSON value");
        at_ += w.size();
        return true;
    }
    bool value(Json& v, int depth) {
        // Bounds the recursion, and so the stack. The outermost value has depth 0 and each object
        // or array adds one.
        if (depth > 64) return fail("nested too deep");
        blanks();
        if (at_ >= s_.size()) return fail("the text ends where a value should be");
        const char c = s_[at_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        // The comma sets the kind first; the result is that of string().
        if (c == '"') return v.kind = Json::kString, string(v.text);
        if (c == 't') return v.kind = Json::kBool, v.boolean = true, literal("true");
        if (c == 'f') return v.kind = Json::kBool, v.boolean = false, literal("false");
        if (c == 'n') return v.kind = Json::kNull, literal("null");
        return number(v);
    }
    bool object(Json& v, int depth) {
        v.kind = Json::kObject;
        ++at_;
        blanks();
        // The empty object is accepted only here, before the loop. After a comma the loop demands
        // a name, which is how {"a":1,} is refused.
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            blanks();
            std::string name;
            if (at_ >= s_.size() || s_[at_] != '"') return fail("a member's name expected");
            if (!string(name)) return false;
            blanks();
            if (at_ >= s_.size() || s_[at_] != ':') return fail("':' expected");
            ++at_;
            Json member;
            if (!value(member, depth + 1)) return false;
            v.members.emplace_back(std::move(name), std::move(member));
            blanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            return fail("',' or '}' expected");
        }
    }
    bool array(Json& v, int depth) {
        v.kind = Json::kArray;
        ++at_;
        blanks();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            Json item;
            // After a comma a value must follow: in [1,] the ']' falls through to number(), which
            // refuses it at offset 3.
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            blanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            return fail("',' or ']' expected");
        }
    }
    // Expects a code point already checked: at most 0x10FFFF and no surrogate. For example 0xE9
    // becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    static void put_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(uint32_t& cp) {
        if (at_ + 4 > s_.size()) return fail("\\u needs four hexadecimal digits");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<uint32_t>(h - 'A' + 10);
            else return fail("\\u needs four hexadecimal digits");
        }
        return true;
    }
    // One UTF-8 sequence of two or more bytes, checked as RFC 3629 has it.
    bool utf8(std::string& out) {
        const auto b = static_cast<unsigned char>(s_[at_]);
        // The lead byte gives the length. C0 and C1 could only start overlong forms, 80 to BF are
        // continuation bytes, and F5 upwards would pass 0x10FFFF, so all of these get 0.
        const size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                         : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        // Only the second byte has narrower limits after some leads: E0 and F0 exclude overlong
        // forms, ED excludes the surrogates (ED A0 80 would be 0xD800), and F4 excludes what lies
        // above 0x10FFFF.
        const unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        if (n == 0 || at_ + n > s_.size()) return fail("invalid UTF-8");
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s_[at_ + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return fail("invalid UTF-8");
        }
        out.append(s_, at_, n);
        at_ += n;
        return true;
    }
    bool string(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= s_.size()) return fail("a string without its closing quote");
            // Unsigned, so that bytes from 0x80 up are not taken for negative values and refused
            // as control characters.
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') return ++at_, true;
            if (c < 0x20) return fail("a control character in a string");
            if (c >= 0x80) {
                if (!utf8(out)) return false;
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= s_.size()) return fail("a string without its closing quote");
            const char e = s_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low = 0;
                        if (s_.compare(at_, 2, "\\u") != 0) return fail("a lone surrogate");
                        at_ += 2;
                        // When hex4 has failed, its own message stands, as fail keeps the first.
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return fail("a lone surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("a lone surrogate");
                    }
                    put_utf8(out, cp);
                    break;
                }
                default: return fail("an unknown escape in a string");
            }
        }
    }
    // Sets no error itself, so that each caller can say where digits were missing.
    bool digits() {
        const size_t from = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ > from;
    }
    bool number(Json& v) {
        const size_t from = at_;
        if (s_[at_] == '-') ++at_;
        // A leading 0 stands alone. In 01 the number ends after the 0, and the 1 is left for the
        // caller to refuse.
        if (at_ < s_.size() && s_[at_] == '0')
            ++at_;
        else if (!digits())
            return fail("not a JSON value");
        if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits()))
            return fail("digits expected after '.'");
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return fail("digits expected in the exponent");
        }
        v.kind = Json::kNumber;
        v.text = s_.substr(from, at_ - from);
        v.number = std::strtod(v.text.c_str(), nullptr);
        return true;
    }

    // A reference, not a copy: the reader exists only inside parse, whose argument outlives it.
    const std::string& s_;
    size_t at_ = 0;
    std::string error_;
};

}  // namespace vqbtest
