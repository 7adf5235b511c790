// vuqboard's reads of the board's files, all through the record manager's C++ interface,
// whatever the files' format: Stat and the comparison of two files' shapes, a walk over
// every record, the leftover check of an old VUQMHS.DAT.
//
// The Stat buffer is the record manager's file-and-key specification (recmgr/keys.h has its
// layout); its record count is the 32-bit number at offset 6 of the file specification.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "operator/btrutil.h"
#include "operator/vuqboard.h"
#include "platform/bytes.h"
#include "recmgr/engine.h"
#include "tool/records.h"

namespace {

constexpr uint16_t kStatBuffer = 33455;  // 24 segments and an ACS fit many times over
// The largest length a uint16_t can carry. Each read passes it in as the room available and gets
// the record's own length back in the same variable.
constexpr uint16_t kRecordBuffer = 65535;
constexpr unsigned kStatRecords = 6;

// Written only by refused() and vqb_files_status_clear. A later success leaves it standing, and so
// does a failure whose message is built without refused(), such as an unreadable file description.
int16_t g_last_status = 0;  // the status behind the last failure reported (vqb_files_status)

std::string status_words(int16_t status) {
    // A status without a text gives just "(status 3)", with no leading blank.
    const char* text = btrutil_status_text(status);
    return (*text ? std::string(text) + " " : std::string()) + "(status " + std::to_string(status) +
           ")";
}

// The name a sequential file of `path`'s records would get: PEVMHS.DAT -> PEVMHS.SEQ.
std::string sequential_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts only after the last slash, so one in a folder's name is left alone: "./BOARD"
    // has its dot before the slash and becomes "./BOARD.SEQ".
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? path.substr(0, dot)
                                 : path;
    return stem + ".SEQ";
}

// A failure with its status, remembered for vqb_files_status, and the record manager's
// detail of it (what, and where it was found) when it has one.
std::string refused(const std::string& path, const std::string& what, int16_t status) {
    g_last_status = status;
    return vqb_refusal(path, what, status, recmgr_failure_text());
}

// An open file, closed on every way out.
struct OpenFile {
    // The record manager's handle for this open, passed to every later call. Don't copy an open
    // OpenFile: both destructors would close the same block.
    uint8_t pb[kPositionBlockSize] = {};
    bool open = false;
    int16_t open_file(const std::string& path, int8_t mode) {
        const int16_t st = recmgr_open(pb, path.c_str(), mode);
        // Set only on success, so a refused open is never followed by a close.
        open = st == kStatusOk;
        return st;
    }
    int16_t close() {
        if (!open) return kStatusOk;
        // Cleared before the close itself, so a close that fails is not tried a second time by the
        // destructor.
        open = false;
        return recmgr_close(pb);
    }
    // The status of this close is lost. A caller that needs it calls close() itself first; the
    // destructor then does nothing.
    ~OpenFile() { close(); }
};

bool open_or_say(OpenFile& f, const std::string& path, int8_t mode, std::string& error) {
    const int16_t st = f.open_file(path, mode);
    if (st == kStatusOk) return true;
    error = refused(path, "cannot be opened", st);
    return false;
}

// Fills both the specification and the record count from one Stat. The file must already be open.
bool read_spec(OpenFile& f, const std::string& path, VqbShape& shape, std::string& error) {
    std::vector<uint8_t> stat(kStatBuffer, 0);
    uint16_t length = kStatBuffer;
    if (const int16_t st = recmgr_stat(f.pb, stat.data(), length)) {
        error = refused(path, "Stat refused", st);
        return false;
    }
    // The length is checked first, so that a reply too short for a file specification is neither
    // parsed nor searched for its record count. No status lies behind this failure, hence no call
    // to refused().
    if (length < kFileSpecSize || keys_parse_create(stat.data(), length, shape.spec) != 0) {
        error = path + ": the record manager's description of the file cannot be read";
        return false;
    }
    shape.records = le_get32(stat.data() + kStatRecords);
    return true;
}

// One segment as an operator reads it in btrutil's description terms.
std::string describe(const KeySpec& key, const KeySegment& s) {
    // Duplicates, modifiable and the null value belong to the key, so each segment of a key
    // repeats them: "position 1, length 30, type 0, duplicates".
    std::string d = "position " + std::to_string(s.position) + ", length " +
                    std::to_string(s.length) + ", type " + std::to_string(s.type);
    if (key.duplicates) d += ", duplicates";
    if (key.modifiable) d += ", modifiable";
    if (s.descending) d += ", descending";
    if (s.nocase) d += ", case-insensitive";
    if (s.alternate) d += ", alternate collation";
    if (key.null_all || key.null_any) d += ", null value " + std::to_string(s.null_value);
    return d;
}

// Takes the keys along with the segments because some of the compared flags are the key's. Null
// values count only when the key has a null flag; otherwise a differing null value is no
// difference.
bool same_segment(const KeySpec& ka, const KeySegment& a, const KeySpec& kb, const KeySegment& b) {
    return a.position == b.position && a.length == b.length && a.type == b.type &&
           a.descending == b.descending && a.nocase == b.nocase && a.alternate == b.alternate &&
           ka.duplicates == kb.duplicates && ka.modifiable == kb.modifiable &&
           ka.null_all == kb.null_all && ka.null_any == kb.null_any &&
           (!(ka.null_all || ka.null_any) || a.null_value == b.null_value);
}

// Returns the first difference found, worded about `b` with `a` as the measure, or an empty string
// when there is none.
std::string key_difference(const std::string& a_name, const FileSpec& a, const std::string& b_name,
                           const FileSpec& b) {
    // The counts of keys, and below of segments, are compared before their contents, so that one
    // index is valid in both lists.
    if (a.keys.size() != b.keys.size())
        return b_name + ": " + std::to_string(b.keys.size()) + " keys differ from " + a_name +
               "'s " + std::to_string(a.keys.size());
    for (size_t k = 0; k < a.keys.size(); ++k) {
        const KeySpec& ka = a.keys[k];
        const KeySpec& kb = b.keys[k];
        // Keys are numbered from 0 and segments from 1 in the messages: the first segment of the
        // second key is "key 1 segment 1".
        const std::string key = "key " + std::to_string(k);
        if (ka.segments.size() != kb.segments.size())
            return b_name + ": " + key + " has " + std::to_string(kb.segments.size()) +
                   " segments, " + a_name + "'s has " + std::to_string(ka.segments.size());
        for (size_t s = 0; s < ka.segments.size(); ++s)
            if (!same_segment(ka, ka.segments[s], kb, kb.segments[s]))
                return b_name + ": " + key + " segment " + std::to_string(s + 1) + " (" +
                       describe(kb, kb.segments[s]) + ") differs from " + a_name + "'s (" +
                       describe(ka, ka.segments[s]) + ")";
    }
    if (a.has_acs != b.has_acs || (a.has_acs && a.acs != b.acs))
        return b_name + ": its alternate collating sequence differs from " + a_name + "'s";
    return "";
}

// Steps along key 0 from the record in `found` (the first of `target_key`, just read) until
// one equals `record` byte for byte; false when the records of that key run out first.
bool find_equal_record(OpenFile& f, const FileSpec& spec, const std::string& target_key,
                       const uint8_t* record, uint16_t length, std::vector<uint8_t>& found,
                       uint16_t found_length) {
    uint8_t key[256] = {};
    std::vector<uint8_t> raw(spec.keys[0].length);
    for (;;) {
        // Lengths first: memcmp may then read `length` bytes of both, and a record that merely
        // begins like the other is not taken as equal.
        if (found_length == length && std::memcmp(found.data(), record, length) == 0) return true;
        // The last read left the previous record's length here; without the reset a longer next
        // record would not fit.
        found_length = kRecordBuffer;
        if (recmgr_get(f.pb, kOpGetNext, found.data(), found_length, key, sizeof key, 0) !=
            kStatusOk)
            return false;
        keys_extract(spec.keys[0], found.data(), found_length, raw.data());
        // Records of one key stand together along key 0, so the first with another key ends the
        // search. Both sides are compared in the form keys_encode gives, as the caller made
        // target_key with it too.
        if (keys_encode(spec, 0, raw.data()) != target_key) return false;
    }
}

}  // namespace

std::string vqb_refusal(const std::string& path, const std::string& what, int16_t status,
                        const std::string& detail) {
    // Reads "path: what: text (status N): detail", the detail left out when empty. The cases below
    // add what the operator can do about it.
    const std::string refusal =
        path + ": " + what + ": " + status_words(status) + (detail.empty() ? "" : ": " + detail);
    switch (status) {
        case kStatusFileInUse:
            return refusal + "; the board is in use: stop the board's software or try again later";
        case kStatusAccessDenied: {
            struct stat st {};
            // Tells the system's refusal from the record manager's own: when the file is readable
            // to this user, the advice after this block applies instead. errno is tested before
            // stat, which may change it.
            if (::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM) &&
                ::stat(path.c_str(), &st) == 0)
                return path + ": permission denied (" + vqb_owner_text(st) +
                       "); run vuqboard as its owner or as root";
            return refusal + "; the record manager refuses files on a network file system: keep "
                             "the board on a local disk";
        }
        case kStatusIoError:
            return refusal + "; " + vqb_damage_advice(path);
        default: return refusal;
    }
}

// For PEVMHS.DAT the advice names "btrutil recover PEVMHS.DAT PEVMHS.SEQ".
std::string vqb_damage_advice(const std::string& path) {
    return path + " may be damaged: btrutil check " + path + " lists what is wrong, btrutil recover " +
           path + " " + sequential_name(path) + " saves its readable records";
}

int16_t vqb_files_status() {
    return g_last_status;
}

// Call this before the work whose status is wanted; otherwise vqb_files_status may still give an
// earlier failure's.
void vqb_files_status_clear() {
    g_last_status = 0;
}

bool vqb_shape(const std::string& path, VqbShape& shape, std::string& error) {
    OpenFile f;
    return open_or_say(f, path, kModeReadOnly, error) && read_spec(f, path, shape, error);
}

// Compares record length, keys and collating sequence; the record counts in the shapes play no
// part. An empty result means no difference.
std::string vqb_shape_difference(const std::string& a_name, const VqbShape& a,
                                 const std::string& b_name, const VqbShape& b) {
    if (a.spec.record_length != b.spec.record_length)
        return b_name + ": record length " + std::to_string(b.spec.record_length) +
               " differs from " + a_name + "'s " + std::to_string(a.spec.record_length);
    return key_difference(a_name, a.spec, b_name, b.spec);
}

bool vqb_each_record(const std::string& path,
                     const std::function<bool(const uint8_t*, uint16_t)>& each,
                     std::string& error) {
    OpenFile f;
    if (!open_or_say(f, path, kModeReadOnly, error)) return false;
    std::vector<uint8_t> record(kRecordBuffer);
    // Steps from record to record without a key number, unlike the walk by key below. An empty
    // file ends at the first step: true, with `each` never called.
    for (uint16_t op = kOpStepFirst;; op = kOpStepNext) {
        uint16_t length = kRecordBuffer;
        const int16_t st = recmgr_step(f.pb, op, record.data(), length);
        if (st == kStatusEndOfFile) return true;
        if (st != kStatusOk) {
            error = refused(path, "a record cannot be read", st);
            return false;
        }
        // `each` stops the walk by returning false, and that is still a success. A caller that
        // must tell a stop from the end keeps its own flag, as vqb_is_subset does.
        if (!each(record.data(), length)) return true;
    }
}

bool vqb_each_record_by_key(const std::string& path, int8_t key,
                            const std::function<bool(const uint8_t*, uint16_t)>& each,
                            std::string& error) {
    OpenFile f;
    if (!open_or_say(f, path, kModeReadOnly, error)) return false;
    std::vector<uint8_t> record(kRecordBuffer);
    uint8_t value[256] = {};
    // Visits the records in the order of `key`, with the same rules for the end, for failures and
    // for `each` as vqb_each_record.
    for (uint16_t op = kOpGetFirst;; op = kOpGetNext) {
        uint16_t length = kRecordBuffer;
        const int16_t st = recmgr_get(f.pb, op, record.data(), length, value, sizeof value, key);
        if (st == kStatusEndOfFile) return true;
        if (st != kStatusOk) {
            error = refused(path, "a record cannot be read", st);
            return false;
        }
        if (!each(record.data(), length)) return true;
    }
}

// False has two meanings: with `error` set a file could not be used, with `why` set an entry is
// missing from `history`. `entries` counts the records of `clean` looked at, including the missing
// one that stopped the walk.
bool vqb_is_subset(const std::string& clean, const std::string& history, uint32_t& entries,
                   std::string& why, std::string& error) {
    entries = 0;
    VqbShape shape;
    OpenFile h;
    if (!open_or_say(h, history, kModeReadOnly, error) || !read_spec(h, history, shape, error))
        return false;
    const FileSpec& spec = shape.spec;
    // Everything below works through key 0, so a file without keys is turned away here.
    if (spec.keys.empty()) {
        error = history + ": has no keys";
        return false;
    }
    std::vector<uint8_t> raw(spec.keys[0].length), found(kRecordBuffer);
    bool subset = true;
    const bool read = vqb_each_record(
        clean,
        [&](const uint8_t* record, uint16_t length) {
            ++entries;
            // The history's key 0 is applied to the clean file's record, so both files must hold
            // that key in the same place.
            keys_extract(spec.keys[0], record, length, raw.data());
            uint8_t key[256] = {};
            std::memcpy(key, raw.data(), raw.size());
            uint16_t found_length = kRecordBuffer;
            // An entry whose key is null counts as missing without a lookup. Otherwise Get Equal
            // finds the first record of the key and find_equal_record goes on from that position:
            // if the third of three is the equal one, two Get Nexts reach it. Each entry is looked
            // up afresh, so two equal entries may match one record of the history.
            const bool hit = !keys_is_null(spec.keys[0], raw.data()) &&
                             recmgr_get(h.pb, kOpGetEqual, found.data(), found_length, key,
                                        sizeof key, 0) == 0 &&
                             find_equal_record(h, spec, keys_encode(spec, 0, raw.data()), record,
                                               length, found, found_length);
            if (!hit) {
                const char* text = reinterpret_cast<const char*>(record) + kHeaderText;
                // The quoted text ends at its first zero byte or at the record's end; a record no
                // longer than kHeaderText is quoted as "".
                why = "it holds an entry that " + history + " lacks (\"" +
                      std::string(text,
                                  strnlen(text, length > kHeaderText ? length - kHeaderText : 0)) +
                      "\")";
                subset = false;
            }
            return subset;
        },
        error);
    return read && subset;
}

// "First" is by key 0, not by place in the file. A file without records is a success with nothing
// to delete.
bool vqb_drop_first(const std::string& path, std::string& error) {
    OpenFile f;
    if (!open_or_say(f, path, kModeNormal, error)) return false;
    std::vector<uint8_t> record(kRecordBuffer);
    uint8_t key[256] = {};
    uint16_t length = kRecordBuffer;
    if (const int16_t st = recmgr_get(f.pb, kOpGetFirst, record.data(), length, key, sizeof key, 0);
        st != kStatusOk && st != kStatusEndOfFile) {
        error = path + ": " + status_words(st);
        return false;
    } else if (st == kStatusEndOfFile) {
        return true;
    }
    // Deletes the record the Get First above made current, so no other call on `f` may come
    // between them.
    if (const int16_t st = recmgr_delete(f.pb, 0)) {
        error = path + ": Delete refused: " + status_words(st);
        return false;
    }
    return f.close() == kStatusOk;
}
