// INT 16h: the BIOS keyboard. (Not yet built: no key is ever waiting; a read gives Enter.)
#include "platform/internal.h"

void bios_keyboard_service(Registers& r) {
    switch (reg_hi(r.ax)) {
        case 0x00: r.ax = 0x1C0D; break;                  // read key: Enter
        case 0x01: r.flags = static_cast<uint16_t>(r.flags | 0x40); break;  // ZF: none waiting
        default: break;
    }
}
