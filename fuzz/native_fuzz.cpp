// Fuzz target: any bytes as a native 5.x data file: open, slots, reads, key walks, check, recover.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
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

// Reads every live slot and walks every key of an open file; what they hand back must be
// consistent with the file's own answers.
void exercise(NativeFile& f) {
    std::vector<uint8_t> record;
    std::string why;
    size_t live = 0;
    native_slots(f, [&](uint32_t address) {
        ++live;
        if (!native_is_live(f, address)) std::abort();
        // Cleared before each call, so that a reason left by an earlier one cannot pass for this
        // one's.
        why.clear();
        const int st = native_read(f, address, record, why);
        // Damage inside an opened file is a legitimate answer, but only as status 2 with a reason
        // given.
        if (st != 0 && (st != 2 || why.empty())) std::abort();
        if (st == 0 && record.size() < f.h.fixed_part) std::abort();
        return true;
    });
    if (live != f.h.records) std::abort();                   // native_open checked the count
    if (native_read(f, 0, record, why) != 43) std::abort();  // page 0 holds no record
    for (size_t k = 0; k < f.h.keys.size(); ++k) {
        why.clear();
        const int st = native_walk_key(
            f, k,
            [&](const uint8_t*, uint32_t address) {
                // A key entry may only lead to a live record.
                if (!native_is_live(f, address)) std::abort();
                return true;
            },
            why);
        if (st != 0 && (st != 2 || why.empty())) std::abort();
    }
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
    // Comes after the seeds because writing them ends the process through _Exit, which skips the
    // atexit cleanup and would leave the scratch directory behind. A relative seed directory also
    // still resolves from the starting directory.
    fuzz_enter_scratch_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(kFile, data, size);
    NativeFile f;
    std::string why;
    // Any bytes may be refused, but only with status 2 or 30 and a reason.
    const int st = native_open(f, kFile, why);
    if (st == 0)
        exercise(f);
    else if (why.empty() || (st != 2 && st != 30))
        std::abort();
    // Runs after a failed open too, and before the check and recovery, which take the file by
    // name.
    native_close(f);
    int lines = 0;
    const int problems = native_check(kFile, [&](const std::string&) { ++lines; });
    // Each problem counted must have been reported as one line, and a file that does not open must
    // show at least one. The reverse is not required: a file that opens may still have problems.
    if (problems != lines || (st != 0 && problems == 0)) std::abort();
    uint32_t skipped = 0;
    // Recovery runs whatever the open and the check answered; its result is ignored, so this only
    // shows that it ends without crashing.
    native_recover(
        kFile, [](const uint8_t*, size_t) {}, skipped, why);
    return 0;
}
