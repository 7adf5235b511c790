// btrutil check: a data file's inconsistencies, found through read-only access alone.
#include "recmgr/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "recmgr/changelog.h"
#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"
#include "recmgr/base/regular.h"
#include "recmgr/shadow.h"
#include "recmgr/sidefiles.h"
#include "recmgr/sql.h"
#include "recmgr/store.h"

namespace {

using Report = std::function<void(const std::string&)>;

// State that the steps of one check share. Each fault found goes through problem(), which counts
// it and reports it in the same call, so the number returned equals the lines reported. The
// database must be open before any step runs, and read_meta must have filled `spec` and
// `has_table` before the record, entry and count checks use them. `report` is held by reference,
// so the caller's callback must outlive the struct.
struct OwnCheck {
    explicit OwnCheck(const Report& r) : report(r) {}
    const Report& report;
    int problems = 0;
    SqlDatabase db;
    FileSpec spec{};
    // The later checks skip a key whose flag is false, so a missing table gives one line and not
    // one more for each record.
    std::vector<bool> has_table;  // per key: its index table is there
    void problem(const std::string& what) {
        ++problems;
        report(what);
    }
};

// The attribute lets the compiler check the arguments against the format. The result is cut at 255
// bytes, so text of unbounded length, such as a file name, is joined on outside this function.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// The first bytes of the file: "SQLite format 3" with our application id and format.
// "" when they are ours, else what the file is.
std::string own_header(const std::string& path) {
    // `refusal` is looked at before errno: when regular_open gives a reason of its own, that
    // reason is the message, and strerror serves only the failures without one.
    std::string refusal;
    const int fd = regular_open(path, O_RDONLY, &refusal);
    FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!f && fd >= 0) ::close(fd);
    if (!refusal.empty()) return native_base_name(path) + ": " + refusal;
    if (!f) return native_base_name(path) + ": " + std::strerror(errno);
    uint8_t h[100] = {};
    const size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    // The 16 bytes compared are the 15 characters of the text plus its terminating zero, which is
    // part of SQLite's header. A file shorter than the 100-byte header, an empty one included, is
    // refused here before any field is trusted to be there.
    if (n < sizeof h || std::memcmp(h, "SQLite format 3", 16) != 0 ||
        be_get32(h + 68) != kStoreMagic)
        return native_base_name(path) + ": not a data file of the record manager";
    // user_version: the file's identity over its format (store.h).
    if ((be_get32(h + 60) & 0xFF) != static_cast<uint32_t>(kStoreFormat))
        return native_base_name(path) + text(": a file of the record manager's format %u, not %d",
                                             be_get32(h + 60) & 0xFF, kStoreFormat);
    return "";
}

// Changes that live beside the file until it is closed: a running program's, or those of a
// killed one that the next open applies. The file alone is not the whole file then.
std::string pending_text(const std::string& side) {
    return native_base_name(side) +
           " holds changes not yet in the file (a program has it open, or a run was killed): "
           "check it when no program has it open, after opening it once (btrutil stat)";
}

std::string pending_changes(const std::string& path) {
    // The change log counts by merely existing, since a clean close removes it; SQLite's own side
    // files count only when they have content. The first one found is named and the others are not
    // looked at, so the caller reports a single line.
    if (::access(changelog_path(path).c_str(), F_OK) == 0) return pending_text(changelog_path(path));
    for (const std::string& side : {path + "-wal", path + "-journal"})
        if (sidefile_has_content(side)) return pending_text(side);
    return "";
}

// Compiles `sql` into `st`. A failure is already reported when this returns false, so callers just
// stop their own step.
bool prepare(OwnCheck& c, SqlStatement& st, const char* sql) {
    if (st.prepare(c.db.get(), sql) == SQLITE_OK) return true;
    c.problem(std::string("SQLite: ") + sqlite3_errmsg(c.db.get()));
    return false;
}

// Passes on what SQLite finds in its own structures, at most 100 errors. A sound database answers
// with the single row "ok", which is dropped below.
void integrity(OwnCheck& c) {
    SqlStatement st;
    if (!prepare(c, st, "PRAGMA integrity_check(100)")) return;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        // A row may hold several lines, under a heading that names the database.
        const std::string_view row = st.column_blob(0);
        for (size_t at = 0; at < row.size();) {
            // find gives npos when no newline is left, and min turns that into the end of the row,
            // so a last line without a newline is still taken. `at` then becomes size + 1 and the
            // loop ends.
            const size_t end = std::min(row.find('\n', at), row.size());
            const std::string_view line = row.substr(at, end - at);
            if (!line.empty() && line != "ok" && line.substr(0, 3) != "***")
                c.problem("SQLite: " + std::string(line));
            at = end + 1;
        }
    }
    // The loop stops at anything that is not a row; only SQLITE_DONE means the scan reached its
    // end, so any other code is reported as a problem too.
    if (rc != SQLITE_DONE) c.problem(std::string("SQLite: ") + sqlite3_errmsg(c.db.get()));
}

// The Create buffer in meta, and the index tables it calls for. False when nothing further
// can be checked.
bool read_meta(OwnCheck& c) {
    SqlStatement st;
    if (!prepare(c, st, "SELECT spec FROM meta WHERE id = 1")) return false;
    const int rc = st.step();
    // No row and a failed step are told apart: SQLITE_DONE means the table was read and holds no
    // row 1, anything else is SQLite's error.
    if (rc != SQLITE_ROW) {
        c.problem(rc == SQLITE_DONE ? "meta: the row that describes the file is missing"
                                    : std::string("SQLite: ") + sqlite3_errmsg(c.db.get()));
        return false;
    }
    const std::string_view spec = st.column_blob(0);
    const int rule = keys_parse_create(reinterpret_cast<const uint8_t*>(spec.data()), spec.size(),
                                       c.spec);
    if (rule != 0) {
        c.problem(text("meta: the file's Create buffer is refused with status %d", rule));
        return false;
    }
    // Preparing is enough for the probe: SQLite resolves the table and the four columns while
    // compiling, so the statement is never stepped. One flag is pushed per key, in key order,
    // which keeps has_table[k] in line with spec.keys[k].
    for (size_t k = 0; k < c.spec.keys.size(); ++k) {
        SqlStatement probe;
        const std::string sql = text("SELECT ek, dup, pos, raw FROM k%zu LIMIT 0", k);
        const bool there = probe.prepare(c.db.get(), sql.c_str()) == SQLITE_OK;
        c.has_table.push_back(there);
        if (!there) c.problem(text("key %zu: its index table k%zu is missing", k, k));
    }
    return true;
}

// The record's key `k`, encoded; false when the key is null (no entry belongs in the index).
bool key_of(const OwnCheck& c, size_t k, std::string_view data, std::string& encoded,
            std::string& raw_key) {
    // The null test works on the raw bytes and comes before the encoding, so both outputs keep
    // their old contents when this returns false. Both callers first make sure that the record has
    // at least record_length bytes.
    const KeySpec& key = c.spec.keys[k];
    uint8_t raw[kMaxKeyLength];
    keys_extract(key, reinterpret_cast<const uint8_t*>(data.data()), data.size(), raw);
    if (keys_is_null(key, raw)) return false;
    encoded.resize(key.encoded_length);
    keys_encode(key, c.spec.has_acs ? c.spec.acs.data() : nullptr, raw,
                reinterpret_cast<uint8_t*>(encoded.data()));
    raw_key.assign(reinterpret_cast<const char*>(raw), key.length);
    return true;
}

// One record: its length, its sequence numbers, and its entry in every key's index.
void check_record(OwnCheck& c, int64_t pos, std::string_view data, std::string_view seqs,
                  std::vector<SqlStatement>& find) {
    const size_t nkeys = c.spec.keys.size();
    const std::string where = text("record at position %lld", static_cast<long long>(pos));
    // Positions run from 1 to 4294967295. One outside that range is reported, but the record's
    // other checks still run.
    if (pos < 1 || pos > 0xFFFFFFFFll) c.problem(where + ": not a record position");
    // For variable-length records record_length is a minimum, for fixed ones the exact size: with
    // a length of 16, a record of 2 bytes fails either way. The return matters, because the keys
    // below are taken from the record's bytes.
    if (c.spec.variable ? data.size() < c.spec.record_length
                        : data.size() != c.spec.record_length) {
        c.problem(where + text(": %zu bytes, the record length is %u%s", data.size(),
                               c.spec.record_length, c.spec.variable ? " at least" : ""));
        return;
    }
    // One 8-byte number per key, so two keys need 16 bytes. Without this check the read at 8 * k
    // below could run past the blob.
    if (seqs.size() != 8 * nkeys) {
        c.problem(where + text(": %zu bytes of duplicate numbers, %zu expected", seqs.size(),
                               8 * nkeys));
        return;
    }
    std::string encoded, raw;
    for (size_t k = 0; k < nkeys; ++k) {
        // A null key is left out of its index, so finding no entry for it is right and is not
        // looked up.
        if (!c.has_table[k] || !key_of(c, k, data, encoded, raw)) continue;
        SqlStatement& st = find[k];
        st.bind_blob(1, encoded);
        st.bind(2, le_get64_signed(reinterpret_cast<const uint8_t*>(seqs.data()) + 8 * k));
        // The tests form one chain, so a key gives at most one line per record: no entry under
        // this key and number, then an entry naming another position, then differing raw bytes.
        if (st.step() != SQLITE_ROW)
            c.problem(where + text(": missing from key %zu's index", k));
        else if (st.column_int(0) != pos)
            c.problem(where + text(": key %zu's entry for it names position %lld", k,
                                   static_cast<long long>(st.column_int(0))));
        else if (st.column_blob(1) != raw)
            c.problem(where + text(": key %zu's entry holds other key bytes than the record", k));
        // SQLite refuses new bindings on a statement that has been stepped and not reset, and this
        // one serves the next record as well.
        st.reset();
    }
}

void check_records(OwnCheck& c) {
    // One lookup per key, prepared once and reused for every record. The slots of keys without a
    // table stay unprepared; check_record tests the same flag before it uses them.
    std::vector<SqlStatement> find(c.spec.keys.size());
    for (size_t k = 0; k < find.size(); ++k) {
        if (!c.has_table[k]) continue;
        const std::string sql = text("SELECT pos, raw FROM k%zu WHERE ek = ?1 AND dup = ?2", k);
        if (!prepare(c, find[k], sql.c_str())) return;
    }
    SqlStatement rec;
    if (!prepare(c, rec, "SELECT pos, data, seqs FROM rec ORDER BY pos")) return;
    int rc;
    while ((rc = rec.step()) == SQLITE_ROW)
        check_record(c, rec.column_int(0), rec.column_blob(1), rec.column_blob(2), find);
    if (rc != SQLITE_DONE) c.problem(std::string("SQLite: ") + sqlite3_errmsg(c.db.get()));
}

// Every entry of key `k`'s index against the record it names.
void check_entries(OwnCheck& c, size_t k) {
    // The opposite direction to check_records, which finds entries that are missing; this finds
    // entries that should not be there. Suppose records 1 and 3 both have key "AA" and the entry
    // of record 1 is made to name position 3: the key matches record 3, but the duplicate number
    // is that of record 1, so the last comparison reports it.
    SqlStatement entries, rec;
    const std::string sql = text("SELECT ek, dup, pos FROM k%zu ORDER BY ek, dup", k);
    if (!prepare(c, entries, sql.c_str()) ||
        !prepare(c, rec, "SELECT data, seqs FROM rec WHERE pos = ?1"))
        return;
    std::string encoded, raw;
    int rc;
    while ((rc = entries.step()) == SQLITE_ROW) {
        const int64_t pos = entries.column_int(2);
        const std::string where = text("key %zu: the entry for position %lld", k,
                                       static_cast<long long>(pos));
        rec.bind(1, pos);
        if (rec.step() != SQLITE_ROW) {
            c.problem(where + ", which holds no record");
        } else {
            const std::string_view data = rec.column_blob(0), seqs = rec.column_blob(1);
            // A record too short, or with the wrong amount of duplicate numbers, has already been
            // reported by check_record. Its entries are not compared, which also keeps the reads
            // below within the blobs.
            const bool sized = seqs.size() == 8 * c.spec.keys.size() &&
                               data.size() >= c.spec.record_length;
            // The order of the branches matters: this call to key_of fills `encoded`, which the
            // next branch compares with the entry's key.
            if (sized && !key_of(c, k, data, encoded, raw))
                c.problem(where + ": the record's key is null, so it belongs in no entry");
            else if (sized && entries.column_blob(0) != encoded)
                c.problem(where + ": the record holds another key");
            else if (sized &&
                     entries.column_int(1) !=
                         le_get64_signed(reinterpret_cast<const uint8_t*>(seqs.data()) + 8 * k))
                c.problem(where + ": the record carries another duplicate number");
        }
        rec.reset();
    }
    if (rc != SQLITE_DONE) c.problem(std::string("SQLite: ") + sqlite3_errmsg(c.db.get()));
}

// Gives -1 when there is no count to be had; check_counts then makes no comparison.
int64_t count_of(OwnCheck& c, const std::string& sql) {
    SqlStatement st;
    if (!prepare(c, st, sql.c_str())) return -1;
    return st.step() == SQLITE_ROW ? st.column_int(0) : -1;
}

// Stat counts the records through the first key that is never null (store_counts): that
// index must hold one entry per record.
void check_counts(OwnCheck& c) {
    const int64_t records = count_of(c, "SELECT count(*) FROM rec");
    for (size_t k = 0; k < c.spec.keys.size(); ++k) {
        const KeySpec& key = c.spec.keys[k];
        // A key that can be null may rightly have fewer entries than there are records: five
        // records of which one has a blank key give four entries. Only the first key that is never
        // null is compared, and the function returns after it.
        if (key.null_all || key.null_any) continue;
        // The missing table was reported by read_meta, and a later key is not taken in its place.
        if (!c.has_table[k]) return;
        const int64_t stat = count_of(c, text("SELECT count(*) FROM k%zu", k));
        if (records >= 0 && stat >= 0 && stat != records)
            c.problem(text("Stat gives %lld records (key %zu's index), the file holds %lld",
                           static_cast<long long>(stat), k, static_cast<long long>(records)));
        return;
    }
}

}  // namespace

// The header and the side files are tested before SQLite opens the file, and either refusal ends
// the check with one line. The comma expressions call `report` and then return 1.
int recmgr_check_own(const std::string& path, const Report& report) {
    const std::string refused = own_header(path);
    if (!refused.empty()) return report(refused), 1;
    const std::string pending = pending_changes(path);
    if (!pending.empty()) return report(pending), 1;
    OwnCheck c(report);
    // BEGIN puts all the queries that follow into one read transaction, so records, entries and
    // counts are compared in the same state of the file even if another program writes meanwhile.
    if (c.db.open(path.c_str(), SQLITE_OPEN_READONLY) != SQLITE_OK ||
        c.db.exec("BEGIN") != SQLITE_OK) {
        c.problem(native_base_name(path) + ": cannot be read: " + sqlite3_errmsg(c.db.get()));
        return c.problems;
    }
    // Damage found here does not stop the later steps, so one fault may show up in several lines.
    // Only a failing read_meta does, since without the spec there are no keys to check against.
    integrity(c);
    if (read_meta(c)) {
        check_records(c);
        for (size_t k = 0; k < c.spec.keys.size(); ++k)
            if (c.has_table[k]) check_entries(c, k);
        check_counts(c);
    }
    // Ends the read transaction; the connection is read-only, so there is nothing to write.
    c.db.exec("COMMIT");
    return c.problems;
}

// Looks at the file's type first, then at its first four bytes, to choose between the native check
// and our own.
int recmgr_check(const std::string& path, const Report& report) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return report(native_base_name(path) + ": " + std::strerror(errno)), 1;
    std::string refusal = regular_refusal(st.st_mode);
    if (!refusal.empty()) return report(native_base_name(path) + ": " + refusal), 1;
    uint8_t head[4] = {};
    const int fd = regular_open(path, O_RDONLY, &refusal);
    if (!refusal.empty()) return report(native_base_name(path) + ": " + refusal), 1;
    // A failed open or read counts as zero bytes. If native_sniff sees no native file in them,
    // recmgr_check_own opens the path again and reports the error itself.
    const ssize_t got = fd < 0 ? 0 : ::pread(fd, head, sizeof head, 0);
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    if (fd >= 0) ::close(fd);
    if (native_sniff(head, n) != NativeKind::kNone) {
        // A changed native file's shadow holds what is not yet written back (shadow.h).
        if (::access(shadow_path(path).c_str(), F_OK) == 0)
            return report(pending_text(shadow_path(path))), 1;
        return native_check(path, report);
    }
    return recmgr_check_own(path, report);
}
