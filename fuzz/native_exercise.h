// Fuzz targets only: what the native targets (5.x and 6.0) do with a file that opened: every
// live slot read and every key walked, their answers consistent with the file's own.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "recmgr/native/native.h"

inline void native_fuzz_exercise(NativeFile& f) {
    std::vector<uint8_t> record;
    std::string why;
    size_t live = 0;
    native_slots(f, [&](uint32_t address) {
        ++live;
        if (!native_is_live(f, address)) std::abort();
        why.clear();
        const int st = native_read(f, address, record, why);
        if (st != 0 && (st != 2 || why.empty())) std::abort();
        if (st == 0 && record.size() < f.h.fixed_part) std::abort();
        return true;
    });
    if (live != f.h.records) std::abort();                   // the open checked the count
    if (native_read(f, 0, record, why) != 43) std::abort();  // page 0 holds no record
    for (size_t k = 0; k < f.h.keys.size(); ++k) {
        why.clear();
        const int st = native_walk_key(
            f, k,
            [&](const uint8_t*, uint32_t address) {
                if (!native_is_live(f, address)) std::abort();
                return true;
            },
            why);
        if (st != 0 && (st != 2 || why.empty())) std::abort();
    }
}
