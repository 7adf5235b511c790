// The transcript presenter: every character printed to the visible screen, as UTF-8.
//
// The writer's tap appends each character to a buffer; the buffer goes to standard
// output when the cursor is placed, when it grows large, and at exit. A line feed is a
// newline. The controls that the writer acts on without leaving a glyph (bell, carriage
// return, backspace, form feed) leave nothing; every other code is its CP437 glyph.
#include "platform/present.h"
#include "platform/terminal.h"

namespace {

constexpr size_t kFlushAt = 64 * 1024;  // bytes buffered before an early flush

std::string g_buffer;  // UTF-8 not yet written

void write_out(std::string* sink) {
    if (g_buffer.empty()) return;
    if (sink)
        sink->append(g_buffer);
    else
        terminal_write(1, g_buffer.data(), g_buffer.size());
    g_buffer.clear();
}

}  // namespace

void transcript_tap(uint8_t ch, std::string* sink) {
    switch (ch) {
        case '\n': g_buffer.push_back('\n'); break;
        case '\a': case '\r': case '\b': case '\f': return;
        default: {
            char utf8[3];
            g_buffer.append(utf8, static_cast<size_t>(present_cp437_utf8(ch, utf8)));
            break;
        }
    }
    if (g_buffer.size() >= kFlushAt) write_out(sink);
}

void transcript_flush(std::string* sink) { write_out(sink); }

void transcript_reset() { g_buffer.clear(); }
