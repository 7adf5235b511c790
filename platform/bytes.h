// Byte orders: get and put helpers for every folder's wire and file formats.
//
// Little-endian (the machine's own order: parameter blocks, DTAs, records, message files, the
// change log), big-endian (SQLite's file header), and the "hi/lo" order of 32-bit values in
// native 5.x pages: the high 16-bit word first, each word little-endian.
#pragma once

#include <cstdint>

inline uint16_t le_get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le_get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le_get64(const uint8_t* p) {
    return le_get32(p) | (static_cast<uint64_t>(le_get32(p + 4)) << 32);
}
inline int64_t le_get64_signed(const uint8_t* p) {
    return static_cast<int64_t>(le_get64(p));
}
inline void le_put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void le_put32(uint8_t* p, uint32_t v) {
    le_put16(p, static_cast<uint16_t>(v));
    le_put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void le_put64(uint8_t* p, uint64_t v) {
    le_put32(p, static_cast<uint32_t>(v));
    le_put32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline uint16_t be_get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t be_get32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// Eight bytes as one number that orders as the bytes do (memcmp), for sorting by a prefix.
inline uint64_t be_get64(const uint8_t* p) {
    return (static_cast<uint64_t>(be_get32(p)) << 32) | be_get32(p + 4);
}

inline uint32_t hilo_get32(const uint8_t* p) {
    return (static_cast<uint32_t>(le_get16(p)) << 16) | le_get16(p + 2);
}
inline void hilo_put32(uint8_t* p, uint32_t v) {
    le_put16(p, static_cast<uint16_t>(v >> 16));
    le_put16(p + 2, static_cast<uint16_t>(v));
}
