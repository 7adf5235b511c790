// The machine's core: the interrupt vector table, the far-address registry, ports, the wait
// and the process exit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"
#include "platform/machine.h"
#include "platform/host.h"
#include "platform/present.h"
#include "platform/terminal.h"
#include "platform/testing.h"

namespace {

struct Vector {
    FarAddress address;        // what INT 21h AH=35h reports
    InterruptHandler handler;  // what runs; nullptr: the vector leads nowhere
};

// Segments handed out by the registry: 0x0001 upward, below the video segments.
constexpr uint16_t kFirstSegment = 0x0001;
constexpr uint16_t kLastSegment = 0x9FFF;

struct Machine {
    Vector vectors[256];     // the interrupt vector table
    bool vectors_ready;      // false until the default vectors are in place
    std::unordered_map<const void*, uint16_t> segment_of;  // registry: base -> segment
    std::vector<const void*> base_of;  // registry: segment - kFirstSegment -> base
    uint16_t next_recycled;  // once the registry is full, the next segment reused
    void (*delay_hook)(unsigned);      // tests: replaces the real wait
    std::vector<void (*)()> exit_hooks;  // run by platform_exit, latest first
    bool exiting;            // platform_exit is running its hooks
};

Machine& machine() {
    static Machine m{};
    return m;
}

void install_default_vectors(Machine& m) {
    for (auto& v : m.vectors) v = Vector{0, nullptr};
    m.vectors[0x10] = Vector{platform_make_far(0xF000, 0xF065), bios_video_service};
    m.vectors[0x16] = Vector{platform_make_far(0xF000, 0xE82E), bios_keyboard_service};
    m.vectors[0x21] = Vector{platform_make_far(0x0116, 0x109E), dos_service};
    m.vectors_ready = true;
}

Vector* vector_table() {
    Machine& m = machine();
    if (!m.vectors_ready) install_default_vectors(m);
    return m.vectors;
}

}  // namespace

void platform_interrupt(uint8_t number, Registers& regs) {
    InterruptHandler handler = vector_table()[number].handler;
    if (handler) handler(regs);
}

void platform_set_vector(uint8_t number, FarAddress vector, InterruptHandler handler) {
    vector_table()[number] = Vector{vector, handler};
}

// INT 21h AH=35h reads the table through here (dos.cpp).
FarAddress platform_vector_address(uint8_t number) { return vector_table()[number].address; }

FarAddress platform_far(const void* p) {
    if (!p) return 0;
    for (uint16_t seg : {kColourSegment, kMonoSegment}) {
        const uint8_t* grid = video_grid(seg);
        const uint8_t* q = static_cast<const uint8_t*>(p);
        if (q >= grid && q < grid + kGridBytes)
            return platform_make_far(seg, static_cast<uint16_t>(q - grid));
    }
    Machine& m = machine();
    auto it = m.segment_of.find(p);
    if (it != m.segment_of.end()) return platform_make_far(it->second, 0);
    uint16_t seg;
    const size_t capacity = kLastSegment - kFirstSegment + 1;
    if (m.base_of.size() < capacity) {
        seg = static_cast<uint16_t>(kFirstSegment + m.base_of.size());
        m.base_of.push_back(p);
    } else {
        // Full: reuse the oldest segment. Its old far address now names the new memory,
        // which only a caller holding a far address across 40,959 other registrations sees.
        seg = static_cast<uint16_t>(kFirstSegment + m.next_recycled);
        m.segment_of.erase(m.base_of[m.next_recycled]);
        m.base_of[m.next_recycled] = p;
        m.next_recycled = static_cast<uint16_t>((m.next_recycled + 1) % capacity);
    }
    m.segment_of[p] = seg;
    return platform_make_far(seg, 0);
}

void* platform_near(FarAddress a) {
    if (a == 0) return nullptr;
    const uint16_t seg = platform_far_segment(a);
    const uint16_t off = platform_far_offset(a);
    if (seg == kColourSegment || seg == kMonoSegment)
        return off < kGridBytes ? video_grid(seg) + off : nullptr;
    Machine& m = machine();
    if (seg < kFirstSegment || seg > kLastSegment) return nullptr;
    const size_t index = seg - kFirstSegment;
    if (index >= m.base_of.size()) return nullptr;
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(m.base_of[index])) + off;
}

uint8_t platform_in(uint16_t port) {
    uint8_t value = 0xFF;  // an unconnected port floats high
    speaker_port_in(port, value);
    return value;
}

void platform_out(uint16_t port, uint8_t value) { speaker_port_out(port, value); }

void platform_delay_ms(unsigned ms) {
    present_wait();  // a frame the program wants seen is drawn before it pauses
    Machine& m = machine();
    if (m.delay_hook) {
        m.delay_hook(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void platform_on_exit(void (*hook)()) { machine().exit_hooks.push_back(hook); }

bool platform_exiting() { return machine().exiting; }

[[noreturn]] void platform_exit(int status) {
    Machine& m = machine();
    if (!m.exiting) {
        m.exiting = true;
        for (auto it = m.exit_hooks.rbegin(); it != m.exit_hooks.rend(); ++it) (*it)();
    }
    // Lost output turns a normal end into a failed one; a fatal status stays what it was.
    if (stop_output_has_failed() && (status == 0 || status == 1)) status = kPlatformOutputFailed;
    terminal_discard_input();
    std::fflush(nullptr);
    std::exit(status);
}

void platform_test_set_delay_hook(void (*hook)(unsigned ms)) { machine().delay_hook = hook; }

void platform_test_reset_vectors() { install_default_vectors(machine()); }

void platform_test_on_exit(void (*hook)()) { platform_on_exit(hook); }
