// The one record-manager call (interrupt 0x7B with the 28-byte parameter block), the
// presence check made once per run, and the layer's failure report.
//
// The parameter block's layout: platform/recmgr_contract.h. The caller sends a key buffer
// length of 255 whatever its buffer's size, and the address of btv_status as the status word.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "btrieve/btrieve.h"
#include "btrieve/testing.h"
#include "fatal/fatal.h"
#include "platform/bytes.h"
#include "platform/recmgr_contract.h"

int16_t btv_status = 0;
uint16_t btv_last_length = 0;

namespace {

constexpr int kReportSize = 40;  // "STEP-ABSOLUTE ERROR -32768" and its NUL fit
// The report's whole message fits the alarm box's inside (rows of 59 characters) in the 3
// rows below its date line, so the box keeps every line it shows today.
constexpr size_t kMessageRoom = 3 * 59 - 1;
constexpr size_t kDetailSize = 256;

struct CallState {
    bool checked;                           // the presence check has passed
    bool reported;                          // the absence has been reported
    uint8_t block[kParamBlockSize];         // the parameter block; lives for one call
    char report[kReportSize];               // text of the last btv_fail report
    uint8_t detail_block[kParamBlockSize];  // the Last Failure call's own block
    int16_t detail_status;                  // and status word: btv_status stays as it was
    uint8_t detail_text[kDetailSize];       // the data buffer of that call
    char detail[kDetailSize];               // the detail of the reported failure, or ""
};

CallState g_call = {};

// True when interrupt 0x7B leads to the resident record manager.
bool record_manager_present() {
    Registers r{};
    r.ax = static_cast<uint16_t>(0x3500 | kRecmgrInterrupt);  // DOS get vector 0x7B: ES:BX
    platform_interrupt(0x21, r);
    return r.bx == kRecmgrPresentOffset;
}

void fill_block(uint16_t operation, FarAddress data, FarAddress key, int8_t key_number,
                uint16_t data_length) {
    RecmgrParams p;
    if (btv_current) {
        p.fcb = platform_far(btv_current->position_block);
        p.position = platform_far(btv_current->position_block + kFcbPartSize);
    }
    p.data = data;
    p.data_length = data_length;
    p.operation = operation;
    p.key = key;
    p.key_number = key_number;
    p.status = platform_far(&btv_status);
    recmgr_params_write(g_call.block, p);
}

// True for the operations that place a record in the data buffer (any lock bias
// added): Get Equal to Get Last, Get Direct and the Steps. For these a status 22 means
// that the record came back cut; for the others (Insert, Update, Create, Stat) it is a
// refusal and stays one.
bool reads_record(uint16_t operation) {
    const uint16_t base = operation % 100;
    return (base >= BTV_GET_EQUAL && base <= BTV_GET_LAST) || base == BTV_GET_DIRECT ||
           base == BTV_STEP_NEXT || (base >= BTV_STEP_FIRST && base <= BTV_STEP_PREVIOUS);
}

// A record longer than the buffer came back cut. When the buffer holds a whole record
// length, terminate the cut record and count the read as a success; a shorter or absent
// buffer is left alone and the status stays 22.
void repair_short_buffer(uint16_t operation, FarAddress data, uint16_t data_length) {
    if (!reads_record(operation)) return;
    if (!btv_current || btv_current->record_length == 0) return;
    if (data_length < btv_current->record_length) return;
    uint8_t* buffer = static_cast<uint8_t*>(platform_near(data));
    if (!buffer) return;
    buffer[btv_current->record_length - 1] = 0;
    btv_status = BTV_OK;
}

}  // namespace

int16_t btv_call(uint16_t operation, FarAddress data, FarAddress key, int8_t key_number,
                 uint16_t data_length) {
    if (!g_call.checked) {
        if (record_manager_present()) {
            g_call.checked = true;
        } else {
            if (g_call.reported) return 0;
            g_call.reported = true;
            fatal_error("Run BTRIEVE /P:2048 first, before running this program!");
        }
    }
    fill_block(operation, data, key, key_number, data_length);
    btv_status = 0;
    Registers r{};
    const FarAddress block = platform_far(g_call.block);
    r.ds = platform_far_segment(block);
    r.dx = platform_far_offset(block);
    platform_interrupt(kRecmgrInterrupt, r);
    if (btv_status == BTV_DATA_LENGTH) repair_short_buffer(operation, data, data_length);
    btv_last_length = le_get16(g_call.block + kParamDataLength);
    return btv_status;
}

namespace {

// Asks the record manager what its last failure was (Last Failure, in its own block) and
// keeps at most `room` bytes of the text in g_call.detail; "" when it has none to give.
void fetch_detail(size_t room) {
    g_call.detail[0] = '\0';
    if (!g_call.checked || room < 4) return;
    uint8_t* const text = g_call.detail_text;
    RecmgrParams p;
    p.data = platform_far(text);
    p.data_length = kDetailSize;
    p.operation = BTV_LAST_FAILURE;
    p.status = platform_far(&g_call.detail_status);
    recmgr_params_write(g_call.detail_block, p);
    g_call.detail_status = -1;
    Registers r{};
    const FarAddress block = platform_far(g_call.detail_block);
    r.ds = platform_far_segment(block);
    r.dx = platform_far_offset(block);
    platform_interrupt(kRecmgrInterrupt, r);
    if (g_call.detail_status != BTV_OK && g_call.detail_status != BTV_DATA_LENGTH) return;
    size_t n = std::min<size_t>(le_get16(g_call.detail_block + kParamDataLength), kDetailSize);
    for (size_t i = 0; i < n; ++i)  // a text for one line
        if (text[i] < 0x20) text[i] = ' ';
    if (n > room || (n == kDetailSize && g_call.detail_status == BTV_DATA_LENGTH)) {
        n = std::min(n, room - 3);
        std::memcpy(text + n, "...", 3);
        n += 3;
    }
    std::memcpy(g_call.detail, text, n);
    g_call.detail[n] = '\0';
}

}  // namespace

void btv_fail(const char* report_name) {
    btv_fail_on(report_name, btv_current && btv_current->file_name ? btv_current->file_name : "");
}

void btv_fail_on(const char* report_name, const char* name) {
    std::snprintf(g_call.report, sizeof g_call.report, "%s ERROR %d", report_name,
                  static_cast<int>(btv_status));
    // "BTRIEVE ", " ON FILE \"", "\"" and ": " around the report and the name.
    const size_t used = 8 + std::strlen(g_call.report) + 10 + std::strlen(name) + 1 + 2;
    fetch_detail(used < kMessageRoom ? std::min(kMessageRoom - used, kDetailSize - 1) : 0);
    if (g_call.detail[0] == '\0') fatal_error("BTRIEVE %s ON FILE \"%s\"", g_call.report, name);
    fatal_error("BTRIEVE %s ON FILE \"%s\": %s", g_call.report, name, g_call.detail);
}

void btv_call_test_reset() {
    g_call = CallState{};
    btv_status = 0;
    btv_last_length = 0;
}
