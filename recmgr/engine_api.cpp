// The typed shorthands of the record manager's C++ interface, each one recmgr_call.
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "recmgr/engine.h"

namespace {

constexpr uint16_t kKeyBufferSize = 255;  // the longest key or file name

// Packs the arguments into one RecmgrCall and runs it. `length` goes in as the buffer's size and
// comes back as the call left it, whatever the status. Insert and Update hold it by value, so
// their callers never see that change.
int16_t run(uint16_t op, uint8_t* pb, uint8_t* data, uint16_t& length, uint8_t* key,
            uint16_t key_capacity, int8_t key_number, bool whole_name = false) {
    RecmgrCall c{op, pb, data, length, key, key_capacity, key_number, whole_name};
    const int16_t status = recmgr_call(c);
    length = c.data_length;
    return status;
}

// The path and its NUL; a path too long for the field has no NUL within it (refused, 11).
uint16_t name_capacity(const char* path) {
    const size_t n = path ? std::strlen(path) + 1 : 0;
    // Counts the NUL: "A.DAT" gives 6, a null path 0. Without the clamp a count of 65537 would
    // wrap to 1.
    return static_cast<uint16_t>(n > UINT16_MAX ? UINT16_MAX : n);
}

}  // namespace

int16_t recmgr_open(uint8_t* pb, const char* path, int8_t mode, const char* owner) {
    uint16_t length = owner ? static_cast<uint16_t>(std::strlen(owner) + 1) : 0;
    // Open has no fields of its own: the owner name travels as the data, the path as the key and
    // the mode as the key number.
    return run(kOpOpen, pb, reinterpret_cast<uint8_t*>(const_cast<char*>(owner)), length,
               reinterpret_cast<uint8_t*>(const_cast<char*>(path)), name_capacity(path), mode, true);
}

int16_t recmgr_close(uint8_t* pb) {
    // run takes the length by reference, so even an operation without data needs a variable.
    uint16_t length = 0;
    return run(kOpClose, pb, nullptr, length, nullptr, 0, 0);
}

int16_t recmgr_create(const char* path, const uint8_t* spec, uint16_t length, int8_t mode) {
    return run(kOpCreate, nullptr, const_cast<uint8_t*>(spec), length,
               reinterpret_cast<uint8_t*>(const_cast<char*>(path)), name_capacity(path), mode, true);
}

int16_t recmgr_stat(uint8_t* pb, uint8_t* buffer, uint16_t& length) {
    // Room for what the call returns through the key buffer; it is dropped here.
    uint8_t name[kKeyBufferSize] = {};
    return run(kOpStat, pb, buffer, length, name, sizeof name, 0);
}

int16_t recmgr_insert(uint8_t* pb, uint8_t* record, uint16_t length, int8_t key_number) {
    // Scratch for the key handed back: a capacity below the key's length would end in 21.
    uint8_t key[kKeyBufferSize];
    return run(kOpInsert, pb, record, length, key, sizeof key, key_number);
}

int16_t recmgr_update(uint8_t* pb, uint8_t* record, uint16_t length, int8_t key_number) {
    uint8_t key[kKeyBufferSize];
    return run(kOpUpdate, pb, record, length, key, sizeof key, key_number);
}

int16_t recmgr_delete(uint8_t* pb, int8_t key_number) {
    uint16_t length = 0;
    return run(kOpDelete, pb, nullptr, length, nullptr, 0, key_number);
}

int16_t recmgr_get(uint8_t* pb, uint16_t op, uint8_t* record, uint16_t& length, uint8_t* key,
                   uint16_t key_capacity, int8_t key_number) {
    return run(op, pb, record, length, key, key_capacity, key_number);
}

int16_t recmgr_step(uint8_t* pb, uint16_t op, uint8_t* record, uint16_t& length) {
    return run(op, pb, record, length, nullptr, 0, 0);
}

int16_t recmgr_position(uint8_t* pb, uint32_t& position) {
    uint8_t buffer[4] = {};
    uint16_t length = sizeof buffer;
    const int16_t status = run(kOpGetPosition, pb, buffer, length, nullptr, 0, 0);
    // On failure `position` keeps the caller's value. Bytes 01 02 00 00 read as 513.
    if (status == kStatusOk) position = le_get32(buffer);
    return status;
}

int16_t recmgr_get_direct(uint8_t* pb, uint32_t position, uint8_t* record, uint16_t& length,
                          uint8_t* key, uint16_t key_capacity, int8_t key_number) {
    if (!record || length < 4) return kStatusDataLength;
    // The position goes in through the record buffer's first four bytes, 3 as 03 00 00 00, hence
    // the minimum length above. The caller's bytes there are lost even when the call fails.
    le_put32(record, position);
    return run(kOpGetDirect, pb, record, length, key, key_capacity, key_number);
}

int16_t recmgr_stop() {
    uint16_t length = 0;
    return run(kOpStop, nullptr, nullptr, length, nullptr, 0, 0);
}
