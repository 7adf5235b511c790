// Record operations on the current file: thin wrappers around btv_call, each with a fixed
// rule on which statuses are ordinary answers (4 key not found, 9 end of file, 5
// duplicate key) and which are failures, reported through btv_fail.
#include <algorithm>
#include <cstring>

#include "btrieve/btrieve.h"
#include "btrieve/internal.h"
#include "fatal/mem.h"
#include "platform/bytes.h"

namespace {

struct StatBuffer {
    uint8_t* data;    // kBtvStatLength bytes from mem_alloc, taken on first use
    uint8_t key[64];  // its key buffer
};

struct OpsState {
    uint8_t position[4];        // data buffer of Get Position
    StatBuffer count_stat;      // btv_record_count's own
    StatBuffer length_stat;     // btv_record_length's own
};

OpsState g_ops = {};

uint8_t* data_or_record(void* data) {
    return data ? static_cast<uint8_t*>(data) : btv_current->record_buffer;
}

// Length of key k of the current file; 0 for a key number the layer does not keep.
uint16_t key_length(int16_t k) { return k >= 0 && k < kBtvMaxKeys ? btv_current->key_lengths[k] : 0; }

// Copies a given key value into key_buffer and applies the key number rule: a negative
// key number means the file's key_number, any other is used and kept.
int16_t take_key(const void* key_value, int16_t key_number) {
    if (key_value && key_number >= 0)
        std::memcpy(btv_current->key_buffer, key_value, key_length(key_number));
    if (key_number < 0) return btv_current->key_number;
    btv_current->key_number = key_number;
    return key_number;
}

// A data length that may not pass the end of the file's own record buffer.
uint16_t bounded(const uint8_t* buffer, uint16_t length) {
    return buffer == btv_current->record_buffer ? std::min(length, btv_current->record_length)
                                                : length;
}

int16_t call(uint16_t code, const void* data, const void* key, int16_t key_number,
             uint16_t length) {
    return btv_call(code, btv_far(data), btv_far(key), static_cast<int8_t>(key_number), length);
}

// 1 for 0, 0 for the statuses an answer may be (4 and 9), a report for the rest.
int16_t found_or_not(int16_t status, const char* report_name) {
    if (status == BTV_OK) return 1;
    if (status == BTV_KEY_NOT_FOUND || status == BTV_END_OF_FILE) return 0;
    btv_fail(report_name);
}

uint8_t* stat_into(StatBuffer& s) {
    if (!s.data) s.data = static_cast<uint8_t*>(mem_alloc_zero(kBtvStatLength));
    if (call(BTV_STAT, s.data, s.key, 0, kBtvStatLength) != 0) btv_fail("STAT");
    return s.data;
}

// Texts compared up to their NUL, and never past the n bytes that the key occupies.
bool same_key_text(const uint8_t* a, const uint8_t* b, uint16_t n, bool exact) {
    for (uint16_t i = 0; i < n; ++i) {
        uint8_t x = a[i], y = b[i];
        if (!exact) {
            if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 'a' + 'A');
            if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 'a' + 'A');
        }
        if (x != y) return false;
        if (x == 0) return true;
    }
    return true;
}

}  // namespace

int16_t btv_query(const void* key_value, int16_t key_number, uint16_t code) {
    const int16_t k = take_key(key_value, key_number);
    return found_or_not(call(code, nullptr, btv_current->key_buffer, k, btv_current->record_length),
                        "QUERY");
}

int16_t btv_query_np(uint16_t code) {
    BtrieveFile* f = btv_current;
    return found_or_not(call(static_cast<uint16_t>(code - BTV_KEY_ONLY), f->record_buffer,
                             f->key_buffer, f->key_number, f->record_length),
                        "QUERY-NP");
}

void btv_get(void* data, const void* key_value, int16_t key_number, uint16_t code) {
    uint8_t* d = data_or_record(data);
    const int16_t k = take_key(key_value, key_number);
    if (call(code, d, btv_current->key_buffer, k, btv_current->record_length) != 0) btv_fail("GET");
}

int16_t btv_obtain(void* data, const void* key_value, int16_t key_number, uint16_t code) {
    uint8_t* d = data_or_record(data);
    const int16_t k = take_key(key_value, key_number);
    return found_or_not(call(code, d, btv_current->key_buffer, k, btv_current->record_length),
                        "OBTAIN");
}

int16_t btv_obtain_same(void* data, int16_t exact, uint16_t code) {
    BtrieveFile* f = btv_current;
    const uint16_t n = std::min(key_length(f->key_number), f->record_length);
    std::memcpy(f->record_buffer, f->key_buffer, n);  // the key before the step
    if (!btv_obtain(data, nullptr, -1, code)) return 0;
    return same_key_text(f->key_buffer, f->record_buffer, n, exact != 0) ? 1 : 0;
}

int16_t btv_obtain_same_exact(void* data, uint16_t code) { return btv_obtain_same(data, 1, code); }

uint16_t btv_data_length() { return btv_last_length; }

uint32_t btv_position() {
    if (call(BTV_GET_POSITION, g_ops.position, nullptr, 0, sizeof g_ops.position) != 0)
        btv_fail("ABSOLUTE");
    return le_get32(g_ops.position);
}

namespace {

int16_t get_direct(void* data, uint32_t position, int16_t key_number) {
    uint8_t* d = data_or_record(data);
    le_put32(d, position);
    btv_current->key_number = key_number;
    return call(BTV_GET_DIRECT, d, btv_current->key_buffer, key_number, btv_current->record_length);
}

}  // namespace

void btv_get_absolute(void* data, uint32_t position, int16_t key_number) {
    if (get_direct(data, position, key_number) != 0) btv_fail("GET-ABSOLUTE");
}

int16_t btv_try_get_absolute(void* data, uint32_t position, int16_t key_number) {
    return get_direct(data, position, key_number) == 0 ? 1 : 0;
}

void btv_step_absolute(void* data) {
    if (call(BTV_STEP_NEXT, data_or_record(data), nullptr, 0, btv_current->record_length) != 0)
        btv_fail("STEP-ABSOLUTE");
}

int16_t btv_step(void* data, uint16_t code) {
    const int16_t status = call(code, data_or_record(data), nullptr, 0, btv_current->record_length);
    if (status == BTV_OK) return 1;
    if (status == BTV_END_OF_FILE) return 0;
    btv_fail("STEP");
}

void btv_update(void* data) { btv_update_length(data, btv_current->record_length); }

void btv_update_length(void* data, uint16_t length) {
    BtrieveFile* f = btv_current;
    uint8_t* d = data_or_record(data);
    if (call(BTV_UPDATE, d, f->key_buffer, f->key_number, bounded(d, length)) != 0) btv_fail("UPDATE");
}

int16_t btv_try_update(void* data) {
    BtrieveFile* f = btv_current;
    const int16_t status = call(BTV_UPDATE, data_or_record(data), f->key_buffer, f->key_number,
                                f->record_length);
    if (status == BTV_OK) return 1;
    if (status == BTV_DUPLICATE_KEY) return 0;
    btv_fail("UPDATE");
}

void btv_insert(void* data) { btv_insert_length(data, btv_current->record_length); }

void btv_insert_length(void* data, uint16_t length) {
    uint8_t* d = data_or_record(data);
    if (call(BTV_INSERT, d, btv_current->key_buffer, 0, bounded(d, length)) != 0) btv_fail("INSERT");
}

int16_t btv_try_insert(void* data) {
    const int16_t status = call(BTV_INSERT, data_or_record(data), btv_current->key_buffer, 0,
                                btv_current->record_length);
    if (status == BTV_OK) return 1;
    if (status == BTV_DUPLICATE_KEY) return 0;
    btv_fail("INSERT");
}

void btv_delete() {
    BtrieveFile* f = btv_current;
    if (call(BTV_DELETE, nullptr, nullptr, f->key_number, f->record_length) != 0) btv_fail("DELETE");
}

void btv_stat(uint16_t length) {
    BtrieveFile* f = btv_current;
    if (call(BTV_STAT, f->record_buffer, f->key_buffer, 0, bounded(f->record_buffer, length)) != 0)
        btv_fail("STAT");
}

uint32_t btv_record_count() { return le_get32(stat_into(g_ops.count_stat) + 6); }

uint16_t btv_record_length() { return le_get16(stat_into(g_ops.length_stat) + 0); }

void btv_ops_test_reset() {}

void btv_test_reset() {
    btv_call_test_reset();
    btv_file_test_reset();
    btv_ops_test_reset();
}
