// Fuzz target: find first with an arbitrary specification and find next on a damaged record.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine.h"

namespace {

// A directory with a few files, made current once.
void enter_fixture_directory() {
    static bool done = false;
    if (done) return;
    char templ[] = "/tmp/vuq_find_fuzz_XXXXXX";
    if (!mkdtemp(templ) || chdir(templ) != 0) std::abort();
    for (const char* name : {"A.TXT", "b.cfg", "TELQAN.CFG", "long_name.text", "noext"})
        if (std::FILE* f = std::fopen(name, "w")) std::fclose(f);
    done = true;
}

void call(uint8_t function, Registers& r) {
    r.ax = static_cast<uint16_t>(function << 8);
    platform_interrupt(0x21, r);
}

}  // namespace

// Input: 21 bytes of reserved area for find next, a mask byte, then the file specification.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fixture_directory();
    static uint8_t record[43];
    Registers r{};
    const FarAddress dta = platform_far(record);
    r.ds = platform_far_segment(dta);
    r.dx = platform_far_offset(dta);
    call(0x1A, r);

    const std::string spec = size > 22 ? std::string(reinterpret_cast<const char*>(data) + 22, size - 22) : "";
    Registers first{};
    first.cx = size > 21 ? data[21] : 0;
    const FarAddress at = platform_far(spec.c_str());
    first.ds = platform_far_segment(at);
    first.dx = platform_far_offset(at);
    call(0x4E, first);
    if (!(first.flags & 1) && std::memchr(record + 30, '\0', 13) == nullptr) std::abort();

    std::memcpy(record, data, size < 21 ? size : 21);
    Registers next{};
    call(0x4F, next);
    if (!(next.flags & 1) && std::memchr(record + 30, '\0', 13) == nullptr) std::abort();
    return 0;
}
