// Description files: `keyword=value` entries turned into the record manager's Create buffer.
#include <cctype>
#include <cstring>

#include "operator/btrutil.h"
#include "recmgr/keys.h"

namespace {

struct Entry {
    std::string keyword;  // lower case
    std::string value;
    int line;
};

struct Segment {
    uint16_t position = 0, length = 0, flags = 0;
    uint8_t type = 0, null_value = 0;
    bool has_length = false, more = false;
    int line = 0;
};

struct Description {
    bool has_record = false, has_key = false, has_page = false;
    uint16_t record = 0, page = 0, key_count = 0, file_flags = 0, allocation = 0;
    bool replace = false;
    std::vector<Segment> segments;
    std::string acs_path;
    int acs_line = 0;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string at_line(int line) {
    return "line " + std::to_string(line) + ": ";
}

// Splits the text into entries; a bare word after a type= value continues it
// ("type=unsigned binary").
bool tokenize(const std::string& text, std::vector<Entry>& out, std::string& error) {
    int line = 1;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') ++line;
        if (std::isspace(c) || c == 0x1A) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
               text[end] != 0x1A)
            ++end;
        const std::string word = text.substr(i, end - i);
        i = end;
        const size_t eq = word.find('=');
        if (eq == std::string::npos) {
            if (!out.empty() && out.back().keyword == "type") {
                out.back().value += " " + word;
                continue;
            }
            error = at_line(line) + "\"" + word + "\" is not a keyword=value entry";
            return false;
        }
        if (eq == 0) {
            error = at_line(line) + "\"" + word + "\" has no keyword before '='";
            return false;
        }
        out.push_back({lower(word.substr(0, eq)), word.substr(eq + 1), line});
    }
    return true;
}

bool number(const Entry& e, unsigned long lo, unsigned long hi, uint16_t& out, std::string& error) {
    const std::string& v = e.value;
    bool digits = !v.empty() && v.size() <= 6;
    for (char c : v) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    const unsigned long n = digits ? std::stoul(v) : 0;
    if (!digits || n < lo || n > hi) {
        error = at_line(e.line) + e.keyword + "=" + v + ": a number from " + std::to_string(lo) +
                " to " + std::to_string(hi) + " is expected";
        return false;
    }
    out = static_cast<uint16_t>(n);
    return true;
}

bool yes_no(const Entry& e, bool& out, std::string& error) {
    const std::string v = lower(e.value);
    if (v == "y" || v == "yes") return out = true, true;
    if (v == "n" || v == "no") return out = false, true;
    error = at_line(e.line) + e.keyword + "=" + e.value + ": y or n is expected";
    return false;
}

bool hex_byte(const Entry& e, uint8_t& out, std::string& error) {
    const std::string& v = e.value;
    bool ok = !v.empty() && v.size() <= 2;
    for (char c : v) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) {
        error = at_line(e.line) + "value=" + v + ": a hexadecimal byte (0 to FF) is expected";
        return false;
    }
    out = static_cast<uint8_t>(std::stoul(v, nullptr, 16));
    return true;
}

bool key_type(const Entry& e, uint8_t& out, std::string& error) {
    struct Name {
        const char* name;
        uint8_t type;
    };
    static const Name names[] = {
        {"string", kTypeString},
        {"integer", kTypeInteger},
        {"float", kTypeFloat},
        {"date", kTypeDate},
        {"time", kTypeTime},
        {"decimal", kTypeDecimal},
        {"money", kTypeMoney},
        {"logical", kTypeLogical},
        {"numeric", kTypeNumeric},
        {"bfloat", kTypeBfloat},
        {"lstring", kTypeLstring},
        {"zstring", kTypeZstring},
        {"unsigned binary", kTypeUnsignedBinary},
        {"autoincrement", kTypeAutoincrement},
    };
    const std::string v = lower(e.value);
    for (const Name& n : names)
        if (v == n.name || v == std::string(n.name, 3)) return out = n.type, true;
    error = at_line(e.line) + "type=" + e.value + ": unknown key type";
    return false;
}

// A file-level entry; false with `error` when its value is bad.
bool file_entry(const Entry& e, Description& d, std::string& error) {
    bool flag = false;
    const std::string& k = e.keyword;
    if (k == "record") return d.has_record = true, number(e, 1, 65535, d.record, error);
    if (k == "key") return d.has_key = true, number(e, 0, 255, d.key_count, error);
    if (k == "page") return d.has_page = true, number(e, 1, 65535, d.page, error);
    if (k == "allocation") {
        d.file_flags |= kFilePreallocate;
        return number(e, 1, 65535, d.allocation, error);
    }
    if (k == "replace") return yes_no(e, d.replace, error);
    struct Flag {
        const char* keyword;
        uint16_t bit;
        bool when;
    };
    static const Flag flags[] = {{"variable", kFileVariable, true},
                                 {"truncate", kFileBlankTruncation, true},
                                 {"compress", kFileCompression, true},
                                 {"data", kFileKeyOnly, false}};
    for (const Flag& f : flags) {
        if (k != f.keyword) continue;
        if (!yes_no(e, flag, error)) return false;
        if (flag == f.when) d.file_flags |= f.bit;
        return true;
    }
    error = at_line(e.line) + "unknown entry \"" + k + "=\"";
    return false;
}

// A segment-level entry for `s`; false with `error` when its value is bad.
bool segment_entry(const Entry& e, Segment& s, std::string& error) {
    const std::string& k = e.keyword;
    if (k == "position") return number(e, 0, 65535, s.position, error);
    if (k == "length") return s.has_length = true, number(e, 0, 65535, s.length, error);
    if (k == "value") return hex_byte(e, s.null_value, error);
    if (k == "type") {
        s.flags |= kKeyExtendedType;
        return key_type(e, s.type, error);
    }
    if (k == "nullkey") {
        const std::string v = lower(e.value);
        if (v == "allsegs") return s.flags |= kKeyNullAll, true;
        if (v == "anyseg") return s.flags |= kKeyNullAny, true;
        error = at_line(e.line) + "nullkey=" + e.value + ": allsegs or anyseg is expected";
        return false;
    }
    struct Flag {
        const char* keyword;
        uint16_t bit;
    };
    static const Flag flags[] = {
        {"duplicates", kKeyDuplicates},  {"modifiable", kKeyModifiable},
        {"descending", kKeyDescending},  {"alternate", kKeyAlternate},
        {"caseinsensitive", kKeyNoCase}, {"repeatdup", kKeyRepeatDuplicates},
        {"manual", kKeyNullAny},         {"null", kKeyNullAll},
        {"segment", kKeySegmented},
    };
    for (const Flag& f : flags) {
        if (k != f.keyword) continue;
        bool on = false;
        if (!yes_no(e, on, error)) return false;
        if (on) s.flags |= f.bit;
        if (f.bit == kKeySegmented) s.more = on;
        return true;
    }
    error = at_line(e.line) + "unknown entry \"" + k + "=\" in a key segment";
    return false;
}

bool is_file_keyword(const std::string& k) {
    static const char* const words[] = {"record", "variable",   "truncate", "compress", "key",
                                        "page",   "allocation", "replace",  "data"};
    for (const char* w : words)
        if (k == w) return true;
    return false;
}

bool read_entries(const std::vector<Entry>& entries, Description& d, std::string& error) {
    for (const Entry& e : entries) {
        if (!d.acs_path.empty()) {
            error = at_line(e.line) + "\"" + e.keyword + "=\" after name=, which must come last";
            return false;
        }
        if (e.keyword == "name") {
            if (e.value.empty()) return error = at_line(e.line) + "name= needs a file name", false;
            d.acs_path = e.value;
            d.acs_line = e.line;
            continue;
        }
        if (e.keyword == "position") {
            d.segments.push_back(Segment{});
            d.segments.back().line = e.line;
        }
        if (d.segments.empty()) {
            if (!file_entry(e, d, error)) return false;
            continue;
        }
        if (is_file_keyword(e.keyword)) {
            error =
                at_line(e.line) + "\"" + e.keyword + "=\" belongs before the first position= entry";
            return false;
        }
        if (!segment_entry(e, d.segments.back(), error)) return false;
    }
    return true;
}

// Checks what the entries say as a whole: required entries, the key count, the ACS.
bool check_whole(const Description& d, std::string& error) {
    const char* missing = !d.has_record ? "record="
                          : !d.has_key  ? "key="
                          : !d.has_page ? "page="
                                        : nullptr;
    if (missing) return error = std::string("the description has no ") + missing + " entry", false;
    size_t keys = 0;
    bool alternate = false;
    for (size_t i = 0; i < d.segments.size(); ++i) {
        const Segment& s = d.segments[i];
        if (!s.has_length)
            return error = at_line(s.line) + "segment " + std::to_string(i + 1) +
                           " has no length= entry",
                   false;
        if (!s.more) ++keys;
        alternate = alternate || (s.flags & kKeyAlternate);
    }
    if (!d.segments.empty() && d.segments.back().more)
        return error =
                   at_line(d.segments.back().line) + "segment=y, but no further segment follows",
               false;
    if (keys != d.key_count)
        return error = "key=" + std::to_string(d.key_count) + ", but the description defines " +
                       std::to_string(keys) + (keys == 1 ? " key" : " keys"),
               false;
    if (alternate && d.acs_path.empty())
        return error = "alternate=y needs a closing name= entry with the collating sequence file",
               false;
    return true;
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> create_buffer(const Description& d, const std::string& acs) {
    std::vector<uint8_t> b(kFileSpecSize + kKeySpecSize * d.segments.size(), 0);
    put16(&b[0], d.record);
    put16(&b[2], d.page);
    put16(&b[4], d.key_count);
    put16(&b[10], d.file_flags);
    put16(&b[14], d.allocation);
    for (size_t i = 0; i < d.segments.size(); ++i) {
        uint8_t* p = &b[kFileSpecSize + kKeySpecSize * i];
        const Segment& s = d.segments[i];
        put16(p, s.position);
        put16(p + 2, s.length);
        put16(p + 4, s.flags);
        p[10] = s.type;
        p[11] = s.null_value;
    }
    b.insert(b.end(), acs.begin(), acs.end());
    return b;
}

}  // namespace

bool btrutil_parse_description(const std::string& text,
                               bool (*acs_reader)(const std::string& path, std::string& bytes),
                               BtrutilDescription& out, std::string& error) {
    std::vector<Entry> entries;
    Description d;
    if (!tokenize(text, entries, error) || !read_entries(entries, d, error) ||
        !check_whole(d, error))
        return false;
    std::string acs;
    if (!d.acs_path.empty()) {
        if (!acs_reader || !acs_reader(d.acs_path, acs))
            return error = at_line(d.acs_line) + "cannot read the collating sequence file \"" +
                           d.acs_path + "\"",
                   false;
        if (acs.size() < kAcsSize)
            return error = at_line(d.acs_line) + "the collating sequence file \"" + d.acs_path +
                           "\" holds " + std::to_string(acs.size()) + " bytes, not 265",
                   false;
        acs.resize(kAcsSize);
    }
    out.create = create_buffer(d, acs);
    out.replace = d.replace;
    return true;
}
