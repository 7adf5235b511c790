// The record manager's entry at interrupt 0x7B: the 28-byte parameter block in, the status
// and the data length out.
//
// The parameter block at DS:DX (its layout: platform/recmgr_contract.h). Far addresses are
// resolved through the machine; one that resolves to nothing is taken as absent. The
// position block is reached through its FCB part.
#include "recmgr/recmgr.h"

#include <cstdlib>

#include "platform/bytes.h"
#include "platform/machine.h"
#include "platform/recmgr_contract.h"
#include "recmgr/engine.h"

namespace {

uint8_t* near(const uint8_t* field) {
    return static_cast<uint8_t*>(platform_near(le_get32(field)));
}

void recmgr_interrupt(Registers& regs) {
    uint8_t* block = static_cast<uint8_t*>(platform_near(platform_make_far(regs.ds, regs.dx)));
    if (!block) return;
    RecmgrCall c{};
    c.data = near(block + kParamData);
    c.data_length = le_get16(block + kParamDataLength);
    c.position_block = near(block + kParamFcb);
    c.op = le_get16(block + kParamOperation);
    c.key = near(block + kParamKey);
    c.key_capacity = block[kParamKeyLength];
    c.key_number = static_cast<int8_t>(block[kParamKeyNumber]);
    const int16_t status = recmgr_call(c);
    le_put16(block + kParamDataLength, c.data_length);
    if (uint8_t* word = near(block + kParamStatus)) le_put16(word, static_cast<uint16_t>(status));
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
    const FarAddress vector = platform_make_far(kRecmgrVectorSegment, kRecmgrPresentOffset);
    platform_set_vector(kRecmgrInterrupt, vector, recmgr_interrupt);
}
