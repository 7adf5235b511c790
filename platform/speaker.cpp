// The PC speaker: port 0x61 (gate and speaker bits) and channel 2 of the interval timer.
//
// Channel 2 counts down from its reload value at 1,193,182 Hz, taken from the host's
// monotonic clock, and reloads when it reaches the end of a period; port 0x42 takes the
// reload value low byte first and gives the running count back the same way (or the
// count latched by a latch command on port 0x43). A tone starts when port 0x61 gets both
// bit 0 (gate) and bit 1 (speaker data) set; each tone becomes one terminal bell.
#include <chrono>

#include "platform/internal.h"
#include "platform/present.h"
#include "platform/testing.h"

namespace {

constexpr uint64_t kTimerHz = 1193182;

struct Speaker {
    uint8_t port61;          // last value written to port 0x61
    uint32_t reload;         // channel 2 reload value, 1-65536 (0 written means 65536)
    std::chrono::steady_clock::time_point loaded;  // when the reload value was set
    bool write_high;         // next write to 0x42 is the high byte
    uint8_t low_written;     // low byte waiting for its high byte
    bool read_high;          // next read of 0x42 gives the high byte
    uint16_t read_value;     // the count being read, held between its two bytes
    bool latched;            // a latch command holds read_value
    unsigned tones;          // tones started (tests)
};

Speaker& speaker() {
    static Speaker s{0, 65536, std::chrono::steady_clock::now(), false, 0, false, 0, false, 0};
    return s;
}

// The running count: reload at the start of each period, down to 1 at its end.
uint16_t current_count(const Speaker& s) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - s.loaded)
                        .count();
    const uint64_t ticks = static_cast<uint64_t>(ns) * kTimerHz / 1000000000u;
    return static_cast<uint16_t>(s.reload - ticks % s.reload);  // 65536 reads as 0
}

uint8_t read_count(Speaker& s) {
    if (!s.read_high) {
        if (!s.latched) s.read_value = current_count(s);
        s.read_high = true;
        return static_cast<uint8_t>(s.read_value & 0xFF);
    }
    s.read_high = false;
    s.latched = false;
    return static_cast<uint8_t>(s.read_value >> 8);
}

void write_count(Speaker& s, uint8_t value) {
    if (!s.write_high) {
        s.low_written = value;
        s.write_high = true;
        return;
    }
    s.write_high = false;
    const uint32_t v = static_cast<uint32_t>(value << 8) | s.low_written;
    s.reload = v ? v : 65536;
    s.loaded = std::chrono::steady_clock::now();
}

void write_control(Speaker& s, uint8_t value) {
    if ((value >> 6) != 2) return;  // another channel
    if (((value >> 4) & 3) == 0) {  // latch command: hold the count for the next two reads
        s.read_value = current_count(s);
        s.latched = true;
        s.read_high = false;
        return;
    }
    s.write_high = false;  // a mode command restarts the byte sequence
    s.read_high = false;
}

}  // namespace

bool speaker_port_in(uint16_t port, uint8_t& value) {
    Speaker& s = speaker();
    if (port == 0x61) {
        value = s.port61;
        return true;
    }
    if (port == 0x42) {
        value = read_count(s);
        return true;
    }
    return false;
}

bool speaker_port_out(uint16_t port, uint8_t value) {
    Speaker& s = speaker();
    switch (port) {
        case 0x61: {
            const bool was_on = (s.port61 & 3) == 3;
            s.port61 = value;
            if (!was_on && (value & 3) == 3) {
                ++s.tones;
                present_bell();
            }
            return true;
        }
        case 0x42: write_count(s, value); return true;
        case 0x43: write_control(s, value); return true;
        default: return false;
    }
}

unsigned platform_test_tone_count() { return speaker().tones; }
