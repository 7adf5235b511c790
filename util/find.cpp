// Directory search through INT 21h (DTA, find first/next) and the line reader over its files.
#include "util/find.h"

#include <cstdio>
#include <cstring>

#include "fatal/fatal.h"
#include "platform/bytes.h"
#include "platform/machine.h"
#include "util/text.h"

namespace {

constexpr unsigned kLineChars = 128;  // longest line piece delivered by one step

struct SearchState {
    FarAddress saved_dta;  // the DTA remembered by find_save_dta; 0 at start
};
SearchState g_search{};

struct ReaderState {
    int16_t state;               // 0-4, see find.h
    FindData data;               // the pass's own find record
    std::FILE* stream;           // the file being read; open only in state 3
    char line[kLineChars + 1];   // find_line: the current line
    char* value;                 // find_value: inside `line`; nullptr when absent
};
ReaderState g_reader{};

Registers dos_call(uint8_t function) {
    Registers r{};
    r.ax = static_cast<uint16_t>(function << 8);
    return r;
}

void set_dta(FarAddress a) {
    Registers r = dos_call(0x1A);
    r.ds = platform_far_segment(a);
    r.dx = platform_far_offset(a);
    platform_interrupt(0x21, r);
}

// Runs find first (first: with spec and attributes) or find next with `record` as the DTA.
// The far addresses are taken before the DTA is remembered, so that no new one can be
// handed out (and an old one reused) between remembering the DTA and restoring it.
int16_t search(FindData* record, bool first, const char* spec, uint8_t attributes) {
    if (!record || (first && !spec)) return 0;
    const FarAddress record_at = platform_far(record);
    const FarAddress spec_at = first ? platform_far(spec) : 0;
    find_save_dta();
    set_dta(record_at);
    Registers r = dos_call(first ? 0x4E : 0x4F);
    if (first) {
        r.ds = platform_far_segment(spec_at);
        r.dx = platform_far_offset(spec_at);
        r.cx = attributes;
    }
    platform_interrupt(0x21, r);
    find_restore_dta();
    if (r.flags & 1) return 0;
    record->raw[sizeof record->raw - 1] = 0;  // the name stays terminated whatever DOS wrote
    return 1;
}

void close_stream() {
    if (g_reader.stream) std::fclose(g_reader.stream);
    g_reader.stream = nullptr;
}

// The standard line read of a file opened in DOS text mode: a carriage return and line
// feed pair arrives as one line feed, so it takes one place of the line, not two (a
// Ctrl-Z is a byte of the line; the trim cuts it at the end). Reads up to size - 1 bytes,
// stopping after a line feed; false when nothing was read before the end, or at a read
// error.
bool read_text_line(char* out, size_t size, std::FILE* f) {
    size_t n = 0;
    while (n + 1 < size) {
        int c = std::fgetc(f);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::fgetc(f);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, f);
        }
        out[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    out[n] = '\0';
    return n > 0 && !std::ferror(f);
}

// State 3: the next line piece, or the end of the file.
void read_line() {
    ReaderState& r = g_reader;
    if (!read_text_line(r.line, sizeof r.line, r.stream)) {
        r.line[0] = '\0';
        close_stream();
        r.state = 4;
        return;
    }
    const size_t n = std::strlen(r.line);
    if (n > 0 && r.line[n - 1] == '\n') r.line[n - 1] = '\0';
    text_trim_trailing(r.line);
}

void open_found_file() {
    ReaderState& r = g_reader;
    r.stream = std::fopen(find_data_name(r.data), "rb");  // text mode is read_text_line's
    if (!r.stream) fatal_error("TFSRDL: FND1ST/FNDNXT/FOPEN MISMATCH");
    r.state = 3;
}

}  // namespace

uint8_t find_data_attribute(const FindData& d) { return d.raw[21]; }
uint16_t find_data_time(const FindData& d) { return le_get16(d.raw + 22); }
uint16_t find_data_date(const FindData& d) { return le_get16(d.raw + 24); }
uint32_t find_data_size(const FindData& d) {
    return le_get16(d.raw + 26) | (static_cast<uint32_t>(le_get16(d.raw + 28)) << 16);
}
const char* find_data_name(const FindData& d) { return reinterpret_cast<const char*>(d.raw + 30); }

void find_save_dta() {
    Registers r = dos_call(0x2F);
    platform_interrupt(0x21, r);
    g_search.saved_dta = platform_make_far(r.es, r.bx);
}

void find_restore_dta() { set_dta(g_search.saved_dta); }

int16_t fnd1st(FindData* record, const char* spec, uint8_t attributes) {
    return search(record, true, spec, attributes);
}

int16_t fndnxt(FindData* record) { return search(record, false, nullptr, 0); }

int16_t find_files_begin(const char* spec) {
    ReaderState& r = g_reader;
    close_stream();  // a pass left in state 3 would otherwise keep its file open
    r.line[0] = '\0';
    r.value = nullptr;
    if (!fnd1st(&r.data, spec, 0)) {
        r.state = 0;
        return 0;
    }
    int16_t count = 1;
    while (fndnxt(&r.data)) ++count;
    fnd1st(&r.data, spec, 0);  // back to the first match
    r.state = 1;
    return count;
}

int16_t tfsrdl() {
    ReaderState& r = g_reader;
    r.line[0] = '\0';
    switch (r.state) {
        case 1: r.state = 2; break;
        case 2:
            open_found_file();
            read_line();
            break;
        case 3: read_line(); break;
        case 4: r.state = fndnxt(&r.data) ? 2 : 0; break;
        default: break;
    }
    return r.state;
}

int16_t find_line_key(const char* key) {
    ReaderState& r = g_reader;
    r.value = nullptr;
    if (!text_prefix_nocase(key, r.line)) return 0;
    r.value = text_skip_blanks(r.line + std::strlen(key));
    return *r.value != '\0' ? 1 : 0;
}

void find_line_take_value() {
    ReaderState& r = g_reader;
    if (r.value) std::memmove(r.line, r.value, std::strlen(r.value) + 1);
}

void find_files_end() {
    close_stream();
    g_reader.state = 0;
}

int16_t find_state() { return g_reader.state; }
char* find_line() { return g_reader.line; }
const char* find_value() { return g_reader.value; }
