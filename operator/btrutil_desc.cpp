// Description files: `keyword=value` entries turned into the record manager's Create buffer.
//
// Entries are read in three groups: the file's (before the first position=), one per key
// segment (from its position= to the next), and the closing name=. A keyword may appear
// once in its group. Every mistake is reported with the description's name, the line and,
// inside a segment, the key number (0 for the first key, as Stat counts them).
#include <cctype>
#include <cstring>

#include "operator/btrutil.h"
#include "platform/bytes.h"
#include "recmgr/base/keys.h"

namespace {

constexpr int kNoKey = -1;
constexpr unsigned kMaxSegmentLength = 255;

struct Entry {
    std::string keyword;  // lower case; the whole word when `bare`
    std::string value;
    int line;
    bool bare;        // a word that is not keyword=value
    int key = kNoKey;  // the key of the segment it belongs to
};

struct Seen {
    std::string keyword;
    int line;
};

struct Segment {
    uint16_t position = 0, length = 0, flags = 0;
    uint8_t type = 0, null_value = 0;
    bool has_length = false, more = false;
    int line = 0;  // of its position= entry
    int key = 0;   // the key it belongs to, from 0
    std::vector<Seen> seen;
};

struct Description {
    bool has_record = false, has_key = false, has_page = false;
    uint16_t record = 0, page = 0, key_count = 0, file_flags = 0, allocation = 0;
    int page_line = 0;
    bool replace = false;
    bool native = false;  // format=native
    std::vector<Seen> seen;  // file-level keywords given
    std::vector<Segment> segments;
    std::string acs_path;
    int acs_line = 0;
};

// Where errors go: the description's name in front of every text.
struct Report {
    const std::string& name;
    std::string& error;
    // "NAME line L, key K: what" (key left out outside a segment); returns false.
    bool at(int line, int key, const std::string& what) {
        error = name + " line " + std::to_string(line);
        if (key != kNoKey) error += ", key " + std::to_string(key);
        error += ": " + what;
        return false;
    }
    bool at(const Entry& e, const std::string& what) { return at(e.line, e.key, what); }
    // "NAME: what", for what the description lacks as a whole; returns false.
    bool whole(const std::string& what) {
        error = name + ": " + what;
        return false;
    }
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == 0x1A;
}

// Splits the text into entries; a bare word after a type= value continues it
// ("type=unsigned binary"). Other bare words stay as entries, refused where they stand.
std::vector<Entry> tokenize(const std::string& text) {
    std::vector<Entry> out;
    int line = 1;
    size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            if (text[i++] == '\n') ++line;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !is_blank(text[end])) ++end;
        const std::string word = text.substr(i, end - i);
        i = end;
        const size_t eq = word.find('=');
        if (eq == std::string::npos && !out.empty() && !out.back().bare &&
            out.back().keyword == "type") {
            out.back().value += " " + word;
            continue;
        }
        if (eq == std::string::npos || eq == 0)
            out.push_back({word, "", line, true});
        else
            out.push_back({lower(word.substr(0, eq)), word.substr(eq + 1), line, false});
    }
    return out;
}

bool number(const Entry& e, unsigned long lo, unsigned long hi, uint16_t& out, Report& r) {
    const std::string& v = e.value;
    bool digits = !v.empty() && v.size() <= 6;
    for (char c : v) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    const unsigned long n = digits ? std::stoul(v) : 0;
    if (!digits || n < lo || n > hi)
        return r.at(e, e.keyword + "=" + v + ": a number from " + std::to_string(lo) + " to " +
                           std::to_string(hi) + " is expected");
    out = static_cast<uint16_t>(n);
    return true;
}

bool yes_no(const Entry& e, bool& out, Report& r) {
    const std::string v = lower(e.value);
    if (v == "y" || v == "yes") return out = true, true;
    if (v == "n" || v == "no") return out = false, true;
    return r.at(e, e.keyword + "=" + e.value + ": y or n is expected");
}

bool hex_byte(const Entry& e, uint8_t& out, Report& r) {
    const std::string& v = e.value;
    bool ok = !v.empty() && v.size() <= 2;
    for (char c : v) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) return r.at(e, "value=" + v + ": a hexadecimal byte (0 to FF) is expected");
    out = static_cast<uint8_t>(std::stoul(v, nullptr, 16));
    return true;
}

bool key_type(const Entry& e, uint8_t& out, Report& r) {
    const std::string v = lower(e.value);
    for (const BtrutilKeyType& t : btrutil_key_types())
        if (v == t.name || v == std::string(t.name, 3)) return out = t.type, true;
    return r.at(e, "type=" + e.value + ": unknown key type");
}

bool page_size(const Entry& e, uint16_t& out, Report& r) {
    if (!number(e, 512, 4096, out, r)) return false;
    if (out % 512 != 0)
        return r.at(e, "page=" + e.value + ": a multiple of 512 from 512 to 4096 is expected");
    return true;
}

// Refuses a keyword given a second time in its group.
bool first_time(const Entry& e, std::vector<Seen>& seen, Report& r) {
    for (const Seen& s : seen)
        if (s.keyword == e.keyword)
            return r.at(e, e.keyword + "= is given a second time (first on line " +
                               std::to_string(s.line) + ")");
    seen.push_back({e.keyword, e.line});
    return true;
}

// A file-level entry; false with the error when its value is bad.
bool file_entry(const Entry& e, Description& d, Report& r) {
    const std::string& k = e.keyword;
    if (k == "record") return d.has_record = true, number(e, 4, 65535, d.record, r);
    if (k == "key") return d.has_key = true, number(e, 0, kMaxKeys, d.key_count, r);
    if (k == "page") return d.has_page = true, d.page_line = e.line, page_size(e, d.page, r);
    if (k == "allocation") {
        d.file_flags |= kFilePreallocate;
        return number(e, 1, 65535, d.allocation, r);
    }
    if (k == "replace") return yes_no(e, d.replace, r);
    if (k == "format") {
        const std::string v = lower(e.value);
        if (v == "native" || v == "sqlite") return d.native = v == "native", true;
        return r.at(e, "format=" + e.value + ": native or sqlite is expected");
    }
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
        bool flag = false;
        if (!yes_no(e, flag, r)) return false;
        if (flag == f.when) d.file_flags |= f.bit;
        return true;
    }
    return r.at(e, "unknown entry \"" + k + "=\"");
}

// A segment-level entry for `s`; false with the error when its value is bad.
bool segment_entry(const Entry& e, Segment& s, Report& r) {
    const std::string& k = e.keyword;
    if (k == "position") return number(e, 1, 65535, s.position, r);
    if (k == "length")
        return s.has_length = true, number(e, 1, kMaxSegmentLength, s.length, r);
    if (k == "value") return hex_byte(e, s.null_value, r);
    if (k == "type") {
        s.flags |= kKeyExtendedType;
        return key_type(e, s.type, r);
    }
    if (k == "nullkey") {
        const std::string v = lower(e.value);
        if (v == "allsegs") return s.flags |= kKeyNullAll, true;
        if (v == "anyseg") return s.flags |= kKeyNullAny, true;
        return r.at(e, "nullkey=" + e.value + ": allsegs or anyseg is expected");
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
        if (!yes_no(e, on, r)) return false;
        if (on) s.flags |= f.bit;
        if (f.bit == kKeySegmented) s.more = on;
        return true;
    }
    return r.at(e, "unknown entry \"" + k + "=\" in a key segment");
}

bool is_file_keyword(const std::string& k) {
    static const char* const words[] = {"record",     "variable", "truncate", "compress",
                                        "key",        "page",     "allocation", "replace",
                                        "data",       "format"};
    for (const char* w : words)
        if (k == w) return true;
    return false;
}

// Opens the segment group that a position= entry starts; it belongs to the previous
// segment's key when that one said segment=y, else to the next key.
void start_segment(Description& d, int line) {
    Segment s;
    s.line = line;
    if (!d.segments.empty()) s.key = d.segments.back().key + (d.segments.back().more ? 0 : 1);
    d.segments.push_back(s);
}

bool read_entry(Entry e, Description& d, Report& r) {
    if (!d.acs_path.empty())
        return r.at(e, "\"" + e.keyword + (e.bare ? "\"" : "=\"") +
                           " after name=, which must come last");
    if (!e.bare && e.keyword == "position") start_segment(d, e.line);
    if (!d.segments.empty()) e.key = d.segments.back().key;
    if (e.bare) {
        if (e.keyword[0] == '=') return r.at(e, "\"" + e.keyword + "\" has no keyword before '='");
        return r.at(e, "\"" + e.keyword + "\" is not a keyword=value entry");
    }
    if (e.keyword == "name") {
        if (e.value.empty()) return r.at(e, "name= needs a file name");
        d.acs_path = e.value;
        d.acs_line = e.line;
        return true;
    }
    if (d.segments.empty()) return first_time(e, d.seen, r) && file_entry(e, d, r);
    if (is_file_keyword(e.keyword))
        return r.at(e, "\"" + e.keyword + "=\" belongs before the first position= entry");
    return first_time(e, d.segments.back().seen, r) && segment_entry(e, d.segments.back(), r);
}

// Checks one segment against the record and the key it belongs to (`key_bytes`: the
// length of the key's earlier segments).
bool check_segment(const Description& d, const Segment& s, unsigned key_bytes, Report& r) {
    if (!s.has_length) return r.at(s.line, s.key, "the segment has no length= entry");
    const unsigned end = s.position + s.length - 1u;
    if (end > d.record)
        return r.at(s.line, s.key,
                    "segment ends at byte " + std::to_string(end) + ", past the record length " +
                        std::to_string(d.record));
    if (key_bytes + s.length > kMaxKeyLength)
        return r.at(s.line, s.key,
                    "the key's segments add up to " + std::to_string(key_bytes + s.length) +
                        " bytes, more than the 255 a key holds");
    return true;
}

// Largest number of key segments a page of `page` bytes holds.
size_t segments_for_page(uint16_t page) {
    return page == 512 ? 8 : page == 1024 ? 23 : kMaxSegments;
}

// Checks what the entries say as a whole: required entries, the segments against the record
// and the page, the key count, the ACS.
bool check_whole(const Description& d, Report& r) {
    const char* missing = !d.has_record ? "record="
                          : !d.has_key  ? "key="
                          : !d.has_page ? "page="
                                        : nullptr;
    if (missing) return r.whole(std::string("the description has no ") + missing + " entry");
    unsigned key_bytes = 0;
    bool alternate = false;
    for (size_t i = 0; i < d.segments.size(); ++i) {
        const Segment& s = d.segments[i];
        if (i == kMaxSegments)
            return r.at(s.line, s.key, "a file holds at most 24 key segments");
        if (!check_segment(d, s, key_bytes, r)) return false;
        key_bytes = s.more ? key_bytes + s.length : 0;
        alternate = alternate || (s.flags & kKeyAlternate);
    }
    if (!d.segments.empty() && d.segments.back().more)
        return r.at(d.segments.back().line, d.segments.back().key,
                    "segment=y, but no further segment follows");
    if (d.segments.size() > segments_for_page(d.page))
        return r.at(d.page_line, kNoKey,
                    "page=" + std::to_string(d.page) + " holds at most " +
                        std::to_string(segments_for_page(d.page)) + " key segments; the file has " +
                        std::to_string(d.segments.size()));
    const size_t keys = d.segments.empty() ? 0 : static_cast<size_t>(d.segments.back().key) + 1;
    if (keys != d.key_count)
        return r.whole("key=" + std::to_string(d.key_count) + ", but the description defines " +
                       std::to_string(keys) + (keys == 1 ? " key" : " keys"));
    if (alternate && d.acs_path.empty())
        return r.whole("alternate=y needs a closing name= entry with the collating sequence file");
    return true;
}

std::vector<uint8_t> create_buffer(const Description& d, const std::string& acs) {
    std::vector<uint8_t> b(kFileSpecSize + kKeySpecSize * d.segments.size(), 0);
    le_put16(&b[0], d.record);
    le_put16(&b[2], d.page);
    le_put16(&b[4], d.key_count);
    le_put16(&b[10], d.file_flags);
    le_put16(&b[14], d.allocation);
    for (size_t i = 0; i < d.segments.size(); ++i) {
        uint8_t* p = &b[kFileSpecSize + kKeySpecSize * i];
        const Segment& s = d.segments[i];
        le_put16(p, s.position);
        le_put16(p + 2, s.length);
        le_put16(p + 4, s.flags);
        p[10] = s.type;
        p[11] = s.null_value;
    }
    b.insert(b.end(), acs.begin(), acs.end());
    return b;
}

}  // namespace

const std::vector<BtrutilKeyType>& btrutil_key_types() {
    static const std::vector<BtrutilKeyType> types = {
        {"string", kTypeString},       {"integer", kTypeInteger},
        {"float", kTypeFloat},         {"date", kTypeDate},
        {"time", kTypeTime},           {"decimal", kTypeDecimal},
        {"money", kTypeMoney},         {"logical", kTypeLogical},
        {"numeric", kTypeNumeric},     {"bfloat", kTypeBfloat},
        {"lstring", kTypeLstring},     {"zstring", kTypeZstring},
        {"unsigned binary", kTypeUnsignedBinary}, {"autoincrement", kTypeAutoincrement},
    };
    return types;
}

bool btrutil_parse_description(const std::string& text, const std::string& name,
                               bool (*acs_reader)(const std::string& path, std::string& bytes),
                               BtrutilDescription& out, std::string& error) {
    Report r{name, error};
    Description d;
    for (const Entry& e : tokenize(text))
        if (!read_entry(e, d, r)) return false;
    if (!check_whole(d, r)) return false;
    std::string acs;
    if (!d.acs_path.empty()) {
        if (!acs_reader || !acs_reader(d.acs_path, acs))
            return r.at(d.acs_line, kNoKey,
                        "cannot read the collating sequence file \"" + d.acs_path + "\"");
        if (acs.size() < kAcsSize)
            return r.at(d.acs_line, kNoKey,
                        "the collating sequence file \"" + d.acs_path + "\" holds " +
                            std::to_string(acs.size()) + " bytes, not 265");
        acs.resize(kAcsSize);
    }
    out.create = create_buffer(d, acs);
    out.replace = d.replace;
    out.native = d.native;
    return true;
}
