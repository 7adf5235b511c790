// The record manager's entry at interrupt 0x7B. (Not yet built: every call answers 1.)
#include "recmgr/recmgr.h"

#include "platform/machine.h"

namespace {

void recmgr_interrupt(Registers&) {}

}  // namespace

void recmgr_install() { platform_set_vector(0x7B, platform_make_far(0x0D00, 0x0033), recmgr_interrupt); }
