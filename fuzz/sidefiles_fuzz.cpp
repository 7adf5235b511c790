// Fuzz target: a side file of arbitrary bytes beside an empty data file, as a kill (or a
// template copied over a killed file) could leave one: a rollback journal, or a
// write-ahead log beside a header in either mode. The open must answer a status, never
// crash; a file it accepts must then read, take a record and close cleanly.
//
// Input: one byte of choices, then the side file's bytes.
//   bit 0  the side file is a write-ahead log (work.dat-wal), else a rollback journal
//   bit 1  the data file's header says write-ahead mode (bytes 18 and 19 are 2), as a
//          session killed between two folds leaves it; else rollback mode (1)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "recmgr/engine.h"

namespace {

constexpr uint16_t kLen = 16;
std::string g_template;  // bytes of an empty data file

void write(const char* name, const std::string& bytes) {
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void setup() {
    fuzz_enter_scratch_directory();
    std::vector<uint8_t> spec(32, 0);
    spec[0] = kLen;
    spec[3] = 4;  // page size 1024
    spec[4] = 1;
    spec[16] = 1, spec[18] = 4;  // key 0: position 1, length 4
    if (recmgr_create("template.dat", spec.data(), static_cast<uint16_t>(spec.size()), 0) != 0)
        std::abort();
    FILE* f = std::fopen("template.dat", "rb");
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) g_template.append(buf, n);
    std::fclose(f);
}

void put32(std::string& s, uint32_t v) {
    for (int b = 3; b >= 0; --b) s.push_back(static_cast<char>(v >> (8 * b)));
}

constexpr char kJournal = 0, kWal = 1, kWalHeader = 2;  // the choices byte
constexpr size_t kPage = 4096;                            // the data file's page size
constexpr size_t kIdentityAt = 60;                        // page 1's user_version

// A journal header (magic, images, nonce, pages before, sector 512, page 4096), then
// `images` page images of page `page_number`, each all `fill`, with any checksum.
std::string journal(uint32_t images, uint32_t pages_before, uint32_t page_number, char fill) {
    std::string j(1, kJournal);
    j += "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
    for (uint32_t v : {images, 7u, pages_before, 512u, 4096u}) put32(j, v);
    j.resize(1 + 512, '\0');
    for (uint32_t i = 0; i < images; ++i) {
        put32(j, page_number);
        j.append(kPage, fill);
        put32(j, 0);
    }
    return j;
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(b)]);
    return v;
}

// A write-ahead log's running checksum over `n` bytes at `at` (a multiple of 8), in the
// little-endian words its magic 0x377F0682 names.
void wal_sum(const std::string& s, size_t at, size_t n, uint32_t& s0, uint32_t& s1) {
    for (size_t i = at; i < at + n; i += 8) {
        s0 += le32(s, i) + s1;
        s1 += le32(s, i + 4) + s0;
    }
}

// A write-ahead log that SQLite reads: a header, then `commits` frames, each a commit of
// page 1 as the empty file has it with `identity` (0: the file's own) at offset 60, and
// checksums right. The frames after the first carry the salts of an earlier log when
// `stale` is set.
std::string wal(int choices, uint32_t identity, int commits, bool stale) {
    std::string w;
    put32(w, 0x377F0682);
    for (uint32_t v : {3007000u, static_cast<uint32_t>(kPage), 0u, 0x1234u, 0x5678u}) put32(w, v);
    uint32_t s0 = 0, s1 = 0;
    wal_sum(w, 0, 24, s0, s1);
    put32(w, s0);
    put32(w, s1);
    std::string page = g_template.substr(0, kPage);
    if (identity != 0) {
        std::string id;
        put32(id, identity);
        page.replace(kIdentityAt, 4, id);
    }
    for (int i = 0; i < commits; ++i) {
        // Frame header: page number, the file's pages after the commit, the salts, then
        // the checksums over its first 8 bytes and the page.
        const size_t at = w.size();
        put32(w, 1);
        put32(w, static_cast<uint32_t>(g_template.size() / kPage));
        put32(w, stale && i > 0 ? 0x4321u : 0x1234u);
        put32(w, 0x5678u);
        wal_sum(w, at, 8, s0, s1);
        wal_sum(page, 0, kPage, s0, s1);
        put32(w, s0);
        put32(w, s1);
        w += page;
    }
    return std::string(1, static_cast<char>(choices)) + w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setup();
        fuzz_write_seeds({journal(0, 900, 0, 0), journal(1, 2, 1, 'x'), journal(2, 3, 2, 0),
                          wal(kWal | kWalHeader, 0, 2, false), wal(kWal | kWalHeader, 0xABCDEF01, 1, false),
                          wal(kWal | kWalHeader, 0, 3, true), wal(kWal, 0, 1, false)});
        ready = true;
    }
    if (size == 0) return 0;
    std::string file = g_template;
    if (data[0] & kWalHeader) file[18] = file[19] = 2;
    write("work.dat", file);
    const char* side = data[0] & kWal ? "work.dat-wal" : "work.dat-journal";
    write(side, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    uint8_t pb[kPositionBlockSize];
    if (recmgr_open(pb, "work.dat") == 0) {
        uint8_t rec[kLen + 64];
        uint16_t len = sizeof rec;
        for (int16_t st = recmgr_step(pb, kOpStepFirst, rec, len); st == 0;
             st = recmgr_step(pb, kOpStepNext, rec, len))
            len = sizeof rec;
        std::memset(rec, 'z', kLen);
        recmgr_insert(pb, rec, kLen, 0);
        recmgr_close(pb);
    }
    for (const char* name : {"work.dat-journal", "work.dat-wal", "work.dat-shm"}) unlink(name);
    return 0;
}
