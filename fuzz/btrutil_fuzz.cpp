// Fuzz target: btrutil's readers on any bytes: description files and sequential files; a
// description the record manager accepts is described back and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "operator/btrutil.h"
#include "recmgr/base/keys.h"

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
        if (!btrutil_parse_description(text, "x.des", acs_file, d, error)) {
            if (error.rfind("x.des", 0) != 0) std::abort();
            return 0;
        }
        FileSpec f;
        if (keys_parse_create(d.create.data(), d.create.size(), f) != 0) return 0;
        // A file the record manager accepts describes itself in a text that reads back to
        // the same file.
        BtrutilDescribed described;
        if (!btrutil_describe(d.create.data(), d.create.size(), "", d.native, described,
                              error))
            std::abort();
        if (!described.lost.empty()) std::abort();
        static std::string acs;  // what name= names, for the reader below
        acs = described.acs;
        BtrutilDescription again;
        if (!btrutil_parse_description(
                described.text, "again.des",
                [](const std::string&, std::string& bytes) { return bytes = acs, true; }, again,
                error))
            std::abort();
        FileSpec g;
        if (keys_parse_create(again.create.data(), again.create.size(), g) != 0) std::abort();
        if (again.native != d.native) std::abort();
        f.preallocation = g.preallocation = 0;  // Stat keeps only that there is one
        if (keys_build_create(g) != keys_build_create(f)) std::abort();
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
