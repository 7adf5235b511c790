// Fuzz target: a rollback journal of arbitrary bytes beside an empty data file, as a kill
// (or a template copied over a killed file) could leave one. The open must answer a status,
// never crash; a file it accepts must then read, take a record and close cleanly.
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

// A journal header (magic, images, nonce, pages before, sector 512, page 4096), then
// `images` page images of page `page_number`, each all `fill`, with any checksum.
std::string journal(uint32_t images, uint32_t pages_before, uint32_t page_number, char fill) {
    std::string j = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
    for (uint32_t v : {images, 7u, pages_before, 512u, 4096u}) put32(j, v);
    j.resize(512, '\0');
    for (uint32_t i = 0; i < images; ++i) {
        put32(j, page_number);
        j.append(4096, fill);
        put32(j, 0);
    }
    return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_write_seeds({journal(0, 900, 0, 0), journal(1, 2, 1, 'x'), journal(2, 3, 2, 0)});
        setup();
        ready = true;
    }
    write("work.dat", g_template);
    write("work.dat-journal", std::string(reinterpret_cast<const char*>(data), size));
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
    unlink("work.dat-journal");
    return 0;
}
