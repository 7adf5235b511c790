// DOS directory services: the disk transfer area and find first / find next.
// (Not yet built: every search fails with "no more files".)
#include "platform/internal.h"

void dos_set_dta(Registers&) {}
void dos_get_dta(Registers& r) { r.es = 0; r.bx = 0; }
void dos_find_first(Registers& r) { set_carry(r, true); r.ax = 0x12; }
void dos_find_next(Registers& r) { set_carry(r, true); r.ax = 0x12; }
