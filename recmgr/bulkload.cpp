// A whole load into an empty data file of our format, written aside and renamed over it.
#include "recmgr/bulkload.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "recmgr/base/durable.h"
#include "recmgr/base/regular.h"
#include "recmgr/engine.h"
#include "recmgr/records.h"
#include "recmgr/shadow.h"
#include "recmgr/store.h"

namespace {

// What the old file says: its Create buffer, its description and its epoch.
struct OldFile {
    std::vector<uint8_t> create;
    FileSpec spec;  // its description, which the records' keys and lengths follow
    int64_t epoch = 0;
};

bool any_side_file(const std::string& abs) {
    std::vector<std::string> names;
    store_side_files(abs, names);
    // A killed load's file aside is its own: the load writes it again from the start.
    const std::string aside = abs + "-loading";
    for (const std::string& n : names)
        if (n.compare(0, aside.size(), aside) != 0 && ::access(n.c_str(), F_OK) == 0) return true;
    return false;
}

// Reads the old file's meta through a read-only connection: false when it is not an empty
// file of our format that a load by inserts would give exactly (an autoincrement key
// assigns values from the records before).
bool read_old(const std::string& abs, OldFile& old) {
    SqlDatabase db;
    if (db.open(abs.c_str(), SQLITE_OPEN_READONLY) != SQLITE_OK) return false;
    SqlStatement id, meta, any;
    if (id.prepare(db.get(), "PRAGMA application_id") != SQLITE_OK || id.step() != SQLITE_ROW ||
        static_cast<uint32_t>(id.column_int(0)) != kStoreMagic)
        return false;
    if (meta.prepare(db.get(), "SELECT spec, epoch FROM meta WHERE id = 1") != SQLITE_OK ||
        meta.step() != SQLITE_ROW)
        return false;
    const std::string_view spec = meta.column_blob(0);
    old.create.assign(spec.begin(), spec.end());
    old.epoch = meta.column_int(1);
    if (any.prepare(db.get(), "SELECT 1 FROM rec LIMIT 1") != SQLITE_OK ||
        any.step() != SQLITE_DONE)
        return false;
    if (old.create.size() > 0xFFFF ||
        keys_parse_create(old.create.data(), static_cast<uint16_t>(old.create.size()), old.spec) !=
            0)
        return false;
    for (const KeySpec& key : old.spec.keys)
        if (key.autoincrement) return false;
    return true;
}

// The records into the new file at `temp` (our schema, empty): record rows in their order,
// each key's entries gathered in a temporary table and entered in key order at the end.
// True when every record went in as an insert would put it.
bool fill(const std::string& temp, const OldFile& old, const RecmgrNextRecord& next,
          uint64_t& loaded) {
    const FileSpec& spec = old.spec;
    const size_t keys = spec.keys.size();
    SqlDatabase db;
    if (db.open(temp.c_str(), SQLITE_OPEN_READWRITE) != SQLITE_OK) return false;
    // No rollback journal: a failed load removes the whole file.
    if (db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL; BEGIN") != SQLITE_OK)
        return false;
    char sql[160];
    std::vector<SqlStatement> gather(keys);
    for (size_t k = 0; k < keys; ++k) {
        std::snprintf(sql, sizeof sql,
                      "CREATE TEMP TABLE e%d(ek BLOB, dup INTEGER, pos INTEGER, raw BLOB)",
                      static_cast<int>(k));
        if (db.exec(sql) != SQLITE_OK) return false;
        std::snprintf(sql, sizeof sql, "INSERT INTO temp.e%d VALUES (?1, ?2, ?3, ?4)",
                      static_cast<int>(k));
        if (gather[k].prepare(db.get(), sql) != SQLITE_OK) return false;
    }
    SqlStatement rec;
    if (rec.prepare(db.get(), "INSERT INTO main.rec(pos, data, seqs) VALUES (?1, ?2, ?3)") !=
        SQLITE_OK)
        return false;
    // The session a load by inserts would start: its epoch, its duplicates' counter.
    const int64_t epoch = old.epoch + 1;
    if (epoch > kReplayEpochLimit) return false;
    uint32_t counter = 0;
    std::vector<uint8_t> seqs(8 * keys);
    std::vector<std::string> ek(keys), raw(keys);
    std::vector<bool> has(keys);
    const uint8_t* data = nullptr;
    size_t n = 0;
    for (loaded = 0;; ++loaded) {
        const RecmgrNext got = next(data, n);
        if (got == RecmgrNext::kEnd) break;
        if (got != RecmgrNext::kRecord || !record_length_sound(spec, n) || loaded >= 0xFFFFFFFEu)
            return false;
        const auto pos = static_cast<int64_t>(loaded + 1);
        for (size_t k = 0; k < keys; ++k) {
            has[k] = record_key_of(spec, k, data, n, ek[k], &raw[k]);
            const int64_t seq = has[k] && spec.keys[k].duplicates ? (epoch << 32) | ++counter : 0;
            le_put64(&seqs[8 * k], static_cast<uint64_t>(seq));
        }
        rec.bind(1, pos);
        rec.bind_blob(2, data, n);
        rec.bind_blob(3, seqs.data(), seqs.size());
        if (sql_run(rec) != SQLITE_OK) return false;
        for (size_t k = 0; k < keys; ++k) {
            if (!has[k]) continue;
            gather[k].bind_blob(1, ek[k]);
            gather[k].bind(2, static_cast<int64_t>(le_get64(&seqs[8 * k])));
            gather[k].bind(3, pos);
            gather[k].bind_blob(4, raw[k]);
            if (sql_run(gather[k]) != SQLITE_OK) return false;
        }
    }
    if (loaded == 0) return false;
    gather.clear();
    for (size_t k = 0; k < keys; ++k) {
        // A unique value taken twice fails the primary key (ek, 0): the inserts say which.
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO main.k%d(ek, dup, pos, raw) SELECT ek, dup, pos, raw FROM "
                      "temp.e%d ORDER BY ek, dup; DROP TABLE temp.e%d",
                      static_cast<int>(k), static_cast<int>(k), static_cast<int>(k));
        if (db.exec(sql) != SQLITE_OK) return false;
    }
    SqlStatement meta;
    if (meta.prepare(db.get(), "UPDATE meta SET epoch = ?1 WHERE id = 1") != SQLITE_OK)
        return false;
    meta.bind(1, epoch);
    if (sql_run(meta) != SQLITE_OK) return false;
    return db.exec("COMMIT") == SQLITE_OK;
}

}  // namespace

int recmgr_load_empty(const std::string& path, const RecmgrNextRecord& next, uint64_t& loaded) {
    loaded = 0;
    std::string abs, why;
    if (recmgr_resolve_one(path, abs, why) != kStatusOk) return kRecmgrLoadDeclined;
    if (shadow_kind(abs) != NativeKind::kNone || any_side_file(abs)) return kRecmgrLoadDeclined;
    // Held exclusively from the look at the old file to the rename: no process has it open
    // (each opener holds it shared), and none opens it until the new file is in its place.
    const int fd = regular_open(abs, O_RDONLY);
    if (fd < 0) return kRecmgrLoadDeclined;
    struct stat st {};
    OldFile old;
    // A file with other names (hard links) or extended attributes (an ACL among them) is
    // changed in place by the inserts: a new file would part with them.
    bool done = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 1 &&
                ::flistxattr(fd, nullptr, 0) == 0 && read_old(abs, old);
    const std::string temp = abs + "-loading";
    if (done)
        done =
            store_create(temp, old.spec, old.create.data(), old.create.size(), true) == kStatusOk &&
            regular_keep_owner(temp, st) && fill(temp, old, next, loaded) &&
            ::rename(temp.c_str(), abs.c_str()) == 0;
    if (!done) {
        ::unlink(temp.c_str());
        loaded = 0;
        ::close(fd);
        return kRecmgrLoadDeclined;
    }
    // The new file is whole and in its place; until its name is on the disk the load is not
    // done (a power loss could bring the empty file back), which the caller must say.
    const int synced = durable_sync_folder(abs, "load");
    ::close(fd);
    return synced;
}
