// Native data files through a shadow store: import, promotion, write-back, recovery.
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
#include "recmgr/engine.h"
#include "recmgr/failure.h"
#include "recmgr/native/native.h"
#include "recmgr/regular.h"

namespace {

// Page 0: the owner name's hash and its access code (bit 0: reading needs no name).
constexpr size_t kOwnerHash = 0x2E, kOwnerMode = 0x37;
constexpr uint8_t kOwnerReadWithout = 0x01;

struct Identity {
    int64_t size = 0, mtime = 0, ctime = 0, ino = 0, sum = 0;
    bool operator==(const Identity&) const = default;
};

// A 64-bit checksum of a whole file, 8 bytes at a time (the tail padded with zeros).
int checksum(const std::string& path, int64_t& sum) {
    const int fd = regular_open(path, O_RDONLY);
    if (fd < 0) return kStatusIoError;
    std::vector<uint8_t> buf(1 << 20);
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return kStatusIoError;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; i += 8) {
            uint64_t w = 0;
            for (ssize_t j = 0; j < 8 && i + j < n; ++j) w |= static_cast<uint64_t>(buf[i + j]) << (8 * j);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 29;
        }
    }
    ::close(fd);
    sum = static_cast<int64_t>(h);
    return kStatusOk;
}

int identity_of(const std::string& path, Identity& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return kStatusIoError;
    id.size = st.st_size;
    id.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    id.ino = static_cast<int64_t>(st.st_ino);
    return checksum(path, id.sum);
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The shadow's database and every side file that SQLite, our change log or the making of a
// durable shadow (the copy "-creating") may leave beside it.
constexpr const char* kShadowFiles[] = {"",         "-changes",         "-wal",
                                        "-shm",     "-journal",         "-creating",
                                        "-creating-journal", "-creating-wal", "-creating-shm"};

// What a copy that was being made, or a native file that was being written, leaves.
void remove_leftovers(const std::string& native_path) {
    const std::string shadow = shadow_path(native_path);
    for (const char* suffix : kShadowFiles)
        if (std::strncmp(suffix, "-creating", 9) == 0) ::unlink((shadow + suffix).c_str());
    ::unlink((native_path + "-writing").c_str());
}

int lock_native(Store& s, int how) {
    if (s.lock_fd < 0) s.lock_fd = regular_open(s.native_path, O_RDONLY);
    if (s.lock_fd < 0) return kStatusIoError;
    if (::flock(s.lock_fd, how | LOCK_NB) == 0) return kStatusOk;
    const int status = errno == EWOULDBLOCK ? kStatusFileInUse : kStatusIoError;
    // A refused conversion may have dropped the shared lock this open held: take it again.
    if (how == LOCK_EX) ::flock(s.lock_fd, LOCK_SH | LOCK_NB);
    return status;
}

int reopen_native(Store& s) {
    std::string why;
    auto fresh = std::make_shared<NativeFile>();
    const int status = native_open(*fresh, s.native_path, why);
    if (s.native) native_close(*s.native);
    s.native = fresh;
    s.native_last_pos = 0;  // its addresses are the old file's
    s.native_last.clear();
    return status;
}

int read_binding(Store& s, Identity& id) {
    SqlStatement st;
    if (st.prepare(s.db.get(), "SELECT size, mtime, ctime, ino, sum FROM native WHERE id = 1") !=
            SQLITE_OK ||
        st.step() != SQLITE_ROW)
        return kStatusIoError;
    id.size = st.column_int(0);
    id.mtime = st.column_int(1);
    id.ctime = st.column_int(2);
    id.ino = st.column_int(3);
    id.sum = st.column_int(4);
    return kStatusOk;
}

// True when a shadow, or what making one or writing one back leaves, lies beside the file.
bool shadow_traces(const std::string& native_path) {
    const std::string shadow = shadow_path(native_path);
    for (const char* suffix : kShadowFiles)
        if (exists(shadow + suffix)) return true;
    return exists(native_path + "-writing");
}

// A shadow left by a process that ended before its write-back: written back when it is
// still bound to the native file, discarded when the native file was replaced. Everything
// is judged under the exclusive lock, so nothing of a live writer's is touched (85 while
// another process has the file open); a shadow that cannot be read fails closed (2) and
// stays.
int recover_shadow(Store& s) {
    if (!shadow_traces(s.native_path)) return kStatusOk;
    const std::string shadow = shadow_path(s.native_path);
    // A shadow may hold acknowledged changes that only a write-back can bring into the file:
    // where nothing can be written, the file is not served without them (46).
    if (!s.writable) return exists(shadow) ? kStatusAccessDenied : kStatusOk;
    int status = lock_native(s, LOCK_EX);
    if (status != kStatusOk) return status;
    remove_leftovers(s.native_path);
    if (!exists(shadow)) {
        shadow_remove(s.native_path);
        ::flock(s.lock_fd, LOCK_UN);
        return kStatusOk;
    }
    s.path = shadow;
    s.shadow_durable = true;
    status = store_open_db(s);
    Identity bound, now;
    if (status == kStatusOk) status = read_binding(s, bound);
    if (status == kStatusOk) status = identity_of(s.native_path, now);
    if (status == kStatusOk && bound == now) status = shadow_write_back(s);
    store_drop_db(s);
    s.shadow_durable = false;
    s.shadow_done = false;
    if (status != kStatusOk) return status == kStatusNotOurFile ? kStatusIoError : status;
    shadow_remove(s.native_path);
    status = reopen_native(s);
    ::flock(s.lock_fd, LOCK_UN);
    return status;
}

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
int import_key(Store& s, size_t k) {
    const KeySpec& key = s.spec.keys[k];
    const bool exact = exact_bytes(key);
    SqlStatement& ins = s.keys[k].insert;
    const uint8_t* acs = s.spec.has_acs ? s.spec.acs.data() : nullptr;
    std::string previous(key.encoded_length, '\0'), ek(key.encoded_length, '\0');
    bool first = true;
    int64_t counter = 0;
    int rc = SQLITE_OK;
    std::string why;
    const int status = native_walk_key(
        *s.native, k,
        [&](const uint8_t* raw, uint32_t address) {
            keys_encode(key, acs, raw, reinterpret_cast<uint8_t*>(ek.data()));
            if (!first && (ek < previous || (!key.duplicates && ek == previous))) {
                rc = SQLITE_CORRUPT;
                return false;
            }
            first = false;
            previous.swap(ek);
            ins.bind_blob(1, previous);  // this entry's encoding, kept as the next one's previous
            ins.bind(2, key.duplicates ? ++counter : 0);
            ins.bind(3, address);
            ins.bind_blob(4, raw, exact ? key.length : 0);  // empty: the record's own key
            rc = sql_run(ins);
            return rc == SQLITE_OK;
        },
        why);
    if (status != kStatusOk) return status;
    return rc == SQLITE_OK ? kStatusOk : rc == SQLITE_CORRUPT ? kStatusIoError : store_status(rc);
}

// The page cache (and so the sort's memory, which SQLite sizes from it) of the scratch
// while its record rows are imported.
constexpr int kImportCacheKb = 2048;
// Records whose places in a file being written are kept in memory (4 bytes each).
constexpr size_t kPlacesInMemory = 1u << 20;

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
int fill_records(Store& s, std::vector<EntriesByRecord>& keys) {
    for (size_t k = 0; k < keys.size(); ++k) {
        if (!s.spec.keys[k].duplicates) continue;
        char sql[64];
        std::snprintf(sql, sizeof sql, "SELECT pos, dup FROM k%d ORDER BY pos", static_cast<int>(k));
        if (keys[k].st.prepare(s.db.get(), sql) != SQLITE_OK) return kStatusIoError;
        keys[k].rc = keys[k].st.step();
        if (keys[k].rc != SQLITE_ROW && keys[k].rc != SQLITE_DONE) return store_status(keys[k].rc);
    }
    std::vector<uint8_t> seqs(8 * keys.size(), 0);
    int status = kStatusOk;
    native_slots(*s.native, [&](uint32_t a) {
        for (size_t k = 0; k < keys.size(); ++k) {
            uint64_t v = 0;
            if (!keys[k].take(a, v)) return status = kStatusIoError, false;
            le_put64(&seqs[8 * k], v);
        }
        s.ins_rec.bind(1, a);
        s.ins_rec.bind_blob(2, "", 0);
        s.ins_rec.bind_blob(3, seqs.data(), seqs.size());
        const int rc = sql_run(s.ins_rec);
        if (rc != SQLITE_OK) return status = store_status(rc), false;
        return true;
    });
    if (status != kStatusOk) return status;
    for (const EntriesByRecord& k : keys) {
        if (k.rc == SQLITE_ROW) return kStatusIoError;  // an entry past the last record
        if (k.rc != SQLITE_DONE) return store_status(k.rc);
    }
    return kStatusOk;
}

int import_records(Store& s) {
    char sql[48];
    std::snprintf(sql, sizeof sql, "PRAGMA cache_size=-%d", kImportCacheKb);
    if (s.db.exec(sql) != SQLITE_OK) return kStatusIoError;
    std::vector<EntriesByRecord> keys(s.spec.keys.size());
    const int status = fill_records(s, keys);
    keys.clear();
    // Back to the share the store's budget gave it.
    std::snprintf(sql, sizeof sql, "PRAGMA cache_size=-%lld",
                  static_cast<long long>(s.cache_kb ? s.cache_kb : 2000));
    s.db.exec(sql);
    return status;
}

// Builds the scratch shadow: our schema in a private temporary database, filled as the file
// is used (shadow_need_key, shadow_need_records): a walk along one key imports that key's
// index only, and records are read from the native file until something needs their rows.
int import_scratch(Store& s) {
    int rc = s.db.open("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (rc == SQLITE_OK) rc = s.db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    const NativeHeader& h = s.native->h;
    if (rc == SQLITE_OK) rc = store_schema(s.db, h.spec, h.create_buffer.data(), h.create_buffer.size());
    if (rc != SQLITE_OK) return store_status(rc);
    s.path.clear();
    const int status = store_ready(s, false);
    if (status != kStatusOk) return status;
    s.key_ready.assign(s.spec.keys.size(), 0);
    s.records_ready = false;
    uint32_t last = 0;
    native_slots(*s.native, [&](uint32_t a) {
        last = a;
        return true;
    });
    s.next_pos = last + 1;
    return kStatusOk;
}

size_t g_places_in_memory = kPlacesInMemory;  // shadow_test_set_places_in_memory

// The place of each record in the file being written: records go out in the order of their
// positions, index entries name them by place. Kept as a sorted table in memory up to
// g_places_in_memory records, beyond that in a private temporary database (its pages
// spill to a file), so memory does not grow with the file.
class RecordPlaces {
  public:
    explicit RecordPlaces(size_t records) {
        memory_.reserve(std::min(records, g_places_in_memory));
    }
    // Records `pos`, the next in increasing order, as the next place. 0 or a status.
    int add(uint32_t pos) {
        if (!db_.get() && memory_.size() < g_places_in_memory)
            return memory_.push_back(pos), kStatusOk;
        if (!db_.get()) {
            if (const int status = spill(); status != kStatusOk) return status;
        }
        ins_.bind(1, pos);
        ins_.bind(2, count_);
        const int rc = sql_run(ins_);
        if (rc != SQLITE_OK) return store_status(rc);
        ++count_;
        return kStatusOk;
    }
    // The place of `pos`: 0, or 2 when no record has that position.
    int find(uint32_t pos, uint32_t& place) {
        if (!db_.get()) {
            const auto at = std::lower_bound(memory_.begin(), memory_.end(), pos);
            if (at == memory_.end() || *at != pos) return kStatusIoError;
            place = static_cast<uint32_t>(at - memory_.begin());
            return kStatusOk;
        }
        get_.bind(1, pos);
        const int rc = get_.step();
        if (rc == SQLITE_ROW) place = static_cast<uint32_t>(get_.column_int(0));
        get_.reset();
        return rc == SQLITE_ROW ? kStatusOk : rc == SQLITE_DONE ? kStatusIoError : store_status(rc);
    }

  private:
    int spill() {
        int rc = db_.open("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (rc == SQLITE_OK)
            rc = db_.exec(
                "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1024;"
                "CREATE TABLE place(pos INTEGER PRIMARY KEY, n INTEGER NOT NULL); BEGIN");
        if (rc == SQLITE_OK) rc = ins_.prepare(db_.get(), "INSERT INTO place(pos, n) VALUES (?1, ?2)");
        if (rc == SQLITE_OK) rc = get_.prepare(db_.get(), "SELECT n FROM place WHERE pos = ?1");
        if (rc != SQLITE_OK) return store_status(rc);
        std::vector<uint32_t> kept;
        kept.swap(memory_);
        for (const uint32_t pos : kept) {
            ins_.bind(1, pos);
            ins_.bind(2, count_++);
            if ((rc = sql_run(ins_)) != SQLITE_OK) return store_status(rc);
        }
        return kStatusOk;
    }
    SqlDatabase db_;  // opened at the spill
    SqlStatement ins_, get_;
    std::vector<uint32_t> memory_;
    uint32_t count_ = 0;  // places in the database
};

int write_records(Store& s, NativeWriterHandle& w, RecordPlaces& places) {
    SqlStatement st;
    if (st.prepare(s.db.get(), "SELECT pos, data FROM rec ORDER BY pos") != SQLITE_OK)
        return kStatusIoError;
    std::vector<uint8_t> buf;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const uint32_t pos = static_cast<uint32_t>(st.column_int(0));
        const std::string_view data = st.column_blob(1);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
        size_t n = data.size();
        if (n == 0) {
            const int status = shadow_read(s, pos, buf);
            if (status != kStatusOk) return status;
            p = buf.data();
            n = buf.size();
        }
        int status = places.add(pos);
        if (status == kStatusOk) status = native_write_record(w, p, n);
        if (status != kStatusOk) return status;
    }
    return rc == SQLITE_DONE ? kStatusOk : store_status(rc);
}

int write_entries(Store& s, NativeWriterHandle& w, size_t k, RecordPlaces& places) {
    char sql[96];
    std::snprintf(sql, sizeof sql, "SELECT pos, raw FROM k%d ORDER BY ek, dup", static_cast<int>(k));
    SqlStatement st;
    if (st.prepare(s.db.get(), sql) != SQLITE_OK) return kStatusIoError;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const uint32_t pos = static_cast<uint32_t>(st.column_int(0));
        uint32_t place = 0;
        int status = places.find(pos, place);
        if (status != kStatusOk) return status;
        std::string raw(st.column_blob(1));
        status = shadow_raw_key(s, k, pos, raw);
        if (status != kStatusOk) return status;
        status = native_write_entry(w, k, reinterpret_cast<const uint8_t*>(raw.data()), place);
        if (status != kStatusOk) return status;
    }
    return rc == SQLITE_DONE ? kStatusOk : store_status(rc);
}

}  // namespace

void shadow_test_set_places_in_memory(size_t records) {
    g_places_in_memory = records ? records : kPlacesInMemory;
}

OwnerAccess shadow_owner_access(const Store& s, const uint8_t* owner, size_t n) {
    if (!s.native) return kOwnerFull;
    const std::vector<uint8_t>& fcr = s.native->h.fcr;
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

FileSpec shadow_spec(const Store& s) {
    return s.native->h.spec;
}

int shadow_open(Store& s, const std::string& path) {
    s.native_path = path;
    int status = reopen_native(s);
    if (status != kStatusOk) return status;
    s.spec = s.native->h.spec;
    status = recover_shadow(s);
    if (status != kStatusOk) return status;
    return import_scratch(s);
}

int shadow_need_key(Store& s, size_t k) {
    if (!s.native || k >= s.key_ready.size() || s.key_ready[k]) return kStatusOk;
    if (s.broken) return kStatusIoError;
    const int status = import_key(s, k);
    // A failed import leaves a part of the index behind: the file is damaged for this open.
    if (status != kStatusOk) {
        s.broken = true;
        return status;
    }
    s.key_ready[k] = 1;
    return kStatusOk;
}

int shadow_need_records(Store& s) {
    if (!s.native || s.records_ready) return kStatusOk;
    for (size_t k = 0; k < s.spec.keys.size(); ++k) {
        const int status = shadow_need_key(s, k);
        if (status != kStatusOk) return status;
    }
    const int status = import_records(s);
    if (status != kStatusOk) {
        s.broken = true;
        return status;
    }
    s.records_ready = true;
    return kStatusOk;
}

int shadow_dup_of(Store& s, size_t k, const std::string& ek, uint32_t pos, int64_t& dup) {
    int status = shadow_need_key(s, k);
    if (status != kStatusOk) return status;
    char sql[80];
    std::snprintf(sql, sizeof sql, "SELECT dup FROM k%d WHERE ek = ?1 AND pos = ?2", static_cast<int>(k));
    SqlStatement st;
    if (st.prepare(s.db.get(), sql) != SQLITE_OK) return kStatusIoError;
    st.bind_blob(1, ek);
    st.bind(2, pos);
    status = st.step() == SQLITE_ROW ? kStatusOk : kStatusIoError;
    if (status == kStatusOk) dup = st.column_int(0);
    return status;
}

int shadow_read(Store& s, uint32_t pos, std::vector<uint8_t>& out) {
    // A walk that reads a record's key and then the record reads it once.
    if (pos == s.native_last_pos && pos != 0) {
        out = s.native_last;
        return kStatusOk;
    }
    std::string why;
    const int status = native_read(*s.native, pos, out, why);
    if (status != kStatusOk) return kStatusIoError;
    s.native_last = out;
    s.native_last_pos = pos;
    return kStatusOk;
}

int shadow_raw_key(Store& s, size_t k, uint32_t pos, std::string& raw) {
    const KeySpec& key = s.spec.keys[k];
    if (raw.size() == key.length) return kStatusOk;
    if (!raw.empty()) return kStatusIoError;
    const int status = store_read(s, pos);
    if (status != kStatusOk) return status;
    raw.resize(key.length);
    keys_extract(key, s.record.data(), s.record.size(), reinterpret_cast<uint8_t*>(raw.data()));
    return kStatusOk;
}

int shadow_promote(Store& s) {
    if (s.native && s.native->v6)  // 6.0 files are only read: nothing writes one
        return recmgr_fail(kStatusAccessDenied, "shadow_promote",
                           native_base_name(s.native_path) + ": " + native6_read_only(s.native_path));
    int status = lock_native(s, LOCK_EX);
    if (status != kStatusOk) return status;
    status = shadow_need_records(s);
    if (status != kStatusOk) return status;
    Identity id;
    status = identity_of(s.native_path, id);
    if (status != kStatusOk) return status;
    const std::string shadow = shadow_path(s.native_path);
    const std::string creating = shadow + "-creating";
    shadow_remove(s.native_path);
    // The copy needs a connection with no statement running and no transaction open.
    if (s.release_statements) s.release_statements(s);
    store_stop_steps(s);
    if (s.read_txn) s.db.exec("COMMIT");
    s.read_txn = false;
    int rc;
    {
        SqlStatement copy;
        rc = copy.prepare(s.db.get(), "VACUUM INTO ?1");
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
        ::unlink(creating.c_str());
        if (s.db.exec("BEGIN") == SQLITE_OK) s.read_txn = true;
        return rc == SQLITE_OK ? kStatusIoError : store_status(rc);
    }
    store_sync_folder(shadow);
    store_drop_db(s);
    s.path = shadow;
    s.shadow_durable = true;
    status = store_open_db(s);
    if (status != kStatusOk) s.broken = true;
    return status;
}

int shadow_write_native(Store& s, const std::string& path, const NativeHeader* like,
                        std::string* why_failed) {
    const int ready = shadow_need_records(s);
    if (ready != kStatusOk) return ready;
    SqlStatement count;
    if (count.prepare(s.db.get(), "SELECT count(*) FROM rec") != SQLITE_OK ||
        count.step() != SQLITE_ROW)
        return kStatusIoError;
    const uint32_t records = static_cast<uint32_t>(count.column_int(0));
    count = SqlStatement();
    const std::string target = path + "-writing";
    NativeWriterHandle w;
    std::string why;
    int status = native_write_begin(w, target, s.spec, records, like, why);
    RecordPlaces places(records);
    if (status == kStatusOk) status = write_records(s, w, places);
    for (size_t k = 0; status == kStatusOk && k < s.spec.keys.size(); ++k)
        status = write_entries(s, w, k, places);
    if (status == kStatusOk) status = native_write_finish(w, why);
    if (status != kStatusOk) {
        native_write_abort(w);
        // The writer's words begin with the name of the file it writes aside.
        const std::string aside = native_base_name(target) + ": ";
        if (why_failed)
            *why_failed = why.compare(0, aside.size(), aside) == 0 ? why.substr(aside.size()) : why;
        return status;
    }
    // The new file takes the place of the old one with its owner, group and permissions (as
    // far as this process may give them: a change already made is not refused for an owner).
    struct stat old;
    if (::stat(path.c_str(), &old) == 0) regular_keep_owner(target, old);
    if (::rename(target.c_str(), path.c_str()) != 0) {
        ::unlink(target.c_str());
        return errno == ENOSPC ? kStatusDiskFull : kStatusIoError;
    }
    store_sync_folder(path);
    return kStatusOk;
}

int shadow_write_back(Store& s) {
    const int status = shadow_write_native(s, s.native_path, &s.native->h);
    if (status == kStatusOk) s.shadow_done = true;
    return status;
}

void shadow_finish(Store& s) {
    if (s.shadow_done) shadow_remove(s.native_path);
    s.shadow_done = false;
    s.shadow_durable = false;
    if (s.native) native_close(*s.native);
    s.native.reset();
}
