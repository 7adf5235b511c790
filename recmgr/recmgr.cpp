// The record manager's entry at interrupt 0x7B: the 28-byte parameter block in, the status
// and the data length out.
//
// Parameter block at DS:DX (little-endian):
//   OFFSET WIDTH MEANING
//   0      far   data buffer
//   4      u16   data buffer length (written back: bytes transferred)
//   6      far   positioning part of the position block (position block + 38)
//   10     far   "FCB" part of the position block (its first byte)
//   14     u16   operation code with biases
//   16     far   key buffer
//   20     u8    key buffer length (callers pass 255 whatever the buffer's size)
//   21     s8    key number
//   22     far   16-bit status word (written back)
//   26     u16   interface identifier (0x6176 for variable-length-aware callers)
// Far addresses are resolved through the machine; one that resolves to nothing is taken as
// absent. The position block is reached through its FCB part.
#include "recmgr/recmgr.h"

#include <cstdlib>

#include "platform/machine.h"
#include "recmgr/engine.h"

namespace {

constexpr int kBlockSize = 28;

uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
FarAddress get_far(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint8_t* near(const uint8_t* field) {
    return static_cast<uint8_t*>(platform_near(get_far(field)));
}

void recmgr_interrupt(Registers& regs) {
    uint8_t* block = static_cast<uint8_t*>(platform_near(platform_make_far(regs.ds, regs.dx)));
    if (!block) return;
    RecmgrCall c{};
    c.data = near(block + 0);
    c.data_length = get_u16(block + 4);
    c.position_block = near(block + 10);
    c.op = get_u16(block + 14);
    c.key = near(block + 16);
    c.key_capacity = block[20];
    c.key_number = static_cast<int8_t>(block[21]);
    const int16_t status = recmgr_call(c);
    block[4] = static_cast<uint8_t>(c.data_length);
    block[5] = static_cast<uint8_t>(c.data_length >> 8);
    if (uint8_t* word = near(block + 22)) {
        word[0] = static_cast<uint8_t>(status);
        word[1] = static_cast<uint8_t>(static_cast<uint16_t>(status) >> 8);
    }
    static_assert(kBlockSize == 28);
}

void stop_at_exit() {
    recmgr_stop();
}

}  // namespace

void recmgr_install() {
    static bool hooked = false;
    if (!hooked) {
        // A process that ends without closing its files still leaves them complete.
        std::atexit(stop_at_exit);
        hooked = true;
    }
    platform_set_vector(0x7B, platform_make_far(0x0D00, 0x0033), recmgr_interrupt);
}
