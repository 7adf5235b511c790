// Database files read through one map of the whole file, WAL files' appends gathered
// (filemap.h): a VFS in front of the unix VFS whose database files answer SQLite's page
// fetches themselves and whose WAL files write in fewer, larger calls.
#include "recmgr/base/filemap.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/bytes.h"

namespace {

// The longest map taken: past it a file is read as before (address room is plenty on a
// 64-bit system, not on a 32-bit one).
constexpr uint64_t kMaxMap = sizeof(void*) >= 8 ? uint64_t{1} << 40 : uint64_t{1} << 30;
// The most a WAL file's gathered appends hold before they are written: the unix VFS writes
// less than 128 KB a call (it cuts a longer write's length to its low 17 bits).
constexpr size_t kGatherBytes = 120u << 10;

// A database or WAL file of the mapping VFS: the unix VFS's own file lies behind this struct.
struct MapFile {
    sqlite3_file base;    // the mapping VFS's methods
    sqlite3_file* real;   // the unix VFS's file
    int fd;               // the unix VFS's descriptor of it (-1: not known, nothing mapped)
    bool wanted;          // the connection asks for a map (mmap_size above 0)
    sqlite3_int64 limit;  // what it last set, given back when it asks
    const uint8_t* map;   // the whole file as it was at the map, or null
    uint64_t length;      // the map's length
    int out;              // pages fetched and not yet given back
    // A WAL file's appends gathered (kGatherBytes at most) and written by one call: SQLite
    // writes each frame by two calls, its header and its page.
    uint8_t* gather;          // the appends not yet written, or null (calls go through)
    sqlite3_int64 gather_at;  // the file offset of their first byte
    size_t gathered;          // their length
    sqlite3_int64 commit_at;  // where the page of the commit frame just headed goes, or -1
    const char* name;         // the name SQLite opened it by (a database's: its WAL's key)
    MapFile* partner;         // a database's open WAL, a WAL's database, or null
};

sqlite3_vfs* g_base = nullptr;  // the unix VFS
std::mutex g_mains_lock;
std::vector<MapFile*> g_mains;  // the open database files, for their WALs to find
sqlite3_vfs g_vfs{};
thread_local int g_opened_fd = -1;    // the last descriptor the checked open gave the unix VFS
thread_local FilemapCounts g_counts;  // filemap_counts

MapFile* of(sqlite3_file* f) {
    return reinterpret_cast<MapFile*>(f);
}
sqlite3_file* real(sqlite3_file* f) {
    return of(f)->real;
}

void unmap(MapFile& m) {
    if (m.map) ::munmap(const_cast<uint8_t*>(m.map), m.length);
    m.map = nullptr;
    m.length = 0;
}

// Maps the whole file as it is now (none when it is empty, too long or cannot be mapped:
// then its pages are read).
void remap(MapFile& m) {
    unmap(m);
    sqlite3_int64 size = 0;
    if (m.fd < 0 || m.real->pMethods->xFileSize(m.real, &size) != SQLITE_OK || size <= 0 ||
        static_cast<uint64_t>(size) > kMaxMap)
        return;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, m.fd, 0);
    if (p == MAP_FAILED) return;
    m.map = static_cast<const uint8_t*>(p);
    m.length = static_cast<uint64_t>(size);
}

// Writes a WAL file's gathered appends (SQLITE_OK when there are none). A failure keeps
// them, to be written again at the next call that needs them (a sync, a read of them, the
// file's size, another write): the file is then as if the writes were only late, and SQLite
// learns of the failure at that call.
int flush(MapFile& m) {
    if (m.gathered == 0) return SQLITE_OK;
    const int rc =
        m.real->pMethods->xWrite(m.real, m.gather, static_cast<int>(m.gathered), m.gather_at);
    if (rc == SQLITE_OK) m.gathered = 0;
    return rc;
}
// The end of the connection's write lock on the WAL: the gathered appends are written (what
// a rollback left, frames no commit names, as they would have been without gathering) and
// forgotten, so that none of them is written after another writer's frames.
void release_gathered(MapFile& w) {
    flush(w);
    w.gathered = 0;
    w.commit_at = -1;
}

// True when the gathered appends hold all of [o, o + n).
bool holds(const MapFile& m, sqlite3_int64 o, int n) {
    return m.gathered && o >= m.gather_at &&
           o + n <= m.gather_at + static_cast<sqlite3_int64>(m.gathered);
}

int gather_write(MapFile& m, const void* p, int n, sqlite3_int64 o) {
    const auto len = static_cast<size_t>(n);
    // A frame written again while it is still gathered (SQLite rewrites a page the same
    // transaction spilled): in place.
    if (holds(m, o, n)) {
        std::memcpy(m.gather + (o - m.gather_at), p, len);
        return SQLITE_OK;
    }
    if (m.gathered && o == m.gather_at + static_cast<sqlite3_int64>(m.gathered) &&
        m.gathered + len <= kGatherBytes) {
        std::memcpy(m.gather + m.gathered, p, len);
        m.gathered += len;
        return SQLITE_OK;
    }
    const int rc = flush(m);
    if (rc != SQLITE_OK) return rc;
    if (!m.gather || len >= kGatherBytes) return m.real->pMethods->xWrite(m.real, p, n, o);
    std::memcpy(m.gather, p, len);
    m.gather_at = o;
    m.gathered = len;
    return SQLITE_OK;
}

// A commit frame (its header's second word, the database's size after the commit, is not 0)
// is written out as soon as its page is there, whatever the sync setting: once SQLite has
// published the commit, another connection may read its frames from the file.
int wal_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    MapFile& m = *of(f);
    if (n == 24 && be_get32(static_cast<const uint8_t*>(p) + 4) != 0) m.commit_at = o + 24;
    int rc = gather_write(m, p, n, o);
    if (rc == SQLITE_OK && o == m.commit_at) {
        m.commit_at = -1;
        rc = flush(m);
    }
    return rc;
}
int wal_read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    MapFile& m = *of(f);
    if (holds(m, o, n)) {
        std::memcpy(p, m.gather + (o - m.gather_at), static_cast<size_t>(n));
        return SQLITE_OK;
    }
    // A read over part of them: they are written first.
    if (m.gathered && o < m.gather_at + static_cast<sqlite3_int64>(m.gathered) &&
        o + n > m.gather_at) {
        const int rc = flush(m);
        if (rc != SQLITE_OK) return rc;
    }
    return real(f)->pMethods->xRead(real(f), p, n, o);
}
int wal_truncate(sqlite3_file* f, sqlite3_int64 n) {
    const int rc = flush(*of(f));
    if (rc != SQLITE_OK) return rc;
    return real(f)->pMethods->xTruncate(real(f), n);
}
int wal_sync(sqlite3_file* f, int flags) {
    const int rc = flush(*of(f));
    if (rc != SQLITE_OK) return rc;
    return real(f)->pMethods->xSync(real(f), flags);
}
int wal_size(sqlite3_file* f, sqlite3_int64* n) {
    const int rc = flush(*of(f));
    if (rc != SQLITE_OK) return rc;
    return real(f)->pMethods->xFileSize(real(f), n);
}
// A closing file is no longer its partner's, nor (a database) among the open ones.
void forget_file(MapFile& m) {
    std::lock_guard<std::mutex> hold(g_mains_lock);
    g_mains.erase(std::remove(g_mains.begin(), g_mains.end(), &m), g_mains.end());
    if (m.partner) m.partner->partner = nullptr;
    m.partner = nullptr;
}

int wal_close(sqlite3_file* f) {
    MapFile& m = *of(f);
    forget_file(m);
    const int rc = flush(m);
    sqlite3_free(m.gather);
    m.gather = nullptr;
    const int closed = real(f)->pMethods->xClose(real(f));
    return rc != SQLITE_OK ? rc : closed;
}

int map_close(sqlite3_file* f) {
    MapFile& m = *of(f);
    unmap(m);
    forget_file(m);
    return real(f)->pMethods->xClose(real(f));
}
int map_read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), p, n, o);
}
int map_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xWrite(real(f), p, n, o);
}
int map_truncate(sqlite3_file* f, sqlite3_int64 n) {
    MapFile& m = *of(f);
    // A shorter file under the map would fault at its old end: the next fetch maps again.
    if (m.out == 0) unmap(m);
    return real(f)->pMethods->xTruncate(real(f), n);
}
int map_sync(sqlite3_file* f, int flags) {
    return real(f)->pMethods->xSync(real(f), flags);
}
int map_size(sqlite3_file* f, sqlite3_int64* n) {
    return real(f)->pMethods->xFileSize(real(f), n);
}
int map_lock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xLock(real(f), l);
}
int map_unlock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xUnlock(real(f), l);
}
int map_reserved(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
// The map's size is the mapping VFS's own: the unix VFS keeps its limit of none and never
// maps (one map of a file, not two). Every other control goes to the unix VFS as it comes:
// none needs a WAL's gathered appends written (a size hint only extends the file).
int map_control(sqlite3_file* f, int op, void* arg) {
    if (op != SQLITE_FCNTL_MMAP_SIZE) return real(f)->pMethods->xFileControl(real(f), op, arg);
    MapFile& m = *of(f);
    auto* limit = static_cast<sqlite3_int64*>(arg);
    const sqlite3_int64 asked = *limit;
    *limit = m.limit;
    if (asked >= 0) {
        m.limit = asked;
        m.wanted = asked > 0;
        if (!m.wanted && m.out == 0) unmap(m);
    }
    return SQLITE_OK;
}
int map_sector(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int map_chars(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int map_shm_map(sqlite3_file* f, int i, int sz, int ext, void volatile** pp) {
    return real(f)->pMethods->xShmMap(real(f), i, sz, ext, pp);
}
// The WAL's write lock is the shared memory's lock 0: before it goes, the WAL's gathered
// appends do.
int map_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    MapFile& m = *of(f);
    if ((flags & SQLITE_SHM_UNLOCK) && offset <= 0 && offset + n > 0 && m.partner)
        release_gathered(*m.partner);
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void map_shm_barrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int map_shm_unmap(sqlite3_file* f, int del) {
    return real(f)->pMethods->xShmUnmap(real(f), del);
}

// A page from the map, or none (*pp null: SQLite reads it). A file that has grown past the
// map is mapped again, but only once no fetched page is out.
int map_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** pp) {
    MapFile& m = *of(f);
    *pp = nullptr;
    if (!m.wanted || offset < 0 || amount <= 0) {
        ++g_counts.declined;
        return SQLITE_OK;
    }
    const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(amount);
    if ((!m.map || end > m.length) && m.out == 0) remap(m);
    if (!m.map || end > m.length) {
        ++g_counts.declined;
        return SQLITE_OK;
    }
    *pp = const_cast<uint8_t*>(m.map + offset);
    ++m.out;
    ++g_counts.served;
    return SQLITE_OK;
}
// A page given back (p), or (p null) the whole map, which may no longer fit the file.
int map_unfetch(sqlite3_file* f, sqlite3_int64, void* p) {
    MapFile& m = *of(f);
    if (p && m.out > 0) --m.out;
    if (m.out == 0 && (!p || !m.wanted)) unmap(m);
    return SQLITE_OK;
}

const sqlite3_io_methods kMethods{
    3,          map_close,   map_read,     map_write,       map_truncate,  map_sync,
    map_size,   map_lock,    map_unlock,   map_reserved,    map_control,   map_sector,
    map_chars,  map_shm_map, map_shm_lock, map_shm_barrier, map_shm_unmap, map_fetch,
    map_unfetch};
// A WAL file's: its appends gathered; no fetch (SQLite maps no WAL).
const sqlite3_io_methods kWalMethods{1,           wal_close,  wal_read,  wal_write,  wal_truncate,
                                     wal_sync,    wal_size,   map_lock,  map_unlock, map_reserved,
                                     map_control, map_sector, map_chars, nullptr,    nullptr,
                                     nullptr,     nullptr,    nullptr,   nullptr};

int map_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    const bool wal = flags & SQLITE_OPEN_WAL;
    // Journals and temporary files are the unix VFS's own, in the same room.
    if (!(flags & SQLITE_OPEN_MAIN_DB) && !wal) return g_base->xOpen(g_base, name, f, flags, out);
    MapFile& m = *of(f);
    m.real = reinterpret_cast<sqlite3_file*>(&m + 1);
    m.fd = -1;
    m.wanted = false;
    m.limit = 0;
    m.map = nullptr;
    m.length = 0;
    m.out = 0;
    m.gather = nullptr;
    m.gather_at = 0;
    m.gathered = 0;
    m.commit_at = -1;
    m.name = name;
    m.partner = nullptr;
    g_opened_fd = -1;
    const int rc = g_base->xOpen(g_base, name, m.real, flags, out);
    if (rc != SQLITE_OK) {
        m.base.pMethods = nullptr;
        return rc;
    }
    if (wal) {
        m.base.pMethods = &kWalMethods;
        // A WAL whose database is not known here gathers nothing: its calls go through.
        std::lock_guard<std::mutex> hold(g_mains_lock);
        const char* db = sqlite3_filename_database(name);
        for (MapFile* d : g_mains)
            if (d->name == db && !d->partner) {
                m.partner = d;
                d->partner = &m;
                m.gather = static_cast<uint8_t*>(sqlite3_malloc(static_cast<int>(kGatherBytes)));
                break;
            }
        return SQLITE_OK;
    }
    {
        std::lock_guard<std::mutex> hold(g_mains_lock);
        g_mains.push_back(&m);
    }
    // A descriptor the unix VFS reused from an earlier open of the file passed no open: the
    // file is then read as before.
    m.fd = g_opened_fd;
    g_opened_fd = -1;
    m.base.pMethods = &kMethods;
    return SQLITE_OK;
}

}  // namespace

void filemap_opened(int fd) {
    g_opened_fd = fd;
}

void filemap_install() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* d = sqlite3_vfs_find(nullptr);
        if (!d || std::strcmp(d->zName, "unix") != 0) return;
        g_base = d;
        g_vfs = *d;
        g_vfs.pNext = nullptr;
        g_vfs.zName = "vuq-map";
        g_vfs.szOsFile = static_cast<int>(sizeof(MapFile)) + d->szOsFile;
        g_vfs.xOpen = map_open;
        sqlite3_vfs_register(&g_vfs, 1);
    });
}

FilemapCounts filemap_counts() {
    return g_counts;
}
