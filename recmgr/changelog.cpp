// The change log: frames copied into a shared mapping of a reserved file, read back up to
// the first damaged one.
#include "recmgr/changelog.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/recmgr_contract.h"
#include "recmgr/base/durable.h"
#include "recmgr/base/failure.h"
#include "recmgr/base/regular.h"

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'R', 'M', 'L', 'O', 'G', '1'};
constexpr size_t kHeaderSize = 16;
constexpr size_t kFrameHeaderSize = 16;
// The first reserve. The fuzz build (VUQ_FUZZ_SIZES) takes a small one: its runs make a
// few changes each, and a reserve of megabytes per run would be most of a run's time.
#ifdef VUQ_FUZZ_SIZES
constexpr uint64_t kFirstReserve = 256u << 10;
#else
constexpr uint64_t kFirstReserve = 4u << 20;
#endif
// The longest body a frame can carry (its length is 32 bits). A transaction's frame holds
// all its changes, so no smaller bound holds; a damaged length fails the bounds check or
// the checksum.
constexpr uint64_t kMaxBody = 0xFFFFFFFFu - kFrameHeaderSize;
// The least step a reserve is taken in when the wanted one does not fit.
constexpr uint64_t kStep = 64u << 10;
// Room the log keeps reserved past its frames for the fold that commits them: the fold
// writes the changed pages to the WAL and then into the database (an estimate: for
// inserts, a byte of frames becomes somewhat more than a byte of new pages, written twice),
// so that space is held before a change is acknowledged and handed over
// (changelog_release) when the fold runs. Changes that dirty many pages each can need more:
// such a fold fails with 18 and keeps every frame (store.cpp).
constexpr uint64_t kFoldFactor = 3;
constexpr uint64_t kFoldMinimum = 64u << 10;

uint64_t g_sync_frames = kSyncFrames;  // changelog_test_set_sync
int64_t g_sync_millis = kSyncMillis;
void (*g_sync_hook)(const std::string&, uint64_t) = nullptr;

// The status of a failed system call on the log (`e` its error), with the failure's detail.
int failed(const std::string& path, const char* place, const char* what, int e) {
    return recmgr_fail(durable_status(e), place,
                       "the change log " + path + " " + what + ": " + std::strerror(e));
}

uint32_t frame_crc(uint64_t id, const uint8_t* seq_and_body, size_t n) {
    uint8_t idb[8];
    le_put64(idb, id);
    return changelog_crc32(changelog_crc32(0, idb, 8), seq_and_body, n);
}

// Reserves `capacity` bytes in the file and maps them (the old mapping goes).
// `err` gets the system's error of a failure.
int reserve(ChangeLog& log, uint64_t capacity, int& err) {
    const int e = ::posix_fallocate(log.fd, 0, static_cast<off_t>(capacity));
    if (e != 0) return durable_status(err = e);
    void* m = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, log.fd, 0);
    if (m == MAP_FAILED) return durable_status(err = errno);
    if (log.map) ::munmap(log.map, log.capacity);
    log.map = static_cast<uint8_t*>(m);
    log.capacity = capacity;
    return kStatusOk;
}

uint64_t round_up(uint64_t n) {
    return (n + kStep - 1) / kStep * kStep;
}

// The file's size needed for `frames_end` bytes of frames and the fold that commits them.
uint64_t needed(uint64_t frames_end) {
    return round_up(frames_end + kFoldFactor * (frames_end - kHeaderSize) + kFoldMinimum);
}

// Reserves `wanted` bytes, or just `need` when that much does not fit: a nearly full disk
// still takes every change it has room for.
// A reserve ahead that would take more than half the free space takes only what is needed,
// leaving the rest to the database, its WAL and the other files being written.
int reserve_fitting(ChangeLog& log, uint64_t wanted, uint64_t need) {
    struct statvfs v {};
    if (need < wanted && ::fstatvfs(log.fd, &v) == 0) {
        const uint64_t avail = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
        if (wanted > log.capacity && wanted - log.capacity > avail / 2) wanted = need;
    }
    int err = 0;
    int status = reserve(log, wanted, err);
    if (status == kStatusDiskFull && need < wanted) status = reserve(log, need, err);
    if (status != kStatusOk)
        return failed(log.path, "changelog", "cannot reserve the room it needs", err);
    return status;
}

// The frames behind the append point are not touched again in this session: each whole
// 256 KB behind it leaves the process's resident set (they stay in the page cache and the
// file, so nothing a killed process could lose), and memory stays flat however many
// changes are made between two folds.
void release_behind(ChangeLog& log) {
    constexpr uint64_t kChunk = 256u << 10;
    const uint64_t behind = log.size / kChunk * kChunk;
    if (behind <= log.released) return;
    ::madvise(log.map + log.released, behind - log.released, MADV_DONTNEED);
    log.released = behind;
}

// The coarse clock costs a few nanoseconds a call, and its few milliseconds of grain are
// far below kSyncMillis.
int64_t now_millis() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Puts every byte of the log written so far on the disk: fdatasync writes the file's dirty
// pages, those of the shared mapping too, and the size and extents needed to read them.
int sync_log(ChangeLog& log) {
    if (durable_sync(log.fd, false) != 0)
        return failed(log.path, "changelog", "cannot be synced to the disk", errno);
    log.synced = log.size;
    log.unsynced = 0;
    log.synced_at = now_millis();
    if (g_sync_hook) g_sync_hook(log.path, log.synced);
    return kStatusOk;
}

// Slicing-by-8 tables of the reflected polynomial 0xEDB88320.
struct CrcTables {
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

}  // namespace

uint32_t changelog_crc32(uint32_t crc, const uint8_t* p, size_t n) {
    static const CrcTables tables;
    const auto& t = tables.t;
    crc = ~crc;
    while (n >= 8) {
        const uint32_t lo = le_get32(p) ^ crc;
        const uint32_t hi = le_get32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string changelog_path(const std::string& data_path) {
    return data_path + "-changes";
}

int changelog_create(ChangeLog& log, const std::string& path, uint64_t id) {
    changelog_close(log, false);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed(path, "changelog", "cannot be made", errno);
    log.fd = fd;
    log.path = path;
    const int status = reserve_fitting(log, kFirstReserve, needed(kHeaderSize));
    if (status != kStatusOk) {
        changelog_close(log, true);
        return status;
    }
    std::memcpy(log.map, kMagic, 8);
    le_put64(log.map + 8, id);
    log.id = id;
    log.size = kHeaderSize;
    log.frames = 0;
    const int synced = sync_log(log);
    if (synced != kStatusOk) {
        changelog_close(log, true);
        return synced;
    }
    // The new name, on the disk: without it a log's frames could be lost with their name.
    const int named = durable_sync_folder(path, "changelog");
    if (named != kStatusOk) changelog_close(log, true);  // it holds no frame yet
    return named;
}

int changelog_append(ChangeLog& log, uint64_t seq, const uint8_t* body, size_t n) {
    // A log without its mapping (the last fold could not reserve room) reserves it below.
    if (log.fd < 0)
        return recmgr_fail(kStatusIoError, "changelog",
                           "the change log " + log.path + " is closed");
    if (n > kMaxBody)  // the length field cannot say it
        return recmgr_fail(kStatusDiskFull, "changelog",
                           "a change of " + std::to_string(n) +
                               " bytes is longer than a frame of the change log can hold");
    const uint64_t end = log.size + kFrameHeaderSize + n;
    const uint64_t need = needed(end);
    if (need > log.capacity) {
        uint64_t grown = std::max<uint64_t>(log.capacity * 2, kFirstReserve);
        while (grown < need) grown *= 2;
        const int status = reserve_fitting(log, grown, need);
        if (status != kStatusOk) return status;
    }
    uint8_t* f = log.map + log.size;
    if (n) std::memcpy(f + kFrameHeaderSize, body, n);
    le_put64(f + 8, seq);
    le_put32(f + 4, frame_crc(log.id, f + 8, 8 + n));
    le_put32(f, static_cast<uint32_t>(n));
    const uint64_t start = log.size;
    log.size = end;
    if (++log.unsynced >= g_sync_frames || now_millis() - log.synced_at >= g_sync_millis) {
        const int status = sync_log(log);
        if (status != kStatusOk) {
            // Not acknowledged, so not in the log: a zero header ends a replay before it.
            std::memset(f, 0, kFrameHeaderSize);
            log.size = start;
            --log.unsynced;
            return status;
        }
    }
    ++log.frames;
    release_behind(log);
    return kStatusOk;
}

int changelog_release(ChangeLog& log) {
    if (!log.map) return kStatusOk;  // nothing reserved
    const uint64_t keep = round_up(log.size);
    if (keep >= log.capacity) return kStatusOk;
    // The mapping shrinks first: no page past the file's end stays mapped.
    void* m = ::mremap(log.map, log.capacity, keep, 0);
    if (m == MAP_FAILED) return failed(log.path, "changelog", "cannot give back its room", errno);
    log.map = static_cast<uint8_t*>(m);
    log.capacity = keep;
    if (log.released > keep) log.released = keep;
    if (::ftruncate(log.fd, static_cast<off_t>(keep)) != 0)
        return failed(log.path, "changelog", "cannot give back its room", errno);
    return kStatusOk;
}

int changelog_truncate(ChangeLog& log) {
    if (log.fd < 0)
        return recmgr_fail(kStatusIoError, "changelog",
                           "the change log " + log.path + " is closed and cannot be emptied");
    // Cutting the file drops the old frames' blocks; reserving again gives zeros behind the
    // header, so no earlier frame can follow the next one. When the old reserve no longer
    // fits (the fold took the space), the log keeps what does; the next change that needs
    // more gets 18.
    if (log.map) ::munmap(log.map, log.capacity);
    log.map = nullptr;
    const uint64_t wanted = std::max(log.capacity, kFirstReserve);
    log.capacity = 0;
    if (::ftruncate(log.fd, static_cast<off_t>(kHeaderSize)) != 0) {
        const int e = errno;
        const std::string path = log.path;
        changelog_close(log, false);
        return failed(path, "changelog", "cannot be emptied", e);
    }
    log.size = kHeaderSize;
    log.frames = 0;
    log.released = 0;
    // The header is on the disk since the log was created. The frames behind it are
    // committed in the database, whether the cut reaches the disk or not: a replay skips them.
    log.synced = kHeaderSize;
    log.unsynced = 0;
    log.synced_at = now_millis();
    if (g_sync_hook) g_sync_hook(log.path, log.synced);
    // Without a reserve the log stays open, header only: the next append tries again.
    const int status = reserve_fitting(log, wanted, needed(kHeaderSize));
    if (status != kStatusOk) return status;
    log.frames = 0;
    log.released = 0;
    return kStatusOk;
}

void changelog_close(ChangeLog& log, bool remove) {
    if (log.map) ::munmap(log.map, log.capacity);
    log.map = nullptr;
    log.capacity = 0;
    log.released = 0;
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
    if (remove && !log.path.empty()) ::unlink(log.path.c_str());
    log.size = 0;
    log.frames = 0;
    log.synced = 0;
    log.unsynced = 0;
}

void changelog_test_set_sync(uint64_t frames, int64_t millis,
                             void (*hook)(const std::string& path, uint64_t synced)) {
    g_sync_frames = frames ? frames : kSyncFrames;
    g_sync_millis = millis ? millis : kSyncMillis;
    g_sync_hook = hook;
}

namespace {

// Reads `n` bytes at `at`; false when they are not all there.
bool read_exact(int fd, uint64_t at, uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        at += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

// One frame at a time, in one reused buffer: the log of a large fold (and the reserve
// behind it) is never held in memory whole.
bool changelog_scan(const std::string& path, uint64_t& id, const ChangeVisitor& visit,
                    bool* unreadable) {
    if (unreadable) *unreadable = false;
    const int fd = regular_open(path, O_RDONLY);  // a FIFO put in its place: unreadable
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (unreadable) *unreadable = errno != ENOENT && errno != ENOTDIR;
        if (fd >= 0) ::close(fd);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint8_t h[kFrameHeaderSize];
    if (size < kHeaderSize || !read_exact(fd, 0, h, kHeaderSize) ||
        std::memcmp(h, kMagic, 8) != 0) {
        ::close(fd);
        return false;
    }
    id = le_get64(h + 8);
    std::vector<uint8_t> frame;  // sequence number and body, as the checksum covers them
    uint64_t at = kHeaderSize;
    uint64_t last = 0;
    bool first = true;
    while (size - at >= kFrameHeaderSize && read_exact(fd, at, h, kFrameHeaderSize)) {
        const uint32_t n = le_get32(h);
        if (size - at - kFrameHeaderSize < n) break;
        frame.resize(8 + static_cast<size_t>(n));
        std::memcpy(frame.data(), h + 8, 8);
        if (!read_exact(fd, at + kFrameHeaderSize, frame.data() + 8, n)) break;
        if (frame_crc(id, frame.data(), 8 + n) != le_get32(h + 4)) break;
        const uint64_t seq = le_get64(h + 8);
        if (!first && seq != last + 1) break;
        if (!visit(seq, frame.data() + 8, n)) break;
        first = false;
        last = seq;
        at += kFrameHeaderSize + n;
    }
    ::close(fd);
    return true;
}

bool changelog_read(const std::string& path, uint64_t& id, std::vector<ChangeFrame>& frames,
                    bool* unreadable) {
    frames.clear();
    return changelog_scan(
        path, id,
        [&](uint64_t seq, const uint8_t* body, size_t n) {
            frames.push_back(ChangeFrame{seq, std::vector<uint8_t>(body, body + n)});
            return true;
        },
        unreadable);
}
