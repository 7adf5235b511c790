// Native data files through a shadow store: the native file, the scratch import, the
// durable copy and its binding.
//
// The durable shadow carries, besides our schema, one row binding it to its native file:
//   native(id = 1, size, mtime, ctime, ino, sum)
//     size   bytes of the native file when the shadow was bound
//     mtime  its modification time, nanoseconds
//     ctime  its status-change time, nanoseconds (no copy or touch can set it back)
//     ino    its inode
//     sum    a 64-bit checksum of every byte
// A shadow is written back only to the file it is bound to.
#include "recmgr/shadow.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/recmgr_contract.h"
#include "recmgr/base/durable.h"
#include "recmgr/base/failure.h"
#include "recmgr/invariant.h"
#include "recmgr/native/native.h"
#include "recmgr/base/regular.h"

namespace {

// Page 0: the owner name's hash and its access code (bit 0: reading needs no name).
constexpr size_t kOwnerHash = 0x2E, kOwnerMode = 0x37;
constexpr uint8_t kOwnerReadWithout = 0x01;

// A 64-bit checksum of a whole file, 8 bytes at a time (the tail padded with zeros).
int checksum(const std::string& path, int64_t& sum) {
    const int fd = regular_open(path, O_RDONLY);
    if (fd < 0)
        return recmgr_fail(kStatusIoError, "shadow_identity",
                           "the native file cannot be opened to take its checksum: " +
                               std::string(std::strerror(errno)));
    std::vector<uint8_t> buf(1 << 20);
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return recmgr_fail(kStatusIoError, "shadow_identity",
                               "the native file cannot be read for its checksum: " +
                                   std::string(std::strerror(e)));
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; i += 8) {
            uint64_t w = 0;
            for (ssize_t j = 0; j < 8 && i + j < n; ++j)
                w |= static_cast<uint64_t>(buf[i + j]) << (8 * j);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 29;
        }
    }
    ::close(fd);
    sum = static_cast<int64_t>(h);
    return kStatusOk;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The shadow's database and every side file that SQLite, our change log or the making of a
// durable shadow (the copy "-creating") may leave beside it.
constexpr const char* kShadowFiles[] = {
    "",          "-changes",          "-wal",          "-shm",         "-journal",
    "-creating", "-creating-journal", "-creating-wal", "-creating-shm"};

// True when equal encodings of this key mean equal bytes: then an index entry's bytes are
// its records' own keys. Otherwise (letter case folded, a collating sequence, bytes after a
// zstring's end or an lstring's length, numbers with several spellings) the entry holds
// the bytes of one record of the chain only, and each record's key comes from the record.
bool exact_bytes(const KeySpec& key) {
    for (const KeySegment& g : key.segments) {
        if (g.nocase || g.alternate) return false;
        switch (g.type) {
            case kTypeString:
            case kTypeLogical:
            case kTypeInteger:
            case kTypeAutoincrement:
            case kTypeUnsignedBinary:
            case kTypeDate:
            case kTypeTime: break;
            default: return false;
        }
    }
    return true;
}

// The entries of key k in the order of the file's B-tree, checked against the key's
// collation as they come: an order the encoding does not keep is damage.
// With `import` false the entries are only walked and checked (a file read straight from
// its pages): nothing is written.
int import_key(NativeShadow& sh, StoreDb& d, size_t k, bool import) {
    const FileSpec& spec = sh.native->h.spec;
    const KeySpec& key = spec.keys[k];
    const bool exact = exact_bytes(key);
    SqlStatement& ins = d.keys[k].insert;
    const uint8_t* acs = spec.has_acs ? spec.acs.data() : nullptr;
    std::string previous(key.encoded_length, '\0'), ek(key.encoded_length, '\0');
    bool first = true;
    int64_t counter = 0;
    int rc = SQLITE_OK;
    std::string why;
    const int status = (import ? native_walk_key : native_walk_entries)(
        *sh.native, k,
        [&](const uint8_t* raw, uint32_t address) {
            keys_encode(key, acs, raw, reinterpret_cast<uint8_t*>(ek.data()));
            if (!first && (ek < previous || (!key.duplicates && ek == previous))) {
                rc = SQLITE_CORRUPT;
                return false;
            }
            // A duplicate's tie-breaker is its place in its value's chain, from 1: what a
            // read straight from the pages gives it too.
            counter = first || ek != previous ? 1 : counter + 1;
            first = false;
            previous.swap(ek);
            if (!import) return true;
            ins.bind_blob(1, previous);  // this entry's encoding, kept as the next one's previous
            ins.bind(2, key.duplicates ? counter : 0);
            ins.bind(3, address);
            ins.bind_blob(4, raw, exact ? key.length : 0);  // empty: the record's own key
            rc = sql_run(ins);
            return rc == SQLITE_OK;
        },
        why);
    if (status != kStatusOk) return recmgr_fail(status, "shadow_need_key", why);
    if (rc == SQLITE_CORRUPT)
        return recmgr_fail(
            kStatusIoError, "shadow_need_key",
            "key " + std::to_string(k) + "'s index is out of order in the native file's tree");
    return rc == SQLITE_OK ? kStatusOk
                           : recmgr_fail(store_status(rc), "shadow_need_key",
                                         "the scratch copy of key " + std::to_string(k) +
                                             " cannot be written: " + sqlite3_errstr(rc));
}

// The page cache (and so the sort's memory, which SQLite sizes from it) of the scratch
// while its record rows are imported.
constexpr int kImportCacheKb = 2048;
// One key's entries in the order of their records, for import_records: SQLite sorts them
// in pieces of the page cache's size, spilled to a temporary file, so no table of the
// file's size is held in memory.
struct EntriesByRecord {
    SqlStatement st;
    int rc = SQLITE_DONE;  // SQLITE_ROW while `st` holds the next entry
    // The sequence number of record `pos`'s entry (0 when it has none, a null key); false
    // when an entry names no record (one before `pos` that no earlier record took).
    bool take(uint32_t pos, uint64_t& dup) {
        dup = 0;
        if (rc != SQLITE_ROW) return true;
        const auto at = static_cast<uint32_t>(st.column_int(0));
        if (at < pos) return false;
        if (at > pos) return true;
        dup = static_cast<uint64_t>(st.column_int(1));
        rc = st.step();
        return true;
    }
};

// One row per record, with the sequence numbers its duplicate keys' entries got: the
// records in slot order beside each duplicate key's entries in the same order.
int scratch_failed(int rc) {
    return recmgr_fail(
        store_status(rc), "shadow_need_records",
        std::string("the scratch copy of the records cannot be made: ") + sqlite3_errstr(rc));
}

int fill_records(NativeShadow& sh, StoreDb& d, std::vector<EntriesByRecord>& keys) {
    const FileSpec& spec = sh.native->h.spec;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (!spec.keys[k].duplicates) continue;
        char sql[64];
        std::snprintf(sql, sizeof sql, "SELECT pos, dup FROM k%d ORDER BY pos",
                      static_cast<int>(k));
        if (keys[k].st.prepare(d.db.get(), sql) != SQLITE_OK)
            return recmgr_fail(kStatusIoError, "shadow_need_records",
                               "the scratch copy of key " + std::to_string(k) + " cannot be read");
        keys[k].rc = keys[k].st.step();
        if (keys[k].rc != SQLITE_ROW && keys[k].rc != SQLITE_DONE)
            return scratch_failed(keys[k].rc);
    }
    std::vector<uint8_t> seqs(8 * keys.size(), 0);
    int status = kStatusOk;
    native_slots(*sh.native, [&](uint32_t a) {
        for (size_t k = 0; k < keys.size(); ++k) {
            uint64_t v = 0;
            if (!keys[k].take(a, v)) {
                status = recmgr_fail(kStatusIoError, "shadow_need_records",
                                     "an entry of key " + std::to_string(k) +
                                         " names a record the native file does not hold");
                return false;
            }
            le_put64(&seqs[8 * k], v);
        }
        d.ins_rec.bind(1, a);
        d.ins_rec.bind_blob(2, "", 0);
        d.ins_rec.bind_blob(3, seqs.data(), seqs.size());
        const int rc = sql_run(d.ins_rec);
        if (rc != SQLITE_OK) return status = scratch_failed(rc), false;
        return true;
    });
    if (status != kStatusOk) return status;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].rc == SQLITE_ROW)  // an entry past the last record
            return recmgr_fail(kStatusIoError, "shadow_need_records",
                               "an entry of key " + std::to_string(k) +
                                   " names a record past the native file's last one");
        if (keys[k].rc != SQLITE_DONE) return scratch_failed(keys[k].rc);
    }
    return kStatusOk;
}

int import_records(NativeShadow& sh, StoreDb& d) {
    char sql[48];
    std::snprintf(sql, sizeof sql, "PRAGMA cache_size=-%d", kImportCacheKb);
    const int rc = d.db.exec(sql);
    if (rc != SQLITE_OK)
        return recmgr_fail(
            kStatusIoError, "shadow_need_records",
            std::string("the scratch copy's page cache cannot be set: ") + sqlite3_errstr(rc));
    std::vector<EntriesByRecord> keys(sh.native->h.spec.keys.size());
    const int status = fill_records(sh, d, keys);
    keys.clear();
    // Back to the share the store's budget gave it.
    std::snprintf(sql, sizeof sql, "PRAGMA cache_size=-%lld",
                  static_cast<long long>(d.cache_kb ? d.cache_kb : 2000));
    d.db.exec(sql);
    return status;
}

}  // namespace

int shadow_reload(NativeShadow& sh) {
    std::string why;
    auto fresh = std::make_shared<NativeFile>();
    const int status = native_open(*fresh, sh.native_path, why);
    if (sh.native) native_close(*sh.native);
    sh.native = fresh;
    sh.native_last_pos = 0;  // its addresses are the old file's
    sh.native_last.clear();
    return status == kStatusOk ? status : recmgr_fail(status, "shadow_load", why);
}

int shadow_load(NativeShadow& sh, const std::string& path) {
    sh.native_path = path;
    return shadow_reload(sh);
}

bool shadow_traces(const std::string& native_path) {
    const std::string shadow = shadow_path(native_path);
    for (const char* suffix : kShadowFiles)
        if (exists(shadow + suffix)) return true;
    return exists(native_path + "-writing");
}

void shadow_remove_leftovers(const std::string& native_path) {
    const std::string shadow = shadow_path(native_path);
    for (const char* suffix : kShadowFiles)
        if (std::strncmp(suffix, "-creating", 9) == 0) ::unlink((shadow + suffix).c_str());
    ::unlink((native_path + "-writing").c_str());
}

int shadow_identity(const std::string& path, ShadowIdentity& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return recmgr_fail(kStatusIoError, "shadow_identity",
                           "the native file's size and times cannot be read: " +
                               std::string(std::strerror(errno)));
    id.size = st.st_size;
    id.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    id.ino = static_cast<int64_t>(st.st_ino);
    return checksum(path, id.sum);
}

int shadow_binding(StoreDb& d, ShadowIdentity& id) {
    SqlStatement st;
    if (st.prepare(d.db.get(), "SELECT size, mtime, ctime, ino, sum FROM native WHERE id = 1") !=
            SQLITE_OK ||
        st.step() != SQLITE_ROW)
        return recmgr_fail(kStatusIoError, "shadow_binding",
                           "the shadow beside the native file does not say which file it belongs "
                           "to; it is kept with the changes it may hold");
    id.size = st.column_int(0);
    id.mtime = st.column_int(1);
    id.ctime = st.column_int(2);
    id.ino = st.column_int(3);
    id.sum = st.column_int(4);
    return kStatusOk;
}

void shadow_set_durable(NativeShadow& sh, bool durable) {
    sh.shadow_durable = durable;
    if (!durable) sh.shadow_done = false;
}

void shadow_written_back(NativeShadow& sh) {
    VUQ_INVARIANT(sh.native && sh.shadow_durable, "only a durable shadow is written back");
    sh.shadow_done = true;
}

int shadow_scratch(NativeShadow& sh, StoreDb& d) {
    int rc = database_open(d, "", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (rc == SQLITE_OK) rc = d.db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    const NativeHeader& h = sh.native->h;
    if (rc == SQLITE_OK)
        rc = database_schema(d.db, h.spec, h.create_buffer.data(), h.create_buffer.size());
    if (rc != SQLITE_OK)
        return recmgr_fail(store_status(rc), "shadow_open",
                           std::string("the scratch copy of the native file cannot be made: ") +
                               sqlite3_errstr(rc));
    return kStatusOk;
}

uint32_t shadow_scratch_ready(NativeShadow& sh) {
    sh.key_ready.assign(sh.native->h.spec.keys.size(), 0);
    sh.key_checked.assign(sh.native->h.spec.keys.size(), 0);
    sh.records_ready = false;
    uint32_t last = 0;
    native_slots(*sh.native, [&](uint32_t a) {
        last = a;
        return true;
    });
    return last;
}

bool shadow_direct(const NativeShadow& sh) {
    return sh.native && !sh.native->v6 && !sh.records_ready;
}

int shadow_need_key(NativeShadow& sh, StoreDb& d, size_t k) {
    if (!sh.native || k >= sh.key_ready.size() || sh.key_ready[k]) return kStatusOk;
    if (d.broken) return database_refuse_damaged("shadow_need_key");
    if (shadow_direct(sh)) {
        // Read straight from the pages: the index pages are walked once with every check,
        // as an import would walk them, and nothing is copied.
        if (k < sh.key_checked.size() && sh.key_checked[k]) return kStatusOk;
        const int status = import_key(sh, d, k, false);
        if (status != kStatusOk) {
            database_damaged(d);
            return status;
        }
        sh.key_checked[k] = 1;
        return kStatusOk;
    }
    return shadow_import_key(sh, d, k);
}

int shadow_import_key(NativeShadow& sh, StoreDb& d, size_t k) {
    if (!sh.native || k >= sh.key_ready.size() || sh.key_ready[k]) return kStatusOk;
    if (d.broken) return database_refuse_damaged("shadow_need_key");
    const int status = import_key(sh, d, k, true);
    // A failed import leaves a part of the index behind: the file is damaged for this open.
    if (status != kStatusOk) {
        database_damaged(d);
        return status;
    }
    sh.key_ready[k] = 1;
    return kStatusOk;
}

int shadow_need_records(NativeShadow& sh, StoreDb& d) {
    if (!sh.native || sh.records_ready) return kStatusOk;
    for (size_t k = 0; k < sh.native->h.spec.keys.size(); ++k) {
        const int status = shadow_import_key(sh, d, k);
        if (status != kStatusOk) return status;
    }
    const int status = import_records(sh, d);
    if (status != kStatusOk) {
        database_damaged(d);
        return status;
    }
    sh.records_ready = true;
    return kStatusOk;
}

int shadow_dup_of(NativeShadow& sh, StoreDb& d, size_t k, const std::string& ek, uint32_t pos,
                  int64_t& dup) {
    int status = shadow_need_key(sh, d, k);
    if (status != kStatusOk) return status;
    const std::string lost = "record " + std::to_string(pos) + " has no entry of its own in key " +
                             std::to_string(k) + "'s index";
    if (shadow_direct(sh)) {
        // Its place in its value's chain.
        NativePlace at;
        std::string why;
        status = native_seek(*sh.native, k, NativeSeek::kGe, ek, at, why);
        if (status == kStatusOk && keys_encode(sh.native->h.spec, k, at.raw.data()) != ek)
            status = kStatusEndOfFile;
        if (status == kStatusOk) status = native_chain_to(*sh.native, k, 0, pos, at, why);
        if (status == kStatusEndOfFile) return recmgr_fail(kStatusIoError, "shadow_dup_of", lost);
        if (status != kStatusOk) return status;
        dup = at.ordinal;
        return kStatusOk;
    }
    char sql[80];
    std::snprintf(sql, sizeof sql, "SELECT dup FROM k%d WHERE ek = ?1 AND pos = ?2",
                  static_cast<int>(k));
    SqlStatement st;
    if (st.prepare(d.db.get(), sql) != SQLITE_OK)
        return recmgr_fail(kStatusIoError, "shadow_dup_of",
                           "the scratch copy of key " + std::to_string(k) + " cannot be read");
    st.bind_blob(1, ek);
    st.bind(2, pos);
    if (st.step() != SQLITE_ROW) return recmgr_fail(kStatusIoError, "shadow_dup_of", lost);
    dup = st.column_int(0);
    return kStatusOk;
}

namespace {

void entry_of(const NativeShadow& sh, size_t k, const NativePlace& at, ShadowEntry& out) {
    const FileSpec& spec = sh.native->h.spec;
    out.ek = keys_encode(spec, k, at.raw.data());
    out.dup = spec.keys[k].duplicates ? at.ordinal : 0;
    out.pos = at.address;
    if (exact_bytes(spec.keys[k]))
        out.raw.assign(reinterpret_cast<const char*>(at.raw.data()), spec.keys[k].length);
    else
        out.raw.clear();
}

// From the entry (ek, dup): the record just after it (dir > 0) or just before it.
int restart(NativeShadow& sh, size_t k, int dir, bool whole_entry, const std::string& ek,
            int64_t dup, NativePlace& at, std::string& why) {
    NativeFile& f = *sh.native;
    if (whole_entry)
        return native_seek(f, k, dir > 0 ? NativeSeek::kGt : NativeSeek::kLt, ek, at, why);
    int st = native_seek(f, k, dir > 0 ? NativeSeek::kGe : NativeSeek::kLe, ek, at, why);
    if (st != kStatusOk || keys_encode(f.h.spec, k, at.raw.data()) != ek) return st;
    // On the entry's own value: along its chain from the record numbered `dup`.
    if (f.h.keys[k].duplicates) {
        if (dir > 0 && dup < 1) return kStatusOk;           // before the chain's first
        if (dir < 0 && dup > at.ordinal) return kStatusOk;  // past the chain's last
        const auto ordinal =
            static_cast<uint32_t>(std::min<int64_t>(dup < 1 ? 1 : dup, UINT32_MAX));
        st = native_chain_to(f, k, ordinal, 0, at, why);
        if (st != kStatusOk) return st;
        if (dir < 0 && dup < 1) return native_step(f, k, dir, true, at, why);
    }
    return native_step(f, k, dir, false, at, why);
}

}  // namespace

int shadow_seek(NativeShadow& sh, size_t k, NativeSeek how, const std::string& search,
                NativePlace& at, ShadowEntry& out) {
    std::string why;
    const int st = native_seek(*sh.native, k, how, search, at, why);
    if (st == kStatusOk) entry_of(sh, k, at, out);
    return st;
}

int shadow_step(NativeShadow& sh, size_t k, int dir, bool whole_entry, bool live,
                const std::string& ek, int64_t dup, NativePlace& at, ShadowEntry& out) {
    std::string why;
    const int st = live ? native_step(*sh.native, k, dir, whole_entry, at, why)
                        : restart(sh, k, dir, whole_entry, ek, dup, at, why);
    if (st == kStatusOk) entry_of(sh, k, at, out);
    return st;
}

int shadow_read(NativeShadow& sh, uint32_t pos, std::vector<uint8_t>& out) {
    // A walk that reads a record's key and then the record reads it once.
    if (pos == sh.native_last_pos && pos != 0) {
        out = sh.native_last;
        return kStatusOk;
    }
    std::string why;
    const int status = native_read(*sh.native, pos, out, why);
    if (status != kStatusOk) return recmgr_fail(kStatusIoError, "shadow_read", why);
    sh.native_last = out;
    sh.native_last_pos = pos;
    return kStatusOk;
}

int shadow_copy(StoreDb& d, const std::string& native_path, const ShadowIdentity& id) {
    const std::string shadow = shadow_path(native_path);
    const std::string creating = shadow + "-creating";
    int rc;
    {
        SqlStatement copy;
        rc = copy.prepare(d.db.get(), "VACUUM INTO ?1");
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(copy.get(), 1, creating.c_str(), -1, SQLITE_TRANSIENT);
            rc = sql_run(copy);
        }
    }
    if (rc == SQLITE_OK) {
        SqlDatabase db;
        rc = db.open(creating.c_str(), SQLITE_OPEN_READWRITE);
        if (rc == SQLITE_OK)
            rc = db.exec(
                "PRAGMA synchronous=FULL; BEGIN; CREATE TABLE native(id INTEGER PRIMARY KEY "
                "CHECK (id = 1), size INTEGER, mtime INTEGER, ctime INTEGER, ino INTEGER, sum "
                "INTEGER)");
        SqlStatement bind;
        if (rc == SQLITE_OK)
            rc = bind.prepare(db.get(), "INSERT INTO native VALUES (1, ?1, ?2, ?3, ?4, ?5)");
        if (rc == SQLITE_OK) {
            const int64_t v[] = {id.size, id.mtime, id.ctime, id.ino, id.sum};
            for (int i = 0; i < 5; ++i) bind.bind(i + 1, v[i]);
            rc = sql_run(bind);
        }
        bind = SqlStatement();
        if (rc == SQLITE_OK) rc = db.exec("COMMIT");
    }
    if (rc != SQLITE_OK || ::rename(creating.c_str(), shadow.c_str()) != 0) {
        const int e = errno;
        const std::string why =
            rc != SQLITE_OK ? std::string("the shadow beside the native file cannot be made: ") +
                                  sqlite3_errstr(rc)
                            : "the shadow beside the native file cannot take its name: " +
                                  std::string(std::strerror(e));
        ::unlink(creating.c_str());
        return recmgr_fail(rc == SQLITE_OK ? durable_status(e) : store_status(rc), "shadow_promote",
                           why);
    }
    // The shadow stays where its name may not be on the disk: it holds no change yet, and the
    // next open writes it back or discards it as for a killed run.
    return durable_sync_folder(shadow, "shadow_promote");
}

OwnerAccess shadow_owner_access(const NativeShadow& sh, const uint8_t* owner, size_t n) {
    if (!sh.native) return kOwnerFull;
    const std::vector<uint8_t>& fcr = sh.native->h.fcr;
    if (fcr.size() < kOwnerMode + 1) return kOwnerFull;
    bool has_owner = false;
    for (size_t i = kOwnerHash; i < kOwnerMode; ++i) has_owner |= fcr[i] != 0;
    if (!has_owner) return kOwnerFull;
    size_t length = 0, blanks = 0;
    while (owner && length < n && owner[length] != 0) blanks += owner[length++] == ' ';
    const bool named = owner && length < n && length >= 1 && length <= 8 && blanks < length;
    if (named) return kOwnerFull;
    return fcr[kOwnerMode] & kOwnerReadWithout ? kOwnerReadOnly : kOwnerRefused;
}

void shadow_remove(const std::string& native_path) {
    const std::string shadow = shadow_path(native_path);
    for (const char* suffix : kShadowFiles) ::unlink((shadow + suffix).c_str());
}

void shadow_side_files(const std::string& native_path, std::vector<std::string>& out) {
    const std::string shadow = shadow_path(native_path);
    for (const char* suffix : kShadowFiles) out.push_back(shadow + suffix);
    out.push_back(native_path + "-writing");
}

std::string shadow_path(const std::string& native_path) {
    return native_path + "-shadow";
}

NativeKind shadow_kind(const std::string& path) {
    const int fd = regular_open(path, O_RDONLY);
    if (fd < 0) return NativeKind::kNone;
    uint8_t head[128];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return n > 0 ? native_sniff(head, static_cast<size_t>(n)) : NativeKind::kNone;
}

FileSpec shadow_spec(const NativeShadow& sh) {
    return sh.native->h.spec;
}

void shadow_finish(NativeShadow& sh) {
    if (sh.shadow_done) shadow_remove(sh.native_path);
    sh.shadow_done = false;
    sh.shadow_durable = false;
    if (sh.native) native_close(*sh.native);
    sh.native.reset();
}
