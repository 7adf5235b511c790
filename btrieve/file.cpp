// Open files: open, close and create, the key lengths from Stat, and the current-file stack.
//
// The Stat result read at open (the record manager's file-and-key specification):
//
//   OFFSET      WIDTH MEANING
//   4           2     number of keys n
//   16 + 16*s   16    description of key segment s, keys in order, segments in order:
//     +2        2       length of the segment
//     +4        2       flags; 0x10: another segment of the same key follows
#include <algorithm>
#include <cstring>

#include "btrieve/btrieve.h"
#include "btrieve/internal.h"
#include "fatal/fatal.h"
#include "fatal/mem.h"
#include "platform/bytes.h"

BtrieveFile* btv_current = nullptr;
BtrieveFile* btv_stack[kBtvStackSlots] = {};

namespace {

constexpr uint16_t kSegmentFollows = 0x10;
constexpr int kStatSegments = (kBtvStatLength - 16) / 16;  // segment descriptions that fit

struct FileState {
    uint16_t open_mode;        // key number of every Open
    uint8_t stat_key[64];      // key buffer of the Stat made at open
    BtrieveFile* create_file;  // scratch record of btv_create, kept for the run
};

FileState g_file = {};

// Drops every reference that the layer holds to a released record.
void forget(BtrieveFile* f) {
    if (btv_current == f) btv_current = nullptr;
    for (BtrieveFile*& slot : btv_stack)
        if (slot == f) slot = nullptr;
}

}  // namespace

void btv_push(BtrieveFile* f) {
    for (int i = kBtvStackSlots - 1; i > 0; --i) btv_stack[i] = btv_stack[i - 1];
    btv_stack[0] = f;
    btv_current = f;
}

void btv_pop() {
    for (int i = 0; i < kBtvStackSlots - 1; ++i) btv_stack[i] = btv_stack[i + 1];
    btv_current = btv_stack[0];
}

void btv_set_open_mode(uint16_t mode) {
    g_file.open_mode = mode;
}

uint16_t btv_key_lengths() {
    uint8_t* stat = static_cast<uint8_t*>(mem_alloc_zero(kBtvStatLength));
    if (btv_call(BTV_STAT, btv_far(stat), btv_far(g_file.stat_key), 0, kBtvStatLength) != 0)
        btv_fail("STAT");
    // A damaged description (more keys than the layer keeps, segments chained past the
    // buffer) is read only as far as the buffer and the 24 keys go.
    const int keys = std::min<int>(le_get16(stat + 4), kBtvMaxKeys);
    uint16_t longest = 0;
    int s = 0;
    for (int k = 0; k < keys && s < kStatSegments; ++k) {
        uint16_t total = le_get16(stat + 16 + 16 * s + 2);
        while ((le_get16(stat + 16 + 16 * s + 4) & kSegmentFollows) && s + 1 < kStatSegments) {
            ++s;
            total = static_cast<uint16_t>(total + le_get16(stat + 16 + 16 * s + 2));
        }
        btv_current->key_lengths[k] = total;
        longest = std::max(longest, total);
        ++s;
    }
    mem_free(stat);
    return static_cast<uint16_t>(longest + 1);
}

BtrieveFile* btv_open(const char* name, uint16_t record_length) {
    BtrieveFile* f = static_cast<BtrieveFile*>(mem_alloc_zero(sizeof(BtrieveFile)));
    btv_current = f;
    f->file_name = mem_strdup(name);
    f->record_length = record_length;
    // Never less than the 4 bytes of a position that Get Direct stores in it.
    f->record_buffer = static_cast<uint8_t*>(mem_alloc_zero(std::max<uint16_t>(record_length, 4)));
    if (btv_call(BTV_OPEN, 0, btv_far(name), static_cast<int8_t>(g_file.open_mode),
                 record_length) != 0)
        btv_fail("OPEN");
    f->key_buffer = static_cast<uint8_t*>(mem_alloc_zero(btv_key_lengths()));
    btv_push(f);
    return f;
}

void btv_close(BtrieveFile* f) {
    btv_current = f;
    if (!f || !f->file_name) return;
    char* name = f->file_name;
    f->file_name = nullptr;
    // The file is no longer open for the handler's own closing: the report names it itself.
    if (btv_call(BTV_CLOSE, 0, 0, 0, 0) != 0) btv_fail_on("CLOSE", name);
    mem_free(f->key_buffer);
    mem_free(f->record_buffer);
    mem_free(name);
    forget(f);
    mem_free(f);
}

void btv_create(const char* name, const void* description, uint16_t description_length,
                uint16_t mode) {
    if (!g_file.create_file)
        g_file.create_file = static_cast<BtrieveFile*>(mem_alloc(sizeof(BtrieveFile)));
    BtrieveFile* f = g_file.create_file;
    std::memset(f, 0, sizeof *f);
    // The record only lends the caller's name and description to the call.
    f->key_buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(name));
    f->record_buffer = static_cast<uint8_t*>(const_cast<void*>(description));
    f->record_length = description_length;
    btv_push(f);
    if (btv_call(BTV_CREATE, btv_far(description), btv_far(name), static_cast<int8_t>(mode),
                 description_length) != 0) {
        f->file_name = const_cast<char*>(name);
        btv_fail("CREATE");
    }
}

void btv_file_test_reset() {
    btv_current = nullptr;
    for (BtrieveFile*& slot : btv_stack) slot = nullptr;
    g_file.open_mode = 0;
}
