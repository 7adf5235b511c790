// RAII wrappers around SQLite's connection and statement handles, with small bind helpers.
//
// No SQL text is ever built from a caller's data: statements are fixed texts, compiled
// once per file or per handle, and every value reaches SQLite through a bind.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "recmgr/base/regular.h"

class SqlStatement {
  public:
    SqlStatement() = default;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    SqlStatement(SqlStatement&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    SqlStatement& operator=(SqlStatement&& o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~SqlStatement() { sqlite3_finalize(s_); }

    // Compiles `sql`; returns an SQLite result code.
    int prepare(sqlite3* db, const char* sql) {
        sqlite3_finalize(s_);
        s_ = nullptr;
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
    }
    bool ready() const { return s_ != nullptr; }
    sqlite3_stmt* get() const { return s_; }

    // Ends a running step and clears the bindings, so the statement holds no row.
    void reset() {
        if (s_) sqlite3_reset(s_);
    }
    int step() { return sqlite3_step(s_); }

    void bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
    // Binds the bytes themselves, no copy: only for a statement stepped and reset while they
    // are there (sql_run, or a lookup of one row). A statement kept open for stepping
    // outlives the caller's buffer and takes bind_blob_copy.
    void bind_blob(int i, const void* p, size_t n) {
        sqlite3_bind_blob(s_, i, n ? p : "", static_cast<int>(n), SQLITE_STATIC);
    }
    void bind_blob(int i, std::string_view v) { bind_blob(i, v.data(), v.size()); }
    // Binds a copy: for a statement that keeps stepping after the bytes are gone.
    void bind_blob_copy(int i, std::string_view v) {
        sqlite3_bind_blob(s_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                          SQLITE_TRANSIENT);
    }

    int64_t column_int(int i) const { return sqlite3_column_int64(s_, i); }
    std::string_view column_blob(int i) const {
        const void* p = sqlite3_column_blob(s_, i);
        const int n = sqlite3_column_bytes(s_, i);
        return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n))
                 : std::string_view();
    }

  private:
    sqlite3_stmt* s_ = nullptr;
};

// Runs a statement that returns no rows, then resets it and drops its bindings (no pointer
// to the caller's bytes stays behind); an SQLite result code.
inline int sql_run(SqlStatement& st) {
    const int rc = st.step();
    st.reset();
    sqlite3_clear_bindings(st.get());
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

class SqlDatabase {
  public:
    SqlDatabase() = default;
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;
    ~SqlDatabase() { close(); }

    int open(const char* path, int flags) {
        // SQLite's count of its heap use takes a global lock at every allocation and
        // nothing here reads it; the setting only takes before SQLite's first use.
        static const int memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        (void)memstatus_off;
        regular_guard_sqlite();  // SQLite's own opens never block on a FIFO or a device
        close();
        return sqlite3_open_v2(path, &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    // Every statement of this connection must be finalized before.
    void close() {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    sqlite3* get() const { return db_; }
    // Runs fixed SQL text (several statements allowed); returns an SQLite result code.
    int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  private:
    sqlite3* db_ = nullptr;
};
