// Fuzz target: any bytes as a native 5.x data file: open, slots, reads, key walks, check, recover.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/native_exercise.h"
#include "recmgr/native/native.h"
#include "recmgr/native/native_testing.h"

namespace {

constexpr const char* kFile = "NATIVE.DAT";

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using native_testing::Layout;
    fuzz_write_seeds({
        seed({512, 8, false, false, false, true, true}, false),
        seed({512, 8, true, true, false, true, false}, true),
        seed({512, 8, true, true, true, true, true}, true),
        seed({1024, 8, true, false, true, false, false}, true),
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
    int lines = 0;
    const int problems = native_check(kFile, [&](const std::string&) { ++lines; });
    if (problems != lines || (st != 0 && problems == 0)) std::abort();
    uint32_t skipped = 0;
    native_recover(
        kFile, [](const uint8_t*, size_t) {}, skipped, why);
    return 0;
}
