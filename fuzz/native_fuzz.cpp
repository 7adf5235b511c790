// Fuzz target: any bytes as a native 5.x data file: open, slots, reads, key walks, check, recover.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/native_exercise.h"
#include "recmgr/native/native.h"
#include "recmgr/native/native_testing.h"

namespace {

// A relative name, so it lands in the scratch directory entered at initialization; each run
// overwrites it.
constexpr const char* kFile = "NATIVE.DAT";

// Four records out of key order, with BBBB twice, so the seeds cover sorting and duplicates. Each
// starts with 4 key bytes and 4 bytes holding its index; variable ones add 70 * i bytes, so the
// last is 8 + 210 = 218 bytes long.
std::string seed(const native_testing::Layout& layout, bool variable) {
    std::vector<native_testing::Bytes> records;
    const char* keys[] = {"BBBB", "AAAA", "BBBB", "CCCC"};
    for (size_t i = 0; i < 4; ++i) {
        native_testing::Bytes r(keys[i], keys[i] + 4);
        r.insert(r.end(), {static_cast<uint8_t>(i), 0, 0, 0});
        if (variable) r.insert(r.end(), 70 * i, static_cast<uint8_t>(i % 2 ? ' ' : 'v'));
        records.push_back(r);
    }
    const native_testing::Bytes b = native_testing::build(layout, records);
    return std::string(b.begin(), b.end());
}

// A file as the writer lays it out (each key's root after page 0, the partly filled data page
// first, then full ones, variable and index pages), `records` records of `tail` bytes past
// an 8-byte fixed part; `patch` changes it afterwards.
std::string written(uint16_t page_size, uint16_t file_flags, uint32_t records, size_t tail,
                    void (*patch)(std::string&) = nullptr) {
    uint8_t c[16 + 2 * 16] = {};
    c[0] = 8;
    c[2] = static_cast<uint8_t>(page_size);
    c[3] = static_cast<uint8_t>(page_size >> 8);
    c[4] = 2;
    c[10] = static_cast<uint8_t>(file_flags);
    c[16] = 1;  // key 0: 4 bytes at 1, unique
    c[18] = 4;
    c[32] = 5;  // key 1: 2 bytes at 5, duplicates
    c[34] = 2;
    c[36] = kKeyDuplicates;
    FileSpec spec;
    if (keys_parse_create(c, sizeof c, spec) != 0) std::abort();
    char path[] = "/tmp/native-seed-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::close(fd);
    NativeWriterHandle w;
    std::string why;
    int st = native_write_begin(w, path, spec, records, nullptr, why);
    std::vector<uint8_t> r(8 + tail);
    for (uint32_t i = 0; st == 0 && i < records; ++i) {
        for (int b = 0; b < 4; ++b) r[b] = static_cast<uint8_t>(i >> (24 - 8 * b));
        r[4] = static_cast<uint8_t>(i % 3);
        for (size_t j = 8; j < r.size(); ++j) r[j] = static_cast<uint8_t>(j % 11 < 6 ? 'x' : j);
        st = native_write_record(w, r.data(), r.size());
    }
    for (uint32_t i = 0; st == 0 && i < records; ++i) {
        uint8_t raw[4];
        for (int b = 0; b < 4; ++b) raw[b] = static_cast<uint8_t>(i >> (24 - 8 * b));
        st = native_write_entry(w, 0, raw, i);
    }
    for (uint8_t g = 0; g < 3; ++g)
        for (uint32_t i = g; st == 0 && i < records; i += 3) {
            const uint8_t raw[2] = {g, 0};
            st = native_write_entry(w, 1, raw, i);
        }
    if (st == 0) st = native_write_finish(w, why);
    if (st != 0) std::abort();
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    if (patch) patch(b);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using native_testing::Layout;
    if (std::getenv("VUQ_FUZZ_WRITE_SEEDS"))
        fuzz_write_seeds({
            seed({512, 8, false, false, false, true, true}, false),
            seed({512, 8, true, true, false, true, false}, true),
            seed({512, 8, true, true, true, true, true}, true),
            seed({1024, 8, true, false, true, false, false}, true),
            // The writer's layout: roots first, a partly filled first data page, chains.
            written(512, 0, 100, 0),
            written(512, kFileVariable, 40, 700),
            // A compressed file whose variable-record byte disagrees with its blank
            // truncation flag (a note, not damage), and an empty file (empty roots).
            written(1024, kFileVariable | kFileBlankTruncation | kFileCompression, 30, 300,
                    [](std::string& b) { b[0x38] = '\xFF'; }),
            written(512, 0, 0, 0),
        });
    fuzz_enter_scratch_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(kFile, data, size);
    NativeFile f;
    std::string why;
    const int st = native_open(f, kFile, why);
    if (st == 0)
        native_fuzz_exercise(f);
    else if (why.empty() || (st != 2 && st != 30))
        std::abort();
    native_close(f);
    int lines = 0;  // problems; notes say "(a note" and are not counted
    const int problems = native_check(kFile, [&](const std::string& line) {
        if (line.find("(a note") == std::string::npos) ++lines;
    });
    if (problems != lines || (st != 0 && problems == 0)) std::abort();
    uint32_t skipped = 0;
    native_recover(
        kFile, [](const uint8_t*, size_t) {}, skipped, why);
    return 0;
}
