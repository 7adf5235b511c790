// Fault loop: the Nth write, sync or truncate SQLite makes fails (a full disk), for N = 1,
// 2, 3 ... until a run completes; after each run the file must open, pass the integrity
// check and hold every record whose Insert returned 0, and none whose Insert failed.
#include <sqlite3.h>

#include <map>
#include <set>

#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"

namespace {

using namespace rmtest;

// A VFS over the default one whose files fail every write, sync and truncate once armed
// and `g_left` of them have passed.
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;
long g_left = -1;  // -1: never fail
bool g_hit = false;

struct ShimFile {
    sqlite3_file base;   // our methods
    sqlite3_file* real;  // the default VFS's file, allocated behind this struct
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f)->real;
}

bool fail_now() {
    if (g_left < 0) return false;
    if (g_left == 0) {
        g_hit = true;
        return true;
    }
    --g_left;
    return false;
}

int shim_close(sqlite3_file* f) {
    return real(f)->pMethods->xClose(real(f));
}
int shim_read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), p, n, o);
}
int shim_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    return fail_now() ? SQLITE_FULL : real(f)->pMethods->xWrite(real(f), p, n, o);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 n) {
    return fail_now() ? SQLITE_IOERR_TRUNCATE : real(f)->pMethods->xTruncate(real(f), n);
}
// A sync that does not fail is skipped: power loss is not what this test is about, and the
// loop runs a hundred sessions.
int shim_sync(sqlite3_file*, int) {
    return fail_now() ? SQLITE_IOERR_FSYNC : SQLITE_OK;
}
int shim_size(sqlite3_file* f, sqlite3_int64* n) {
    return real(f)->pMethods->xFileSize(real(f), n);
}
int shim_lock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xLock(real(f), l);
}
int shim_unlock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xUnlock(real(f), l);
}
int shim_reserved(sqlite3_file* f, int* r) {
    return real(f)->pMethods->xCheckReservedLock(real(f), r);
}
int shim_control(sqlite3_file* f, int op, void* a) {
    return real(f)->pMethods->xFileControl(real(f), op, a);
}
int shim_sector(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int shim_chars(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int shim_shm_map(sqlite3_file* f, int i, int sz, int ext, void volatile** pp) {
    return real(f)->pMethods->xShmMap(real(f), i, sz, ext, pp);
}
int shim_shm_lock(sqlite3_file* f, int o, int n, int fl) {
    return real(f)->pMethods->xShmLock(real(f), o, n, fl);
}
void shim_shm_barrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int shim_shm_unmap(sqlite3_file* f, int del) {
    return real(f)->pMethods->xShmUnmap(real(f), del);
}

int shim_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    ShimFile* s = reinterpret_cast<ShimFile*>(f);
    s->real = reinterpret_cast<sqlite3_file*>(s + 1);
    const int rc = g_base->xOpen(g_base, name, s->real, flags, out);
    s->base.pMethods = rc == SQLITE_OK ? &g_methods : nullptr;
    return rc;
}

void install_shim() {
    if (g_base) return;
    g_base = sqlite3_vfs_find(nullptr);
    g_vfs = *g_base;
    g_vfs.zName = "fault";
    g_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_base->szOsFile;
    g_vfs.xOpen = shim_open;
    g_methods = sqlite3_io_methods{
        2,          shim_close,   shim_read,     shim_write,       shim_truncate,  shim_sync,
        shim_size,  shim_lock,    shim_unlock,   shim_reserved,    shim_control,   shim_sector,
        shim_chars, shim_shm_map, shim_shm_lock, shim_shm_barrier, shim_shm_unmap, nullptr,
        nullptr};
    sqlite3_vfs_register(&g_vfs, 1);
}

constexpr uint16_t kLen = 30;

Bytes rec(uint32_t id, char fill) {
    Bytes r(kLen, static_cast<uint8_t>(fill));
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    r[4] = static_cast<uint8_t>(id % 5);
    return r;
}

TEST(Fault, EveryFailedWriteGivesAStatusAndLosesNothingReturned) {
    install_shim();
    store_test_set_fold_frames(8);  // folds, and their failures, come often
    int runs = 0;
    for (long n = 0;; ++n) {
        TempDir dir;
        ASSERT_EQ(create("f.dat", create_buffer(kLen, {{{1, 4, 0}}, {{5, 1, 0x03}}})), 0);
        std::map<uint32_t, Bytes> model;  // what every returned change left
        g_hit = false;
        g_left = n;
        Btr f;
        int16_t st = f.open("f.dat");
        if (st == 0) {
            for (uint32_t id = 1; id <= 24; ++id) {
                Bytes r = rec(id, 'a');
                st = f.insert(r);
                if (st == 0)
                    model[id] = r;
                else
                    EXPECT_TRUE(st == kStatusDiskFull || st == kStatusIoError)
                        << n << ": insert " << st;
                if (id % 7 == 0 && st == 0) {
                    Bytes u = rec(id, 'u');
                    if (f.update(u) == 0) model[id] = u;
                }
                if (id % 11 == 0 && st == 0 && f.erase(0) == 0) model.erase(id);
            }
            st = f.close();
            EXPECT_TRUE(st == 0 || st == kStatusDiskFull || st == kStatusIoError)
                << n << ": close " << st;
        }
        const bool hit = g_hit;
        g_left = -1;
        recmgr_stop();
        // Whatever failed, the file opens with exactly what the returned calls left.
        ASSERT_EQ(f.open("f.dat"), 0) << n;
        std::map<uint32_t, Bytes> found;
        Bytes out;
        for (int16_t s = f.get(kOpStepFirst, 0, out, kLen); s == 0;
             s = f.get(kOpStepNext, 0, out, kLen))
            found[static_cast<uint32_t>(out[0] << 24 | out[1] << 16 | out[2] << 8 | out[3])] = out;
        EXPECT_EQ(found, model) << "fault after " << n << " writes";
        ASSERT_EQ(f.close(), 0);
        EXPECT_EQ(integrity("f.dat"), "ok") << n;
        ++runs;
        if (!hit || HasFailure()) break;
    }
    store_test_set_fold_frames(0);
    EXPECT_GT(runs, 20);
}

}  // namespace
