// The record manager's entry at interrupt 0x7B: the 28-byte parameter block in, the status
// and the data length out.
//
// The parameter block at DS:DX (its layout: platform/recmgr_contract.h). Far addresses are
// resolved through the machine; one that resolves to nothing is taken as absent. The
// position block is reached through its FCB part.
#include "recmgr/recmgr.h"

#include <cstdlib>

#include "platform/machine.h"
#include "platform/recmgr_contract.h"
#include "recmgr/engine.h"

namespace {

uint8_t* near(FarAddress a) {
    return static_cast<uint8_t*>(platform_near(a));
}

void recmgr_interrupt(Registers& regs) {
    uint8_t* block = near(platform_make_far(regs.ds, regs.dx));
    if (!block) return;
    const RecmgrParams p = recmgr_params_read(block);
    RecmgrCall c{};
    c.data = near(p.data);
    c.data_length = p.data_length;
    c.position_block = near(p.fcb);
    c.op = p.operation;
    c.key = near(p.key);
    c.key_capacity = p.key_length;
    c.key_number = p.key_number;
    const int16_t status = recmgr_call(c);
    recmgr_params_answer(block, c.data_length, near(p.status), status);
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
