// The PC speaker: port 0x61 and channel 2 of the interval timer. (Not yet built: silent.)
#include "platform/internal.h"

bool speaker_port_in(uint16_t port, uint8_t& value) {
    if (port == 0x61 || port == 0x42) { value = 0; return true; }
    return false;
}
bool speaker_port_out(uint16_t port, uint8_t) { return port == 0x61 || port == 0x42 || port == 0x43; }
