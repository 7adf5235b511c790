// The change log: frames appended with one write(), read back up to the first damaged one.
#include "recmgr/changelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recmgr/engine.h"

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'R', 'M', 'L', 'O', 'G', '1'};
constexpr size_t kHeaderSize = 16;
constexpr size_t kFrameHeaderSize = 16;
// A frame longer than this is damage, not data (a change carries at most one record).
constexpr uint32_t kMaxBody = 1u << 20;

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

// Writes all of p..p+n at the end; false on any failure.
bool write_all(int fd, const uint8_t* p, size_t n, int& err) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

uint32_t frame_crc(uint64_t id, const uint8_t* seq_and_body, size_t n) {
    uint8_t idb[8];
    put_u64(idb, id);
    return changelog_crc32(changelog_crc32(0, idb, 8), seq_and_body, n);
}

}  // namespace

uint32_t changelog_crc32(uint32_t crc, const uint8_t* p, size_t n) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string changelog_path(const std::string& data_path) { return data_path + "-changes"; }

int changelog_create(ChangeLog& log, const std::string& path, uint64_t id) {
    changelog_close(log, false);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return status_of_errno(errno);
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, 8);
    put_u64(header + 8, id);
    int err = 0;
    if (!write_all(fd, header, sizeof header, err)) {
        ::close(fd);
        ::unlink(path.c_str());
        return status_of_errno(err);
    }
    log.fd = fd;
    log.path = path;
    log.id = id;
    log.size = kHeaderSize;
    log.frames = 0;
    return kStatusOk;
}

int changelog_append(ChangeLog& log, uint64_t seq, const uint8_t* body, size_t n) {
    if (log.fd < 0) return kStatusIoError;
    std::vector<uint8_t>& f = log.scratch;
    f.resize(kFrameHeaderSize + n);
    put_u32(f.data(), static_cast<uint32_t>(n));
    put_u64(f.data() + 8, seq);
    if (n) std::memcpy(f.data() + kFrameHeaderSize, body, n);
    put_u32(f.data() + 4, frame_crc(log.id, f.data() + 8, 8 + n));
    int err = 0;
    if (!write_all(log.fd, f.data(), f.size(), err)) {
        // A part of the frame may be in the file: cut it off, so that frames appended later
        // are not hidden behind a torn one.
        if (::ftruncate(log.fd, static_cast<off_t>(log.size)) != 0) {
            ::close(log.fd);
            log.fd = -1;
        }
        return status_of_errno(err);
    }
    log.size += f.size();
    ++log.frames;
    return kStatusOk;
}

int changelog_truncate(ChangeLog& log) {
    if (log.fd < 0) return kStatusIoError;
    if (::ftruncate(log.fd, static_cast<off_t>(kHeaderSize)) != 0) return status_of_errno(errno);
    log.size = kHeaderSize;
    log.frames = 0;
    return kStatusOk;
}

void changelog_close(ChangeLog& log, bool remove) {
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
    if (remove && !log.path.empty()) ::unlink(log.path.c_str());
    log.size = 0;
    log.frames = 0;
}

bool changelog_read(const std::string& path, uint64_t& id, std::vector<ChangeFrame>& frames) {
    frames.clear();
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(fp);
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
    id = get_u64(bytes.data() + 8);
    size_t at = kHeaderSize;
    while (bytes.size() - at >= kFrameHeaderSize) {
        const uint8_t* h = bytes.data() + at;
        const uint32_t n = get_u32(h);
        if (n > kMaxBody || bytes.size() - at - kFrameHeaderSize < n) break;
        if (frame_crc(id, h + 8, 8 + n) != get_u32(h + 4)) break;
        frames.push_back(ChangeFrame{get_u64(h + 8), std::vector<uint8_t>(h + 16, h + 16 + n)});
        at += kFrameHeaderSize + n;
    }
    return true;
}
