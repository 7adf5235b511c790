// Little-endian get and put helpers for the record manager's wire formats and the board's records.
#pragma once

#include <cstdint>

inline uint16_t le_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le_get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void le_put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void le_put32(uint8_t* p, uint32_t v) {
    le_put16(p, static_cast<uint16_t>(v));
    le_put16(p + 2, static_cast<uint16_t>(v >> 16));
}
