// Tests only: an SQLite VFS over the default one. Its files pass every call through to the
// default VFS's file, except the methods a test replaces in vfs_shim_methods() (to fail a
// write, end the process at a sync, hold a lock). Installed as the default VFS in the
// process, or the forked child, that needs it.
#pragma once

#include <sqlite3.h>

struct VfsShimFile {
    sqlite3_file base;   // the shim's methods
    sqlite3_file* real;  // the default VFS's file, allocated behind this struct
    int flags;           // the open's flags: which file it is (database, journal, WAL)
};

inline sqlite3_file* vfs_shim_real(sqlite3_file* f) {
    return reinterpret_cast<VfsShimFile*>(f)->real;
}
inline int vfs_shim_flags(sqlite3_file* f) {
    return reinterpret_cast<VfsShimFile*>(f)->flags;
}

namespace vfs_shim_detail {

inline sqlite3_file* r(sqlite3_file* f) {
    return vfs_shim_real(f);
}
inline int close(sqlite3_file* f) {
    return r(f)->pMethods->xClose(r(f));
}
inline int read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    return r(f)->pMethods->xRead(r(f), p, n, o);
}
inline int write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    return r(f)->pMethods->xWrite(r(f), p, n, o);
}
inline int truncate(sqlite3_file* f, sqlite3_int64 n) {
    return r(f)->pMethods->xTruncate(r(f), n);
}
inline int sync(sqlite3_file* f, int flags) {
    return r(f)->pMethods->xSync(r(f), flags);
}
inline int size(sqlite3_file* f, sqlite3_int64* n) {
    return r(f)->pMethods->xFileSize(r(f), n);
}
inline int lock(sqlite3_file* f, int l) {
    return r(f)->pMethods->xLock(r(f), l);
}
inline int unlock(sqlite3_file* f, int l) {
    return r(f)->pMethods->xUnlock(r(f), l);
}
inline int reserved(sqlite3_file* f, int* out) {
    return r(f)->pMethods->xCheckReservedLock(r(f), out);
}
inline int control(sqlite3_file* f, int op, void* a) {
    return r(f)->pMethods->xFileControl(r(f), op, a);
}
inline int sector(sqlite3_file* f) {
    return r(f)->pMethods->xSectorSize(r(f));
}
inline int chars(sqlite3_file* f) {
    return r(f)->pMethods->xDeviceCharacteristics(r(f));
}
inline int shm_map(sqlite3_file* f, int i, int sz, int ext, void volatile** pp) {
    return r(f)->pMethods->xShmMap(r(f), i, sz, ext, pp);
}
inline int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return r(f)->pMethods->xShmLock(r(f), offset, n, flags);
}
inline void shm_barrier(sqlite3_file* f) {
    r(f)->pMethods->xShmBarrier(r(f));
}
inline int shm_unmap(sqlite3_file* f, int del) {
    return r(f)->pMethods->xShmUnmap(r(f), del);
}

struct State {
    sqlite3_vfs* base = nullptr;  // the default VFS, set at install
    sqlite3_vfs vfs{};
    sqlite3_io_methods methods{2,        close,       read,      write,   truncate, sync,  size,
                               lock,     unlock,      reserved,  control, sector,   chars, shm_map,
                               shm_lock, shm_barrier, shm_unmap, nullptr, nullptr};
};
inline State& state() {
    static State s;
    return s;
}

inline int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    VfsShimFile* s = reinterpret_cast<VfsShimFile*>(f);
    s->real = reinterpret_cast<sqlite3_file*>(s + 1);
    s->flags = flags;
    sqlite3_vfs* base = state().base;
    const int rc = base->xOpen(base, name, s->real, flags, out);
    s->base.pMethods = rc == SQLITE_OK ? &state().methods : nullptr;
    return rc;
}

}  // namespace vfs_shim_detail

// The methods every shim file gets: pass-through, until a test replaces some.
inline sqlite3_io_methods& vfs_shim_methods() {
    return vfs_shim_detail::state().methods;
}

// Makes the shim the default VFS: every database opened from now on goes through it.
// Once per process; later calls change nothing.
inline void vfs_shim_install(const char* name) {
    vfs_shim_detail::State& s = vfs_shim_detail::state();
    if (s.base) return;
    s.base = sqlite3_vfs_find(nullptr);
    s.vfs = *s.base;
    s.vfs.zName = name;
    s.vfs.szOsFile = static_cast<int>(sizeof(VfsShimFile)) + s.base->szOsFile;
    s.vfs.xOpen = vfs_shim_detail::open;
    sqlite3_vfs_register(&s.vfs, 1);
}
