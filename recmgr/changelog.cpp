// The change log: frames copied into a shared mapping of a reserved file, read back up to
// the first damaged one.
#include "recmgr/changelog.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recmgr/engine.h"

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'R', 'M', 'L', 'O', 'G', '1'};
constexpr size_t kHeaderSize = 16;
constexpr size_t kFrameHeaderSize = 16;
constexpr uint64_t kFirstReserve = 4u << 20;
// The longest body a frame can carry (its length is 32 bits). A transaction's frame holds
// all its changes, so no smaller bound holds; a damaged length fails the bounds check or
// the checksum.
constexpr uint64_t kMaxBody = 0xFFFFFFFFu - kFrameHeaderSize;

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get_u64(const uint8_t* p) {
    return get_u32(p) | (static_cast<uint64_t>(get_u32(p + 4)) << 32);
}

// No room (a full disk, a quota, a file-size limit) is 18; any other failure is 2.
int status_of_errno(int e) {
    return e == ENOSPC || e == EDQUOT || e == EFBIG ? kStatusDiskFull : kStatusIoError;
}

uint32_t frame_crc(uint64_t id, const uint8_t* seq_and_body, size_t n) {
    uint8_t idb[8];
    put_u64(idb, id);
    return changelog_crc32(changelog_crc32(0, idb, 8), seq_and_body, n);
}

// Reserves `capacity` bytes in the file and maps them (the old mapping goes).
int reserve(ChangeLog& log, uint64_t capacity) {
    const int e = ::posix_fallocate(log.fd, 0, static_cast<off_t>(capacity));
    if (e != 0) return status_of_errno(e);
    void* m = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, log.fd, 0);
    if (m == MAP_FAILED) return status_of_errno(errno);
    if (log.map) ::munmap(log.map, log.capacity);
    log.map = static_cast<uint8_t*>(m);
    log.capacity = capacity;
    return kStatusOk;
}

// The frames behind the append point are not touched again in this session: their whole
// megabytes leave the process's resident set (they stay in the page cache and the file,
// so nothing a killed process could lose), and memory stays flat however many changes
// are made between two folds.
void release_behind(ChangeLog& log) {
    constexpr uint64_t kChunk = 1u << 20;
    const uint64_t behind = log.size / kChunk * kChunk;
    if (behind <= log.released) return;
    ::madvise(log.map + log.released, behind - log.released, MADV_DONTNEED);
    log.released = behind;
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
        const uint32_t lo = get_u32(p) ^ crc;
        const uint32_t hi = get_u32(p + 4);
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
    if (fd < 0) return status_of_errno(errno);
    log.fd = fd;
    log.path = path;
    const int status = reserve(log, kFirstReserve);
    if (status != kStatusOk) {
        changelog_close(log, true);
        return status;
    }
    std::memcpy(log.map, kMagic, 8);
    put_u64(log.map + 8, id);
    log.id = id;
    log.size = kHeaderSize;
    log.frames = 0;
    return kStatusOk;
}

int changelog_append(ChangeLog& log, uint64_t seq, const uint8_t* body, size_t n) {
    if (!log.map) return kStatusIoError;
    if (n > kMaxBody) return kStatusDiskFull;  // the length field cannot say it
    const uint64_t need = log.size + kFrameHeaderSize + n;
    if (need > log.capacity) {
        uint64_t grown = log.capacity * 2;
        while (grown < need) grown *= 2;
        const int status = reserve(log, grown);
        if (status != kStatusOk) return status;
    }
    uint8_t* f = log.map + log.size;
    if (n) std::memcpy(f + kFrameHeaderSize, body, n);
    put_u64(f + 8, seq);
    put_u32(f + 4, frame_crc(log.id, f + 8, 8 + n));
    put_u32(f, static_cast<uint32_t>(n));
    log.size = need;
    ++log.frames;
    release_behind(log);
    return kStatusOk;
}

int changelog_truncate(ChangeLog& log) {
    if (!log.map) return kStatusIoError;
    // Cutting the file drops the old frames' blocks; reserving again gives zeros behind the
    // header, so no earlier frame can follow the next one.
    if (::ftruncate(log.fd, static_cast<off_t>(kHeaderSize)) != 0) return status_of_errno(errno);
    const int e = ::posix_fallocate(log.fd, 0, static_cast<off_t>(log.capacity));
    if (e != 0) {
        changelog_close(log, false);
        return status_of_errno(e);
    }
    log.size = kHeaderSize;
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
}

bool changelog_read(const std::string& path, uint64_t& id, std::vector<ChangeFrame>& frames,
                    bool* unreadable) {
    frames.clear();
    if (unreadable) *unreadable = false;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        if (unreadable) *unreadable = errno != ENOENT && errno != ENOTDIR;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(fp) != 0;
    std::fclose(fp);
    if (failed) {
        if (unreadable) *unreadable = true;
        return false;
    }
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
    id = get_u64(bytes.data() + 8);
    size_t at = kHeaderSize;
    while (bytes.size() - at >= kFrameHeaderSize) {
        const uint8_t* h = bytes.data() + at;
        const uint32_t n = get_u32(h);
        if (bytes.size() - at - kFrameHeaderSize < n) break;
        if (frame_crc(id, h + 8, 8 + n) != get_u32(h + 4)) break;
        const uint64_t seq = get_u64(h + 8);
        if (!frames.empty() && seq != frames.back().seq + 1) break;
        frames.push_back(ChangeFrame{seq, std::vector<uint8_t>(h + 16, h + 16 + n)});
        at += kFrameHeaderSize + n;
    }
    return true;
}
