// Fuzz target: btrutil's readers on any bytes: description files and sequential files.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "operator/btrutil.h"
#include "recmgr/keys.h"

namespace {

bool acs_file(const std::string& path, std::string& bytes) {
    if (path.empty()) return false;
    bytes.assign(265, path[0]);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_write_seeds(
        {std::string(
             "\0record=128 variable=y key=2 page=1024 allocation=10\n"
             "position=1 length=4 type=unsigned binary segment=y\n"
             "position=5 length=2 type=int descending=y segment=n\n"
             "position=11 length=30 duplicates=y null=y value=20 alternate=y\nname=\xAC.ALT\n",
             190),
         std::string("\x01"
                     "3,abc\r\n0,\r\n5 ab\r\nc\r\n\x1A",
                     23)});
    return 0;
}

// The first byte chooses the reader: even, description; odd, sequential file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string error;
    if (data[0] % 2 == 0) {
        BtrutilDescription d;
        if (!btrutil_parse_description(text, acs_file, d, error)) {
            if (error.empty()) std::abort();
            return 0;
        }
        FileSpec f;
        (void)keys_parse_create(d.create.data(), d.create.size(), f);
        return 0;
    }
    std::vector<BtrutilRecord> records;
    const bool ok = btrutil_read_sequential(text, records, error);
    if (!ok && error.empty()) std::abort();
    std::string again;
    for (const BtrutilRecord& r : records) {
        if (r.offset + r.length > text.size()) std::abort();
        btrutil_append_record(again, reinterpret_cast<const uint8_t*>(text.data()) + r.offset,
                              r.length);
    }
    if (ok) {
        // What was read writes back to bytes that read the same.
        btrutil_append_end(again);
        std::vector<BtrutilRecord> second;
        if (!btrutil_read_sequential(again, second, error) || second.size() != records.size())
            std::abort();
    }
    return 0;
}
