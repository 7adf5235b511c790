// A file's description written back from its Stat buffer, in the entries create reads.
//
// The text has one line of file entries and one line per key segment, then name= when a key
// collates through the file's collating sequence. What the Stat buffer holds but no
// description entry can say (flag bits of other versions, the manual key and ACS numbers)
// is named in `lost`, so the caller can tell that a create would not give the same file.
#include <cctype>
#include <cstdio>

#include "operator/btrutil.h"
#include "recmgr/base/keys.h"

namespace {

constexpr uint16_t kDescribedFileFlags =
    kFileVariable | kFileBlankTruncation | kFilePreallocate | kFileCompression | kFileKeyOnly;

const char* yn(bool b) {
    return b ? "y" : "n";
}

std::string hex(unsigned v, int width) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%0*X", width, v & 0xFFFFu);
    return buf;
}

const char* type_name(uint8_t type) {
    for (const BtrutilKeyType& t : btrutil_key_types())
        if (t.type == type) return t.name;
    return nullptr;  // keys_parse_create refuses other types
}

std::string file_line(const FileSpec& f, std::vector<std::string>& lost) {
    const uint16_t flags = f.file_flags;
    std::string s = "record=" + std::to_string(f.record_length);
    s += std::string(" variable=") + yn(flags & kFileVariable);
    s += std::string(" truncate=") + yn(flags & kFileBlankTruncation);
    s += std::string(" compress=") + yn(flags & kFileCompression);
    s += " key=" + std::to_string(f.keys.size());
    s += " page=" + std::to_string(f.page_size);
    // Stat does not give the number of pages preallocated, only that some were.
    if (flags & kFilePreallocate) s += " allocation=1";
    if (flags & kFileKeyOnly) s += " data=n";
    if (flags & ~kDescribedFileFlags)
        lost.push_back("file flags 0x" + hex(flags & ~kDescribedFileFlags, 4) +
                       " have no description entry");
    return s;
}

std::string segment_line(const KeySegment& g, size_t key, size_t number,
                         std::vector<std::string>& lost) {
    const std::string where = "key " + std::to_string(key) + ", segment " + std::to_string(number);
    const uint16_t f = g.flags;
    std::string s = "position=" + std::to_string(g.position) + " length=" + std::to_string(g.length);
    s += std::string(" duplicates=") + yn(f & kKeyDuplicates);
    s += std::string(" modifiable=") + yn(f & kKeyModifiable);
    if (f & kKeyExtendedType) {
        s += std::string(" type=") + type_name(g.extended_type);
    } else if (f & kKeyBinary) {
        s += " type=unsigned binary";
        lost.push_back(where + ": the old binary type (flag 0x0004) has no description entry; "
                               "written as type=unsigned binary");
    }
    if ((f & kKeyBinary) && (f & kKeyExtendedType))
        lost.push_back(where + ": flag 0x0004 has no description entry");
    struct Flag {
        uint16_t bit;
        const char* entry;
    };
    static const Flag flags[] = {
        {kKeyDescending, " descending=y"},  {kKeyAlternate, " alternate=y"},
        {kKeyNoCase, " caseinsensitive=y"}, {kKeyRepeatDuplicates, " repeatdup=y"},
        {kKeyNullAny, " manual=y"},         {kKeyNullAll, " null=y"},
    };
    for (const Flag& fl : flags)
        if (f & fl.bit) s += fl.entry;
    if ((f & (kKeyNullAll | kKeyNullAny)) || g.null_value) s += " value=" + hex(g.null_value, 2);
    s += std::string(" segment=") + yn(f & kKeySegmented);
    if (g.manual_key_number || g.acs_number)
        lost.push_back(where + ": the manual key number " + std::to_string(g.manual_key_number) +
                       " and ACS number " + std::to_string(g.acs_number) +
                       " have no description entry");
    return s;
}

// The collating sequence's own name (bytes 1 to 8 of the block) with ".ALT", or ACS.ALT.
std::string acs_file_name(const std::array<uint8_t, kAcsSize>& acs) {
    std::string name;
    for (size_t i = 1; i < 9; ++i) {
        const unsigned char c = acs[i];
        if (!std::isalnum(c) && c != '_' && c != '-') break;
        name += static_cast<char>(c);
    }
    return (name.empty() ? "ACS" : name) + ".ALT";
}

}  // namespace

bool btrutil_describe(const uint8_t* stat, size_t length, const std::string& acs_name,
                      bool native, BtrutilDescribed& out, std::string& error) {
    FileSpec f;
    if (const int st = keys_parse_create(stat, length, f))
        return error = "the record manager's statistics do not describe a file (status " +
                       std::to_string(st) + ")",
               false;
    out = BtrutilDescribed{};
    out.text = file_line(f, out.lost) + (native ? " format=native\n" : "\n");
    for (size_t k = 0; k < f.keys.size(); ++k)
        for (size_t s = 0; s < f.keys[k].segments.size(); ++s)
            out.text += segment_line(f.keys[k].segments[s], k, s + 1, out.lost) + "\n";
    if (f.has_acs) {
        out.acs_name = acs_name.empty() ? acs_file_name(f.acs) : acs_name;
        out.text += "name=" + out.acs_name + "\n";
        out.acs.assign(f.acs.begin(), f.acs.end());
    }
    return true;
}
