// Whether a side file belongs to its data file, judged from the bytes SQLite itself reads.
//
// Page 1 of each data file carries, at offset 60 (big-endian), its user_version: the
// file's identity (24 random bits given at Create) over its format (store.h). A rollback
// journal and a write-ahead log hold images of the pages they restore or bring forward;
// an image of page 1 carries the identity of the file that wrote it.
//
// Write-ahead log:
//   OFFSET WIDTH MEANING
//   0      u32   magic 0x377F0682 or 0x377F0683
//   8      u32   page size
//   16     u32   salt 1
//   20     u32   salt 2 (a frame whose salts differ is from an earlier log: ignored)
//   32     ...   frames: a 24-byte header (page number at +0, salts at +8 and +12), then
//                the page image
// Rollback journal:
//   OFFSET WIDTH MEANING
//   0      8     magic d9 d5 05 f9 20 a1 63 d7
//   8      u32   page images that count (0xFFFFFFFF: as many as the file holds)
//   16     u32   page count of the file before the transaction
//   20     u32   sector size: the images start here
//   24     u32   page size
//   sector ...   images: page number (u32), the page, a checksum (u32)
#include "recmgr/sidefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/recmgr_contract.h"
#include "recmgr/base/failure.h"

namespace {

constexpr size_t kIdentityAt = 60;  // user_version in page 1

// Reads `n` bytes at `at` of an open file; false when they are not all there.
bool read_at(int fd, uint64_t at, uint8_t* out, size_t n) {
    return ::pread(fd, out, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

uint64_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The identity field of a page-1 image at `at` of `fd`; false when it cannot be read.
bool image_identity(int fd, uint64_t at, uint32_t& identity) {
    uint8_t b[4];
    if (!read_at(fd, at + kIdentityAt, b, 4)) return false;
    identity = be_get32(b);
    return true;
}

// A session turns the header to write-ahead mode (bytes 18 and 19 are 2) before its log can
// hold anything, and a clean close removes the log before the header turns back to 1. So
// a log with content beside a header that says 1 came with another file. Otherwise the
// log came with another file when an image of page 1 in it (of its current salts)
// carries another identity than the file's: every commit of a session writes page 1
// (store.cpp), so a log that holds a commit holds page 1. A log SQLite would not read (no
// magic) is left to it, and so is one without page 1, which has nothing SQLite applies.
bool wal_is_foreign(const std::string& path, const uint8_t* header) {
    const std::string name = path + "-wal";
    const uint64_t size = size_of(name);
    if (size == 0) return false;
    if (header[18] == 1 && header[19] == 1) return true;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool foreign = false;
    uint8_t h[32];
    if (read_at(fd, 0, h, sizeof h) && (be_get32(h) & 0xFFFFFFFE) == 0x377F0682) {
        const uint64_t page = be_get32(h + 8);
        const uint64_t frame = 24 + page;
        uint8_t f[24];
        uint32_t identity = 0;
        for (uint64_t at = 32; !foreign && page >= 512 && page <= 65536 && at + frame <= size;
             at += frame) {
            if (!read_at(fd, at, f, sizeof f) || std::memcmp(f + 8, h + 16, 8) != 0) break;
            if (be_get32(f) != 1) continue;
            if (!image_identity(fd, at + 24, identity)) break;
            foreign = identity != be_get32(header + kIdentityAt);
        }
    }
    ::close(fd);
    return foreign;
}

// A rollback journal is played back as: the file cut or grown to the page count of the
// journal's header, then its first nRec page images written over the file. Every commit in
// rollback mode journals page 1 (it counts the change) before any page of the file is
// written, so a journal that has page 1 among its images belongs to a file whose identity
// is the image's and whose change counter is the image's (nothing written yet) or one more
// (page 1 written). The identity tells apart files made by separate Creates, which all
// start from the same counter; the counter tells apart a copy of the same file made
// earlier (it shares the identity, and is the journal's file before the commit only while
// the counter has not moved). Without page 1 nothing was written yet and the file is at
// least the journal's page count. A journal that fails came with another file. A journal
// SQLite would not play (no magic, too short) is left to it. `h` is the journal's 28-byte
// header, `fd` the journal of `size` bytes.
bool journal_misfits(int fd, uint64_t size, const uint8_t* h, const std::string& path,
                     const uint8_t* header) {
    const uint64_t records = be_get32(h + 8);
    const uint64_t pages_before = be_get32(h + 16);
    const uint64_t sector = be_get32(h + 20);
    const uint64_t page = be_get32(h + 24);
    if (sector < 32 || page < 512 || page > 65536) return false;  // not played: SQLite's call
    const uint64_t record = page + 8;  // page number, image, checksum
    const uint64_t played =
        records == 0xFFFFFFFF ? (size > sector ? (size - sector) / record : 0) : records;
    for (uint64_t i = 0; i < played && sector + (i + 1) * record <= size; ++i) {
        uint8_t number[4], counter[4];
        const uint64_t at = sector + i * record;
        if (!read_at(fd, at, number, 4)) return false;
        if (be_get32(number) != 1) continue;
        uint32_t identity = 0;
        if (!read_at(fd, at + 4 + 24, counter, 4) || !image_identity(fd, at + 4, identity))
            return false;
        if (identity != be_get32(header + kIdentityAt)) return true;
        const uint32_t counted = be_get32(counter);
        const uint32_t now = be_get32(header + 24);
        return now != counted && now != counted + 1;
    }
    const uint32_t field = be_get16(header + 16);
    const uint64_t file_page = field == 1 ? 65536 : field;
    return file_page != 0 && size_of(path) / file_page < pages_before;
}

// The journal beside `path`, judged when SQLite would play it (it has the magic).
bool journal_is_foreign(const std::string& path, const uint8_t* header) {
    const std::string name = path + "-journal";
    const uint64_t size = size_of(name);
    if (size < 28) return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static const uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    uint8_t h[28];
    bool foreign = false;
    if (read_at(fd, 0, h, sizeof h) && std::memcmp(h, kMagic, sizeof kMagic) == 0)
        foreign = journal_misfits(fd, size, h, path, header);
    ::close(fd);
    return foreign;
}

int drop(const std::string& name) {
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return kStatusOk;
    const int error = errno;
    const int status =
        error == EACCES || error == EPERM || error == EROFS ? kStatusAccessDenied : kStatusIoError;
    return recmgr_fail(
        status, "removing another file's side file",
        name.substr(name.rfind('/') + 1) + ": cannot be removed: " + std::strerror(error));
}

}  // namespace

bool sidefile_has_content(const std::string& path) {
    return size_of(path) > 0;
}

int sidefiles_drop_foreign(const std::string& path, const uint8_t* header) {
    if (wal_is_foreign(path, header)) {
        const int status = drop(path + "-wal");
        if (status != kStatusOk) return status;
        ::unlink((path + "-shm").c_str());
    }
    if (journal_is_foreign(path, header)) return drop(path + "-journal");
    return kStatusOk;
}
