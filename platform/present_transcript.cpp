// The transcript presenter: every character printed to the visible screen, as UTF-8.
//
// The writer's tap appends each character to a buffer; the buffer goes to standard
// output when the cursor is placed, when it grows large, and at exit. A line feed is a
// newline. The controls that the writer acts on without leaving a glyph (bell, carriage
// return, backspace, form feed) leave nothing; every other code is its CP437 glyph. Text
// that stands apart from what came before (after a window image, such as the alarm box)
// starts on a new line, and so does the line an ending signal adds.
#include <csignal>

#include "platform/present.h"
#include "platform/terminal.h"

namespace {

constexpr size_t kFlushAt = 64 * 1024;  // bytes buffered before an early flush

struct Transcript {
    std::string buffer;                  // UTF-8 not yet written
    int last;                            // last byte of the transcript so far; -1: none
    volatile sig_atomic_t last_written;  // last byte handed to standard output; -1: none
};

Transcript g_transcript{{}, -1, -1};

void write_out(std::string* sink) {
    std::string& b = g_transcript.buffer;
    if (b.empty()) return;
    if (sink) {
        sink->append(b);
    } else {
        // Set first: a signal that cuts the write short takes the buffer as written.
        g_transcript.last_written = static_cast<unsigned char>(b.back());
        present_write(b.data(), b.size());
    }
    b.clear();
}

void append(const char* bytes, size_t n) {
    g_transcript.buffer.append(bytes, n);
    g_transcript.last = static_cast<unsigned char>(bytes[n - 1]);
}

}  // namespace

void transcript_tap(uint8_t ch, std::string* sink) {
    switch (ch) {
        case '\n': append("\n", 1); break;
        case '\a': case '\r': case '\b': case '\f': return;
        default: {
            char utf8[3];
            append(utf8, static_cast<size_t>(present_cp437_utf8(ch, utf8)));
            break;
        }
    }
    if (g_transcript.buffer.size() >= kFlushAt) write_out(sink);
}

void transcript_flush(std::string* sink) { write_out(sink); }

void transcript_break(std::string*) {
    if (g_transcript.last >= 0 && g_transcript.last != '\n') append("\n", 1);
}

// What was buffered since the last flush is dropped: the buffer may be in the middle of a change.
void transcript_signal_end(const char* line) {
    const sig_atomic_t last = g_transcript.last_written;
    if (last >= 0 && last != '\n') terminal_write(1, "\n", 1);
    size_t n = 0;
    while (line[n]) ++n;
    terminal_write(1, line, n);
    terminal_write(1, "\n", 1);
}

void transcript_reset() {
    g_transcript.buffer.clear();
    g_transcript.last = -1;
    g_transcript.last_written = -1;
}
