// Whether a side file belongs to its data file, judged from the bytes SQLite itself reads.
#include "recmgr/sidefiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "recmgr/engine.h"

namespace {

uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

uint64_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A session turns the header to write-ahead mode (bytes 18 and 19 are 2) before its log can
// hold anything, and a clean close removes the log before the header turns back to 1. So
// a log with content beside a header that says 1 came with another file.
bool wal_is_foreign(const std::string& path, const uint8_t* header) {
    return header[18] == 1 && header[19] == 1 && sidefile_has_content(path + "-wal");
}

// A rollback journal is played back as: the file cut or grown to the page count of the
// journal's header, then its first nRec page images written over the file. Every commit in
// rollback mode journals page 1 (it counts the change) before any page of the file is
// written, so a journal that has page 1 among its images belongs to a file whose change
// counter is the image's (nothing written yet) or one more (page 1 written). Without page 1
// nothing was written yet and the file is at least the journal's page count. A journal that
// fails both came with another file. A journal SQLite would not play (no magic, too short)
// is left to it.
bool journal_is_foreign(const std::string& path, const uint8_t* header) {
    const std::string name = path + "-journal";
    if (!sidefile_has_content(name)) return false;
    static const uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const std::vector<uint8_t> j = read_all(name);
    if (j.size() < 28 || std::memcmp(j.data(), kMagic, sizeof kMagic) != 0) return false;
    const uint64_t records = be32(&j[8]);
    const uint64_t pages_before = be32(&j[16]);
    const uint64_t sector = be32(&j[20]);
    const uint64_t page = be32(&j[24]);
    if (sector < 32 || page < 512 || page > 65536) return false;  // not played: SQLite's call
    const uint64_t record = page + 8;  // page number, image, checksum
    const uint64_t played =
        records == 0xFFFFFFFF ? (j.size() > sector ? (j.size() - sector) / record : 0) : records;
    for (uint64_t i = 0; i < played && sector + (i + 1) * record <= j.size(); ++i) {
        const uint8_t* r = &j[sector + i * record];
        if (be32(r) != 1) continue;
        const uint32_t counted = be32(r + 4 + 24);
        const uint32_t now = be32(header + 24);
        return now != counted && now != counted + 1;
    }
    const uint32_t file_page = (header[16] << 8 | header[17]) == 1 ? 65536 : header[16] << 8 | header[17];
    return size_of(path) / file_page < pages_before;
}

int drop(const std::string& name) {
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return kStatusOk;
    return errno == EACCES || errno == EPERM || errno == EROFS ? kStatusAccessDenied
                                                               : kStatusIoError;
}

}  // namespace

bool sidefile_has_content(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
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
