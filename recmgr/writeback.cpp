// Writing a data file in native format from an open store's tables: a native file's changes
// written back from its shadow, and a conversion into native format.
#include "recmgr/writeback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/recmgr_contract.h"
#include "recmgr/base/durable.h"
#include "recmgr/base/failure.h"
#include "recmgr/base/regular.h"

namespace {

// Records whose places in a file being written are kept in memory (4 bytes each).
constexpr size_t kPlacesInMemory = 1u << 20;

// The parts a write reads.
struct Source {
    RecordRead& read;
    StoreDb& data;
    NativeShadow& shadow;
    const FileSpec& spec;
};

int listing_failed(const Source& s, int rc) {
    return recmgr_fail(
        store_status(rc), "writeback_native",
        std::string("the file's tables cannot be read: ") + sqlite3_errmsg(s.data.db.get()));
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
        if (rc != SQLITE_OK) return spill_failed(rc);
        ++count_;
        return kStatusOk;
    }
    // The place of `pos`: 0, or 2 when no record has that position.
    int find(uint32_t pos, uint32_t& place) {
        if (!db_.get()) {
            const auto at = std::lower_bound(memory_.begin(), memory_.end(), pos);
            if (at == memory_.end() || *at != pos) return no_record(pos);
            place = static_cast<uint32_t>(at - memory_.begin());
            return kStatusOk;
        }
        get_.bind(1, pos);
        const int rc = get_.step();
        if (rc == SQLITE_ROW) place = static_cast<uint32_t>(get_.column_int(0));
        get_.reset();
        return rc == SQLITE_ROW ? kStatusOk : rc == SQLITE_DONE ? no_record(pos) : spill_failed(rc);
    }

  private:
    static int spill_failed(int rc) {
        return recmgr_fail(store_status(rc), "writeback_native",
                           std::string("the records' places cannot be kept in a temporary file: ") +
                               sqlite3_errstr(rc));
    }
    static int no_record(uint32_t pos) {
        return recmgr_fail(kStatusIoError, "writeback_native",
                           "an index entry names record " + std::to_string(pos) +
                               ", which the file does not hold");
    }
    int spill() {
        int rc = db_.open("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (rc == SQLITE_OK)
            rc = db_.exec(
                "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1024;"
                "CREATE TABLE place(pos INTEGER PRIMARY KEY, n INTEGER NOT NULL); BEGIN");
        if (rc == SQLITE_OK)
            rc = ins_.prepare(db_.get(), "INSERT INTO place(pos, n) VALUES (?1, ?2)");
        if (rc == SQLITE_OK) rc = get_.prepare(db_.get(), "SELECT n FROM place WHERE pos = ?1");
        if (rc != SQLITE_OK) return spill_failed(rc);
        std::vector<uint32_t> kept;
        kept.swap(memory_);
        for (const uint32_t pos : kept) {
            ins_.bind(1, pos);
            ins_.bind(2, count_++);
            if ((rc = sql_run(ins_)) != SQLITE_OK) return spill_failed(rc);
        }
        return kStatusOk;
    }
    SqlDatabase db_;  // opened at the spill
    SqlStatement ins_, get_;
    std::vector<uint32_t> memory_;
    uint32_t count_ = 0;  // places in the database
};

int write_records(Source& s, NativeWriterHandle& w, RecordPlaces& places) {
    SqlStatement st;
    if (st.prepare(s.data.db.get(), "SELECT pos, data FROM rec ORDER BY pos") != SQLITE_OK)
        return recmgr_fail(kStatusIoError, "writeback_native", "the records cannot be listed");
    std::vector<uint8_t> buf;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const uint32_t pos = static_cast<uint32_t>(st.column_int(0));
        const std::string_view data = st.column_blob(1);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
        size_t n = data.size();
        if (n == 0) {
            const int status = shadow_read(s.shadow, pos, buf);
            if (status != kStatusOk) return status;
            p = buf.data();
            n = buf.size();
        }
        int status = places.add(pos);
        if (status == kStatusOk) status = native_write_record(w, p, n);
        if (status != kStatusOk) return status;
    }
    return rc == SQLITE_DONE ? kStatusOk : listing_failed(s, rc);
}

int write_entries(Source& s, NativeWriterHandle& w, size_t k, RecordPlaces& places) {
    char sql[96];
    std::snprintf(sql, sizeof sql, "SELECT pos, raw FROM k%d ORDER BY ek, dup",
                  static_cast<int>(k));
    SqlStatement st;
    if (st.prepare(s.data.db.get(), sql) != SQLITE_OK)
        return recmgr_fail(kStatusIoError, "writeback_native",
                           "key " + std::to_string(k) + "'s entries cannot be listed");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const uint32_t pos = static_cast<uint32_t>(st.column_int(0));
        uint32_t place = 0;
        int status = places.find(pos, place);
        if (status != kStatusOk) return status;
        std::string raw(st.column_blob(1));
        status = record_raw_key(s.read, s.data, s.shadow, s.spec, k, pos, raw);
        if (status != kStatusOk) return status;
        status = native_write_entry(w, k, reinterpret_cast<const uint8_t*>(raw.data()), place);
        if (status != kStatusOk) return status;
    }
    return rc == SQLITE_DONE ? kStatusOk : listing_failed(s, rc);
}

}  // namespace

int writeback_totals(RecordRead& read, StoreDb& data, NativeShadow& shadow, const FileSpec& spec,
                     uint64_t& records, uint64_t& bytes) {
    const int ready = shadow_need_records(shadow, data);
    if (ready != kStatusOk) return ready;
    Source s{read, data, shadow, spec};
    // Every record of a fixed-length file is its record length long.
    SqlStatement count;
    const char* sql = spec.variable ? "SELECT count(*), coalesce(sum(length(data)), 0) FROM rec"
                                    : "SELECT count(*), 0 FROM rec";
    if (count.prepare(data.db.get(), sql) != SQLITE_OK)
        return recmgr_fail(kStatusIoError, "writeback_totals", "the records cannot be counted");
    int rc = count.step();
    if (rc != SQLITE_ROW) return listing_failed(s, rc);
    records = static_cast<uint64_t>(count.column_int(0));
    bytes = static_cast<uint64_t>(count.column_int(1));
    count = SqlStatement();
    if (!spec.variable) return bytes = records * spec.record_length, kStatusOk;
    SqlStatement left;
    if (left.prepare(data.db.get(), "SELECT pos FROM rec WHERE length(data) = 0") != SQLITE_OK)
        return recmgr_fail(kStatusIoError, "writeback_totals", "the records cannot be listed");
    std::vector<uint8_t> buf;
    while ((rc = left.step()) == SQLITE_ROW) {
        const int status = shadow_read(shadow, static_cast<uint32_t>(left.column_int(0)), buf);
        if (status != kStatusOk) return status;
        bytes += buf.size();
    }
    return rc == SQLITE_DONE ? kStatusOk : listing_failed(s, rc);
}

void writeback_test_set_places_in_memory(size_t records) {
    g_places_in_memory = records ? records : kPlacesInMemory;
}

int writeback_native(RecordRead& read, StoreDb& data, NativeShadow& shadow, const FileSpec& spec,
                     const std::string& path, const NativeHeader* like, std::string* why_failed) {
    const int ready = shadow_need_records(shadow, data);
    if (ready != kStatusOk) return ready;
    Source s{read, data, shadow, spec};
    SqlStatement count;
    if (count.prepare(data.db.get(), "SELECT count(*) FROM rec") != SQLITE_OK ||
        count.step() != SQLITE_ROW)
        return recmgr_fail(kStatusIoError, "writeback_native", "the records cannot be counted");
    const uint32_t records = static_cast<uint32_t>(count.column_int(0));
    count = SqlStatement();
    const std::string target = path + "-writing";
    NativeWriterHandle w;
    std::string why;
    int status = native_write_begin(w, target, spec, records, like, why);
    RecordPlaces places(records);
    if (status == kStatusOk) status = write_records(s, w, places);
    for (size_t k = 0; status == kStatusOk && k < spec.keys.size(); ++k)
        status = write_entries(s, w, k, places);
    if (status == kStatusOk) status = native_write_finish(w, why);
    if (status != kStatusOk) {
        native_write_abort(w);
        // A record or an entry the writer refused has its words in the failure's detail.
        if (why.empty() && recmgr_failure().status == status) why = recmgr_failure().why;
        // The writer's words begin with the name of the file it writes aside.
        const std::string aside = native_base_name(target) + ": ";
        const std::string words =
            why.compare(0, aside.size(), aside) == 0 ? why.substr(aside.size()) : why;
        if (why_failed) *why_failed = words;
        return recmgr_fail(status, "writeback_native", words);
    }
    // The new file takes the place of the old one with its owner, group and permissions (as
    // far as this process may give them: a change already made is not refused for an owner).
    struct stat old;
    if (::stat(path.c_str(), &old) == 0) regular_keep_owner(target, old);
    if (::rename(target.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(target.c_str());
        return recmgr_fail(
            durable_status(e), "writeback_native",
            "the file written aside cannot take the file's name: " + std::string(std::strerror(e)));
    }
    // Until the folder is on the disk a power loss may bring the old file back: the caller
    // keeps what it wrote from (a shadow's files stay for the next open).
    const int named = durable_sync_folder(path, "writeback_native");
    if (named != kStatusOk && why_failed) *why_failed = recmgr_failure().why;
    return named;
}

int writeback_shadow(RecordRead& read, StoreDb& data, NativeShadow& shadow, const FileSpec& spec) {
    const int status =
        writeback_native(read, data, shadow, spec, shadow.native_path, &shadow.native->h);
    if (status == kStatusOk) shadow_written_back(shadow);
    return status;
}
