// The native writer's benchmarks share one file description: 338-byte records, key 0 a
// unique 4-byte number at 1 (of type `key0_type`), key 1 a 40-byte zstring with
// duplicates at 5.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "recmgr/base/keys.h"

constexpr uint16_t kNativeBenchLength = 338;

inline FileSpec native_bench_spec(uint16_t page_size, uint8_t key0_type) {
    std::vector<uint8_t> c(16 + 2 * 16, 0);
    c[0] = kNativeBenchLength & 0xFF;
    c[1] = kNativeBenchLength >> 8;
    c[2] = static_cast<uint8_t>(page_size);
    c[3] = static_cast<uint8_t>(page_size >> 8);
    c[4] = 2;
    uint8_t* k0 = c.data() + 16;
    k0[0] = 1;
    k0[2] = 4;
    k0[5] = kKeyExtendedType >> 8;
    k0[10] = key0_type;
    uint8_t* k1 = c.data() + 32;
    k1[0] = 5;
    k1[2] = 40;
    k1[4] = kKeyDuplicates;
    k1[5] = kKeyExtendedType >> 8;
    k1[10] = kTypeZstring;
    FileSpec spec;
    if (keys_parse_create(c.data(), c.size(), spec) != 0) std::abort();
    return spec;
}
