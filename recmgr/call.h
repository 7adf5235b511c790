// One call to the record manager as its entry gets it (RecmgrCall), and the open and
// create modes its key number carries: what the engine's interface (engine.h) and the
// cursor's operations (handle.h) share.
#pragma once

#include <cstdint>

// Open modes (the key number of Open).
constexpr int8_t kModeNormal = 0, kModeAccelerated = -1, kModeReadOnly = -2, kModeVerify = -3,
                 kModeExclusive = -4;
// Create modes (the key number of Create).
constexpr int8_t kCreateOverwrite = 0, kCreateNew = -1;

// One call, as the interrupt entry makes it.
struct RecmgrCall {
    uint16_t op;              // operation code with its biases (+50 Get Key, +100..+400 locks)
    uint8_t* position_block;  // kPositionBlockSize bytes; nullptr where none is needed
    uint8_t* data;            // data buffer, may be nullptr
    uint16_t data_length;     // in: the buffer's size or the length sent; out: bytes transferred
    uint8_t* key;             // key buffer (file name for Open and Create), may be nullptr
    uint16_t key_capacity;    // bytes the key buffer holds (at most 255 are ever used)
    int8_t key_number;        // key path, open mode, create mode or Stat layout
    // Open and Create: the name is every byte up to the NUL within key_capacity (a host
    // path, blanks kept), not the DOS name that ends at a blank. The interrupt entry never
    // sets it; the shorthands below do.
    bool whole_name = false;
};
