// The Stat report and status texts of the companion utility.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "operator/btrutil.h"
#include "platform/bytes.h"
#include "recmgr/base/keys.h"

namespace {

const char* yes_no(bool b) {
    return b ? "Yes" : "No";
}

const char* type_name(KeyType t) {
    switch (t) {
        case kTypeString: return "String";
        case kTypeInteger: return "Integer";
        case kTypeFloat: return "Float";
        case kTypeDate: return "Date";
        case kTypeTime: return "Time";
        case kTypeDecimal: return "Decimal";
        case kTypeMoney: return "Money";
        case kTypeLogical: return "Logical";
        case kTypeNumeric: return "Numeric";
        case kTypeBfloat: return "Bfloat";
        case kTypeLstring: return "Lstring";
        case kTypeZstring: return "Zstring";
        case kTypeUnsignedBinary: return "Unsigned";
        case kTypeAutoincrement: return "AutoInc";
    }
    return "??";
}

// Letters are appended in the fixed order of the tests, whatever the bit values: a key with
// duplicates that is modifiable and descending gives "<DM". Bits not tested here, such as
// kKeySegmented, add nothing, so a segment with only those shows "--". A new letter needs its line
// in legend too.
std::string flag_letters(uint16_t f) {
    std::string s;
    if (f & kKeyDescending) s += '<';
    if (f & kKeyDuplicates) s += 'D';
    if (f & kKeyNoCase) s += 'I';
    if (f & kKeyModifiable) s += 'M';
    if (f & kKeyRepeatDuplicates) s += 'R';
    if (f & kKeyNullAny) s += 'A';
    if (f & kKeyNullAll) s += 'L';
    return s.empty() ? "--" : s;
}

// The attribute makes the compiler check the arguments from the third on against the format in the
// second. It sits on a separate declaration because GCC does not accept it after the parameter
// list of a definition.
void line(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void line(std::string& out, const char* format, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, format);
    // vsnprintf bounds the text to the buffer, so a line holds at most 159 characters and a longer
    // one, say with a long path, is cut there. The newline is added afterwards and survives the
    // cut.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    out += buf;
    out += '\n';
}

void segment_rows(const FileSpec& f, const uint8_t* stat, std::string& out) {
    line(out,
         "   Key  Segment  Position  Length  Type      Flags  Null Values*  Unique Values  ACS");
    // `at` follows the key specs in the raw buffer while the loops walk the parsed keys. It
    // advances once per segment and is not reset for a new key: if key 0 has two segments, key 1
    // starts at kFileSpecSize + 2 * kKeySpecSize. Skipping a segment without advancing it would
    // pair later rows with the wrong counts.
    size_t at = kFileSpecSize;
    for (size_t k = 0; k < f.keys.size(); ++k) {
        for (size_t s = 0; s < f.keys[k].segments.size(); ++s, at += kKeySpecSize) {
            const KeySegment& g = f.keys[k].segments[s];
            char null_value[8] = "--";
            // The null value is shown only when one of the null flags is set; a blank (0x20) then
            // prints as "20".
            if (g.flags & (kKeyNullAll | kKeyNullAny))
                std::snprintf(null_value, sizeof null_value, "%02X", g.null_value);
            // Keys are numbered from 0 but segments from 1. The unique count is read from the
            // segment's own spec, as four little-endian bytes at offset 6.
            line(out, "  %4zu  %7zu  %8u  %6u  %-8s  %-5s  %-12s  %13lu  %s", k, s + 1, g.position,
                 g.length, type_name(g.type), flag_letters(g.flags).c_str(), null_value,
                 static_cast<unsigned long>(le_get32(stat + at + 6)), g.alternate ? "0" : "--");
        }
    }
}

void legend(std::string& out) {
    out +=
        "Legend:\n"
        "< = Descending Order\n"
        "D = Duplicates Allowed\n"
        "I = Case Insensitive\n"
        "M = Modifiable\n"
        "R = Repeat Duplicate\n"
        "A = Any Segment (Manual)\n"
        "L = All Segments (Null)\n"
        "* = The values in this column are hexadecimal.\n"
        "?? = Unknown\n"
        "-- = Not Specified\n";
}

}  // namespace

// On failure it returns false with `error` set and leaves `report` as it was; on success it
// replaces the old contents of `report` and does not touch `error`.
bool btrutil_format_stat(const char* path, const std::string& format, const uint8_t* stat,
                         size_t length, std::string& report, std::string& error) {
    FileSpec f;
    // The parse comes before any direct read of `stat`, so a buffer it refuses is never indexed
    // below.
    if (const int st = keys_parse_create(stat, length, f))
        return error = "the record manager's statistics do not describe a file (status " +
                       std::to_string(st) + ")",
               false;
    report.clear();
    std::string& out = report;
    line(out, "File Statistics for %s%s%s", path, format.empty() ? "" : ": ", format.c_str());
    // An empty line goes through "%s" because GCC's format checks warn about an empty format
    // string.
    line(out, "%s", "");
    line(out, "File Version = 5.10");
    line(out, "Record Length = %u", f.record_length);
    line(out, "Page Size = %u", f.page_size);
    line(out, "Page Preallocation = %s", yes_no(f.file_flags & kFilePreallocate));
    line(out, "Key Only = %s", yes_no(f.key_only));
    line(out, "Extended = No");
    // The record count is taken from the raw buffer, little-endian at offset 6: bytes 2C 01 00 00
    // print as 300.
    line(out, "Total Number of Records = %lu", static_cast<unsigned long>(le_get32(stat + 6)));
    line(out, "Record Compression = %s", yes_no(f.file_flags & kFileCompression));
    line(out, "Variable Records = %s", yes_no(f.variable));
    line(out, "Available Linked Duplicate Keys = 0");
    line(out, "Balanced Key = No");
    line(out, "Log Key = None");
    line(out, "System Data = No");
    line(out, "Total Number of Keys = %zu", f.keys.size());
    line(out, "Total Number of Segments = %zu", keys_segment_count(f));
    line(out, "%s", "");
    segment_rows(f, stat, out);
    legend(out);
    return true;
}

// Returns a string literal the caller must not free, and "" rather than null for a status not in
// the table, such as 7.
const char* btrutil_status_text(int status) {
    struct Text {
        int status;
        const char* text;
    };
    static const Text texts[] = {
        {1, "invalid operation"},       {2, "I/O error"},
        {3, "file not open"},           {4, "key value not found"},
        {5, "duplicate key value"},     {6, "invalid key number"},
        {8, "invalid positioning"},     {9, "end of file"},
        {10, "key not modifiable"},     {11, "invalid file name"},
        {12, "file not found"},         {18, "disk full"},
        {22, "data buffer length"},     {24, "page size error"},
        {25, "create I/O error"},       {26, "number of keys"},
        {27, "invalid key position"},   {28, "invalid record length"},
        {29, "invalid key length"},     {30, "not a record manager file"},
        {43, "invalid record address"}, {45, "inconsistent key flags"},
        {46, "access to file denied"},  {48, "invalid alternate sequence definition"},
        {49, "key type error"},         {55, "autoincrement error"},
        {59, "file already exists"},    {85, "file in use"},
    };
    for (const Text& t : texts)
        if (t.status == status) return t.text;
    return "";
}
