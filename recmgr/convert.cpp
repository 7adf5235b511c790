// Converting data files between our format and the native 5.x format, and empty native files.
#include "recmgr/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recmgr/base/durable.h"
#include "recmgr/base/regular.h"
#include "recmgr/changelog.h"
#include "recmgr/engine.h"
#include "recmgr/shadow.h"
#include "recmgr/store.h"

namespace {

// Returns null for a status without wording, and fail then falls back to the number.
const char* status_text(int status) {
    switch (status) {
        case kStatusFileNotFound: return "file not found";
        case kStatusNotOurFile: return "not a data file of a known format";
        case kStatusAccessDenied: return "access denied";
        case kStatusDiskFull: return "disk full";
        case kStatusFileInUse: return "file in use";
        case kStatusIoError: return "read or write error";
        case kStatusFileExists: return "file exists";
        default: return nullptr;
    }
}

// A reason already in why is kept, because a deeper call worded it more exactly. The caller's
// string must therefore be empty at the start, or an old message would be reported for a new
// failure. The status is returned unchanged so that callers can return the result directly.
int fail(std::string& why, const std::string& path, int status) {
    if (!why.empty()) return status;
    const char* text = status_text(status);
    // A Create rule broken (22 to 29, 45, 48, 49, 55) is named by its status.
    why = path + ": " + (text ? text : "refused with status " + std::to_string(status));
    return status;
}

// 2 for a step of the copy that SQLite refused, in SQLite's words.
int sql_failed(sqlite3* db) {
    return recmgr_fail(kStatusIoError, "conversion", sqlite3_errmsg(db));
}

// `status` with `why` saying so when `abs` names something other than a regular file (a
// FIFO, a device: never opened), else 0.
int refuse_other(const std::string& abs, const std::string& path, int status, std::string& why) {
    struct stat st {};
    if (::stat(abs.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return kStatusOk;
    why = path + ": " + regular_refusal(st.st_mode);
    return status;
}

// The fixed parts of the records already copied into `db`, where every key lies, read
// without the rest of the record (incremental blob reads): a native file's shadow has no
// raw keys in its index rows, and reading each record whole again from the native file for
// them cost a fifth of a conversion.
class FixedParts {
  public:
    FixedParts(sqlite3* db, size_t fixed) : db_(db), bytes_(fixed) {}
    FixedParts(const FixedParts&) = delete;
    FixedParts& operator=(const FixedParts&) = delete;
    ~FixedParts() {
        if (blob_) sqlite3_blob_close(blob_);
    }
    // Raw key `key` of the record at `pos` into `raw`: 0, or 2 with SQLite's words.
    int raw_key(const KeySpec& key, uint32_t pos, std::string& raw) {
        int rc = blob_ ? sqlite3_blob_reopen(blob_, pos)
                       : sqlite3_blob_open(db_, "main", "rec", "data", pos, 0, &blob_);
        const int n =
            blob_ ? std::min(sqlite3_blob_bytes(blob_), static_cast<int>(bytes_.size())) : 0;
        if (rc == SQLITE_OK) rc = sqlite3_blob_read(blob_, bytes_.data(), n, 0);
        if (rc != SQLITE_OK) return sql_failed(db_);
        raw.resize(key.length);
        keys_extract(key, bytes_.data(), static_cast<size_t>(n),
                     reinterpret_cast<uint8_t*>(raw.data()));
        return kStatusOk;
    }

  private:
    sqlite3* db_;
    sqlite3_blob* blob_ = nullptr;
    std::vector<uint8_t> bytes_;
};

// Copies the open store's tables into a fresh file of our format at `path` (written aside
// and renamed): positions, sequence numbers and index rows as they are, records that a
// native file's shadow leaves empty read from the native file (and their raw keys from the
// records copied).
int copy_rows(Store& s, SqlDatabase& db) {
    SqlStatement rd, wr;
    if (rd.prepare(s.data.db.get(), "SELECT pos, data, seqs FROM rec ORDER BY pos") != SQLITE_OK ||
        wr.prepare(db.get(), "INSERT INTO rec(pos, data, seqs) VALUES (?1, ?2, ?3)") != SQLITE_OK)
        return sql_failed(db.get());
    std::vector<uint8_t> buf;
    int rc;
    while ((rc = rd.step()) == SQLITE_ROW) {
        const uint32_t pos = static_cast<uint32_t>(rd.column_int(0));
        std::string_view data = rd.column_blob(1);
        if (data.empty() && s.shadow.native) {
            const int status = shadow_read(s.shadow, pos, buf);
            if (status != kStatusOk) return status;
            data = std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size());
        }
        wr.bind(1, pos);
        wr.bind_blob(2, data);
        wr.bind_blob(3, rd.column_blob(2));
        rc = sql_run(wr);
        if (rc != SQLITE_OK) return store_status(rc);
    }
    if (rc != SQLITE_DONE) return store_status(rc);
    for (size_t k = 0; k < s.spec.keys.size(); ++k) {
        char sql[128];
        std::snprintf(sql, sizeof sql, "SELECT ek, dup, pos, raw FROM k%d ORDER BY ek, dup",
                      static_cast<int>(k));
        SqlStatement from, to;
        if (from.prepare(s.data.db.get(), sql) != SQLITE_OK) return sql_failed(s.data.db.get());
        std::snprintf(sql, sizeof sql, "INSERT INTO k%d(ek, dup, pos, raw) VALUES (?1, ?2, ?3, ?4)",
                      static_cast<int>(k));
        if (to.prepare(db.get(), sql) != SQLITE_OK) return sql_failed(db.get());
        std::string raw;
        FixedParts fixed(db.get(), s.spec.record_length);
        const KeySpec& key = s.spec.keys[k];
        while ((rc = from.step()) == SQLITE_ROW) {
            raw = from.column_blob(3);
            const uint32_t pos = static_cast<uint32_t>(from.column_int(2));
            if (s.shadow.native && raw.size() != key.length) {
                if (!raw.empty())
                    return recmgr_fail(kStatusIoError, "conversion",
                                       "an index row's raw key has the wrong length");
                const int status = fixed.raw_key(key, pos, raw);
                if (status != kStatusOk) return status;
            }
            to.bind_blob(1, from.column_blob(0));
            to.bind(2, from.column_int(1));
            to.bind(3, pos);
            to.bind_blob(4, raw);
            rc = sql_run(to);
            if (rc != SQLITE_OK) return store_status(rc);
        }
        if (rc != SQLITE_DONE) return store_status(rc);
    }
    return kStatusOk;
}

int write_own(Store& s, const std::string& path) {
    const int ready = shadow_need_records(s.shadow, s.data);
    if (ready != kStatusOk) return ready;
    const std::string temp = path + "-converting";
    const std::vector<uint8_t> create = keys_build_create(s.spec);
    int status = store_create(temp, s.spec, create.data(), create.size(), true);
    if (status != kStatusOk) return status;
    {
        SqlDatabase db;
        int rc = db.open(temp.c_str(), SQLITE_OPEN_READWRITE);
        // No rollback journal: a failed copy removes the whole file, and its header stays
        // as store_create wrote it (the journal mode OFF is not kept in the file).
        if (rc == SQLITE_OK)
            rc = db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL; BEGIN");
        status = rc == SQLITE_OK ? copy_rows(s, db) : store_status(rc);
        // Duplicates that arrive later must sort after every copied one: the copy goes on
        // from the source's session counter.
        SqlStatement epoch;
        if (status == kStatusOk &&
            (epoch.prepare(db.get(), "UPDATE meta SET epoch = ?1 WHERE id = 1") != SQLITE_OK ||
             (epoch.bind(1, s.session.epoch), sql_run(epoch)) != SQLITE_OK))
            status = sql_failed(db.get());
        if (status == kStatusOk && db.exec("COMMIT") != SQLITE_OK) status = sql_failed(db.get());
        if (status != kStatusOk) db.exec("ROLLBACK");
    }
    if (status == kStatusOk && ::rename(temp.c_str(), path.c_str()) != 0)
        status =
            recmgr_fail(kStatusIoError, "conversion",
                        native_base_name(path) + ": cannot take its name: " + std::strerror(errno));
    if (status != kStatusOk) {
        ::unlink(temp.c_str());
        return status;
    }
    ::unlink(changelog_path(path).c_str());
    return durable_sync_folder(path, "conversion");
}

// The end of a whole-file operation: its failure recorded (an inner step's own explanation
// kept), none after a success.
int finish(int status, const char* place, const std::string& why) {
    if (status == kStatusOk) {
        recmgr_failure_clear();
        return status;
    }
    return recmgr_fail(status, place, why);
}

int format_of(const std::string& path, RecmgrFormat& format, std::string& why) {
    std::string abs;
    if (const int refused = recmgr_resolve_one(path, abs, why)) return refused;
    if (::access(abs.c_str(), F_OK) != 0) return fail(why, path, kStatusFileNotFound);
    if (const int refused = refuse_other(abs, path, kStatusNotOurFile, why)) return refused;
    switch (shadow_kind(abs)) {
        case NativeKind::kNative: format = RecmgrFormat::kNative; return kStatusOk;
        case NativeKind::kLater: {
            NativeFile f;
            native_open(f, abs, why);
            native_close(f);
            return fail(why, path, kStatusNotOurFile);
        }
        case NativeKind::kNone: break;
    }
    Store s;
    const int status = store_open(s, abs);
    store_close(s);
    if (status != kStatusOk) return fail(why, path, status);
    format = RecmgrFormat::kOwn;
    return kStatusOk;
}

// The Create buffer of the file at `path`: a native file's key table, our file's meta row.
int description(const std::string& path, std::vector<uint8_t>& create, std::string& why) {
    RecmgrFormat format{};
    if (const int st = format_of(path, format, why)) return st;
    const std::string abs = recmgr_resolve(path);
    if (format == RecmgrFormat::kNative) {
        NativeFile f;
        const int status = native_open(f, abs, why);
        if (status == kStatusOk) create = f.h.create_buffer;
        native_close(f);
        return status == kStatusOk ? kStatusOk : fail(why, path, status);
    }
    Store s;
    const int status = store_open(s, abs);
    if (status == kStatusOk) create = keys_build_create(s.spec);
    store_close(s);
    return status == kStatusOk ? kStatusOk : fail(why, path, status);
}

int convert(const std::string& source, const std::string& target, RecmgrFormat to,
            std::string& why) {
    std::string from, into;
    if (const int refused = recmgr_resolve_one(source, from, why)) return refused;
    if (const int refused = recmgr_resolve_one(target, into, why)) return refused;
    if (const int refused = refuse_other(from, source, kStatusNotOurFile, why)) return refused;
    if (const int refused = refuse_other(into, target, kStatusBadFileName, why)) return refused;
    Store s;
    int status = store_open(s, from);
    if (status == kStatusOk) status = store_lock(s, false);
    if (status != kStatusOk) {
        // A native file the reader refuses: its own words, which the open recorded.
        const RecmgrFailure& failure = recmgr_failure();
        if (failure.status == status && shadow_kind(from) != NativeKind::kNone) why = failure.why;
        store_close(s);
        return fail(why, source, status);
    }
    if (to == RecmgrFormat::kNative) {
        std::string words;
        // A 5.x source lends its page 0 and ACS page; a 6.0 file's header is of another form.
        const NativeHeader* like =
            s.shadow.native && !s.shadow.native->v6 ? &s.shadow.native->h : nullptr;
        status = store_write_native(s, into, like, &words);
        if (status != kStatusOk && !words.empty()) why = target + ": " + words;
    } else {
        status = write_own(s, into);
    }
    store_close(s);
    return status == kStatusOk ? kStatusOk : fail(why, target, status);
}

int create_native(const std::string& path, const uint8_t* spec, uint16_t length, bool overwrite,
                  std::string& why) {
    FileSpec parsed;
    const int rule = keys_parse_create(spec, length, parsed);
    if (rule != 0) return fail(why, path, rule);
    std::string abs;
    if (const int refused = recmgr_resolve_one(path, abs, why)) return refused;
    if (const int refused = refuse_other(abs, path, kStatusBadFileName, why)) return refused;
    struct stat old {};
    const bool replacing = ::stat(abs.c_str(), &old) == 0;
    if (!overwrite && replacing) return fail(why, path, kStatusFileExists);
    const std::string temp = abs + "-writing";
    NativeWriterHandle w;
    int status = native_write_begin(w, temp, parsed, 0, nullptr, why);
    if (status == kStatusOk) status = native_write_finish(w, why);
    if (status != kStatusOk) {
        native_write_abort(w);
        return fail(why, path, status);
    }
    if (replacing && !regular_keep_owner(temp, old)) {
        why = path + ": " + regular_owner_refusal(errno);
        ::unlink(temp.c_str());
        return kStatusCreateIoError;
    }
    if (::rename(temp.c_str(), abs.c_str()) != 0) {
        ::unlink(temp.c_str());
        return fail(why, path, kStatusIoError);
    }
    shadow_remove(abs);
    const int named = durable_sync_folder(abs, "native create");
    return named == kStatusOk ? kStatusOk : fail(why, path, named);
}

}  // namespace

bool recmgr_map_reads() {
    constexpr sqlite3_int64 kAsMuchAsAllowed = sqlite3_int64{1} << 40;  // cut to SQLite's limit
    return sqlite3_config(SQLITE_CONFIG_MMAP_SIZE, kAsMuchAsAllowed, kAsMuchAsAllowed) == SQLITE_OK;
}

std::vector<std::string> recmgr_side_files(const std::string& path) {
    std::vector<std::string> names;
    store_side_files(recmgr_resolve(path), names);
    return names;
}

int recmgr_format_of(const std::string& path, RecmgrFormat& format, std::string& why) {
    recmgr_failure_clear();
    return finish(format_of(path, format, why), "format check", why);
}

int recmgr_description(const std::string& path, std::vector<uint8_t>& create, std::string& why) {
    recmgr_failure_clear();
    return finish(description(path, create, why), "description", why);
}

int recmgr_convert(const std::string& source, const std::string& target, RecmgrFormat to,
                   std::string& why) {
    recmgr_failure_clear();
    return finish(convert(source, target, to, why), "conversion", why);
}

int recmgr_create_native(const std::string& path, const uint8_t* spec, uint16_t length,
                         bool overwrite, std::string& why) {
    recmgr_failure_clear();
    return finish(create_native(path, spec, length, overwrite, why), "native create", why);
}
