// DOS directory services: the disk transfer area (1Ah, 2Fh) and find first / find next (4Eh, 4Fh).
//
// A search lists the host directory named by the file specification (the current
// directory when it names none), keeps the entries whose names fit the 8.3 form and match
// the file specification's 11-character template (letter case ignored, DOS wildcard rules),
// sorts them by name so that the order is stable, and hands out one per call into the DTA.
//
// The find record (43 bytes at the DTA):
//
//   OFFSET WIDTH  MEANING
//   0      1      signature kSearchSignature: the reserved area holds a search of ours
//   1      11     template: name (8) and extension (3), upper case, '?' for a wildcard
//   12     1      attribute mask of the search
//   13     2      index of the next entry to hand out
//   15     2      directory slot (absolute host path, interned in this module)
//   17     2      0
//   19     2      CRC-16 of bytes 0-18
//   21     1      attribute of the file found
//   22     2      time of last change (DOS packed time)
//   24     2      date of last change (DOS packed date)
//   26     4      size in bytes
//   30     13     bare name, NUL-terminated and NUL-filled
//
// Bytes 0-20 are the caller's to keep untouched between calls. Find next trusts nothing in
// them: a wrong signature or checksum, an unknown directory slot or an index beyond the
// listing all end the search with "no more files".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/internal.h"

namespace {

constexpr unsigned kRecordBytes = 43;
constexpr unsigned kReservedBytes = 21;
constexpr unsigned kNameOffset = 30;
constexpr unsigned kNameBytes = 13;
static_assert(kNameOffset + kNameBytes == kRecordBytes, "the name ends the record");
static_assert(kReservedBytes == 19 + 2, "the checksum ends the reserved area");
constexpr unsigned kDefaultDtaBytes = 128;  // the area DOS gives every program at start
constexpr unsigned kMaxSpecBytes = 128;     // longest specification looked at
constexpr unsigned kMaxDirectories = 4096;  // directory slots one process may use
constexpr uint8_t kSearchSignature = 0xF5;

// DOS attribute bits.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// DOS error codes.
constexpr uint16_t kErrFileNotFound = 0x02;
constexpr uint16_t kErrPathNotFound = 0x03;
constexpr uint16_t kErrNoMoreFiles = 0x12;

using Template = std::array<char, 11>;

struct Entry {
    std::string name;  // as the host spells it
    uint8_t attribute;
    uint16_t time, date;
    uint32_t size;
};

// One listing, kept for the find next calls of the search that made it.
struct Listing {
    bool valid;        // false: nothing cached
    uint16_t slot;     // directory slot
    Template pattern;  // template of the search
    uint8_t mask;      // attribute mask of the search
    std::vector<Entry> entries;  // sorted by name
};

struct FindState {
    uint8_t default_dta[kDefaultDtaBytes];  // the DTA in force until a program sets one
    uint8_t* dta;           // the DTA as resolved when it was set; nullptr: the default
    FarAddress dta_far;     // the far address it was set with (0: the default's own)
    std::vector<std::string> directories;  // directory slot -> absolute host path
    Listing listing;        // the last directory listing made
};

FindState& state() {
    static FindState s{};
    return s;
}

uint8_t* current_dta() {
    FindState& s = state();
    return s.dta ? s.dta : s.default_dta;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_name_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && !std::strchr("\"*+,./:;<=>?[\\]|", c);
}

// Fills one field of a template from a specification part: '*' turns the rest of the
// field into '?'. False when the part is longer than the field.
bool fill_field(const std::string& part, char* field, size_t width) {
    size_t out = 0;
    for (char c : part) {
        if (c == '*') {
            while (out < width) field[out++] = '?';
            return true;
        }
        if (out == width) return false;
        field[out++] = upper(c);
    }
    while (out < width) field[out++] = ' ';
    return true;
}

// The template of a specification's name part ("*.CFG" -> "????????CFG"). False for a
// part that cannot name an 8.3 file (empty, two dots, a field too long).
bool make_template(const std::string& spec, Template& t) {
    const size_t dot = spec.find('.');
    const std::string base = spec.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : spec.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string::npos) return false;
    return fill_field(base, t.data(), 8) && fill_field(ext, t.data() + 8, 3);
}

// The 11-character form of a host name, or false when the name does not fit 8.3.
bool name_to_fcb(const std::string& name, Template& t) {
    const size_t dot = name.find('.');
    const size_t base = dot == std::string::npos ? name.size() : dot;
    const size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (base < 1 || base > 8 || ext > 3 || (dot != std::string::npos && ext == 0)) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (i != dot && !is_name_byte(name[i])) return false;
    t.fill(' ');
    for (size_t i = 0; i < base; ++i) t[i] = upper(name[i]);
    for (size_t i = 0; i < ext; ++i) t[8 + i] = upper(name[dot + 1 + i]);
    return true;
}

// The listing's order: by name with letter case folded, then as spelt.
bool name_before(const Entry& a, const Entry& b) {
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i)
        if (upper(a.name[i]) != upper(b.name[i])) return upper(a.name[i]) < upper(b.name[i]);
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
}

bool template_matches(const Template& pattern, const Template& name) {
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

// DOS packed date and time of a host time stamp, held to the range the form can carry.
void pack_stamp(time_t when, uint16_t& time, uint16_t& date) {
    std::tm tm{};
    localtime_r(&when, &tm);
    const int year = tm.tm_year + 1900;
    if (year < 1980) {
        time = 0;
        date = (1 << 5) | 1;  // 1 January 1980
        return;
    }
    if (year > 2107) {
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The entry for a host file, or false when the search does not take it: only ordinary
// files, and directories when the mask asks for them.
bool make_entry(int dir_fd, const char* name, uint8_t mask, Entry& e) {
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        if (!(mask & kAttrDirectory)) return false;
        e.attribute = kAttrDirectory;
    } else if (S_ISREG(st.st_mode)) {
        e.attribute = kAttrArchive;
        if (!(st.st_mode & S_IWUSR)) e.attribute |= kAttrReadOnly;
    } else {
        return false;  // devices, pipes and sockets are no files of DOS
    }
    e.name = name;
    pack_stamp(st.st_mtime, e.time, e.date);
    e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    return true;
}

// Lists the matches of a search into the cached listing. False when the directory
// cannot be read.
bool make_listing(uint16_t slot, const Template& pattern, uint8_t mask) {
    Listing& l = state().listing;
    l = Listing{false, slot, pattern, mask, {}};
    DIR* dir = opendir(state().directories[slot].c_str());
    if (!dir) return false;
    if (!(mask & kAttrVolume)) {  // this machine has no volume labels
        while (const dirent* d = readdir(dir)) {
            Template fcb;
            Entry e;
            if (name_to_fcb(d->d_name, fcb) && template_matches(pattern, fcb) &&
                make_entry(dirfd(dir), d->d_name, mask, e))
                l.entries.push_back(std::move(e));
        }
    }
    closedir(dir);
    std::sort(l.entries.begin(), l.entries.end(), name_before);
    l.valid = true;
    return true;
}

// The slot of an absolute directory path, interned on first use; -1 when the directory
// cannot be read or the table is full.
int directory_slot(const std::string& path) {
    std::vector<std::string>& dirs = state().directories;
    for (size_t i = 0; i < dirs.size(); ++i)
        if (dirs[i] == path) return static_cast<int>(i);
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    closedir(dir);
    if (dirs.size() >= kMaxDirectories) return -1;
    dirs.push_back(path);
    return static_cast<int>(dirs.size() - 1);
}

// Splits a specification into the absolute host directory and the name part. False for
// a drive letter, an unterminated text or a current directory that cannot be named.
bool split_spec(const char* spec, std::string& directory, std::string& name) {
    std::string text;
    for (unsigned i = 0; spec[i] != '\0'; ++i) {
        if (i == kMaxSpecBytes) return false;
        text += spec[i] == '\\' ? '/' : spec[i];
    }
    if (text.size() >= 2 && text[1] == ':') return false;  // no drives on this machine
    const size_t cut = text.rfind('/');
    name = cut == std::string::npos ? text : text.substr(cut + 1);
    std::string dir = cut == std::string::npos ? "" : text.substr(0, cut + 1);
    if (dir.empty() || dir[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        dir = std::string(cwd) + "/" + dir;
    }
    directory = dir;
    return true;
}

// CRC-16 (CCITT polynomial) of bytes 0-18: every change of one or two bytes shows.
uint16_t checksum(const uint8_t* reserved) {
    uint16_t crc = 0xFFFF;
    for (unsigned i = 0; i < 19; ++i) {
        crc = static_cast<uint16_t>(crc ^ (reserved[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void write_search_state(uint8_t* r, const Template& pattern, uint8_t mask, uint16_t index,
                        uint16_t slot) {
    r[0] = kSearchSignature;
    std::memcpy(r + 1, pattern.data(), pattern.size());
    r[12] = mask;
    le_put16(r + 13, index);
    le_put16(r + 15, slot);
    le_put16(r + 17, 0);
    le_put16(r + 19, checksum(r));
}

// Hands out entry `index` of the cached listing into the DTA. Sets carry and "no more
// files" when there is none.
void hand_out(Registers& regs, uint16_t index) {
    const Listing& l = state().listing;
    if (index >= l.entries.size()) {
        set_carry(regs, true);
        regs.ax = kErrNoMoreFiles;
        return;
    }
    const Entry& e = l.entries[index];
    uint8_t* r = current_dta();
    uint8_t record[kRecordBytes] = {};
    write_search_state(record, l.pattern, l.mask, static_cast<uint16_t>(index + 1), l.slot);
    record[21] = e.attribute;
    le_put16(record + 22, e.time);
    le_put16(record + 24, e.date);
    le_put32(record + 26, e.size);
    std::memcpy(record + kNameOffset, e.name.data(), std::min<size_t>(e.name.size(), kNameBytes - 1));
    std::memcpy(r, record, kRecordBytes);
    set_carry(regs, false);
}

}  // namespace

void dos_set_dta(Registers& regs) {  // DS:DX
    FindState& s = state();
    s.dta_far = platform_make_far(regs.ds, regs.dx);
    s.dta = static_cast<uint8_t*>(platform_near(s.dta_far));
    if (!s.dta) s.dta_far = 0;  // an address of nothing: the default area again
}

void dos_get_dta(Registers& regs) {  // -> ES:BX
    FindState& s = state();
    uint8_t* dta = current_dta();
    // The address it was set with, while that still names the same memory; otherwise a
    // fresh address of that memory (also for the default area).
    FarAddress a = s.dta_far;
    if (a == 0 || platform_near(a) != dta) a = platform_far(dta);
    s.dta_far = s.dta ? a : 0;
    regs.es = platform_far_segment(a);
    regs.bx = platform_far_offset(a);
}

void dos_find_first(Registers& regs) {  // DS:DX specification, CX attribute mask
    const char* spec = static_cast<const char*>(platform_near(platform_make_far(regs.ds, regs.dx)));
    std::string directory, name;
    Template pattern;
    if (!spec || !split_spec(spec, directory, name)) {
        set_carry(regs, true);
        regs.ax = kErrPathNotFound;
        return;
    }
    if (!make_template(name, pattern)) {  // a name part that no 8.3 file can match
        set_carry(regs, true);
        regs.ax = kErrFileNotFound;
        return;
    }
    const int slot = directory_slot(directory);
    if (slot < 0 ||
        !make_listing(static_cast<uint16_t>(slot), pattern, static_cast<uint8_t>(regs.cx))) {
        state().listing.valid = false;
        set_carry(regs, true);
        regs.ax = kErrPathNotFound;
        return;
    }
    hand_out(regs, 0);
    if (regs.flags & 1) regs.ax = kErrFileNotFound;
}

void dos_find_next(Registers& regs) {  // the search state in the DTA's reserved bytes
    const uint8_t* r = current_dta();
    const uint16_t slot = le_get16(r + 15);
    if (r[0] != kSearchSignature || le_get16(r + 19) != checksum(r) ||
        slot >= state().directories.size()) {
        set_carry(regs, true);
        regs.ax = kErrNoMoreFiles;
        return;
    }
    Template pattern;
    std::memcpy(pattern.data(), r + 1, pattern.size());
    const uint8_t mask = r[12];
    const uint16_t index = le_get16(r + 13);
    const Listing& l = state().listing;
    if (!(l.valid && l.slot == slot && l.pattern == pattern && l.mask == mask) &&
        !make_listing(slot, pattern, mask)) {
        set_carry(regs, true);
        regs.ax = kErrNoMoreFiles;
        return;
    }
    hand_out(regs, index);
}
