// The message-file reader: opening and checking a message file, locating and reading message n.
#include "config/msgfile.h"

#include <cerrno>
#include <cstring>

#include "config/cfg.h"
#include "fatal/fatal.h"
#include "fatal/mem.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "util/text.h"

char* msg_buffer = nullptr;
uint16_t msg_buffer_size = 0;
int16_t msg_truncated = 0;
int16_t msg_file_language = 0;
int16_t msg_language_mismatch = 0;

namespace {

constexpr int kVariablesBytes = 16;
constexpr int16_t kMaxMessages = 16382;  // M + 1 offsets of 4 bytes fit one 64 KB block
constexpr int32_t kMaxLanguageMessages = 32768;  // L x M must stay below: one length table
constexpr int kNameBytes = 16;
constexpr size_t kHostNameBytes = 4096;  // a path as the host spells it

// The stream's state in the bits of the DOS run-time library's flag word.
constexpr int kStreamError = 0x10;
constexpr int kStreamEof = 0x20;

// Seeks to an absolute 32-bit position; false when the stream refuses.
bool seek_to(std::FILE* f, uint32_t position) {
    return std::fseek(f, static_cast<long>(position), SEEK_SET) == 0;
}

// The variables block; leaves the stream at the language-name list. Returns the file's size.
uint32_t read_variables(MessageFile* file, const char* name) {
    unsigned char block[kVariablesBytes];
    std::FILE* f = file->stream;
    if (std::fseek(f, -kVariablesBytes, SEEK_END) != 0) fatal_error("CANNOT READ \"%s\" VARIABLES", name);
    const long at = std::ftell(f);
    if (at < 0 || std::fread(block, 1, sizeof block, f) != sizeof block)
        fatal_error("CANNOT READ \"%s\" VARIABLES", name);
    MessageFileVariables& v = file->variables;
    v.names_at = le_get32(block + 0);
    v.lengths_at = le_get32(block + 4);
    v.offsets_at = le_get32(block + 8);
    v.language_count = static_cast<int16_t>(le_get16(block + 12));
    v.message_count = static_cast<int16_t>(le_get16(block + 14));
    if (!seek_to(f, v.names_at)) fatal_error("CANNOT READ \"%s\" VARIABLES", name);
    if (v.language_count < 0 || v.message_count < 0 || v.message_count > kMaxMessages)
        fatal_error("\"%s\" HAS BAD COUNTS: %d LANGUAGES, %d MESSAGES", name, v.language_count,
                    v.message_count);
    return static_cast<uint32_t>(at) + kVariablesBytes;
}

// The language map: which file language holds the texts of each configured language. File
// language 0 may stand only for configured language 0 and the other way round; any other
// pairing, and a name that cannot be read or matched, marks a mismatch.
void read_language_map(MessageFile* file) {
    file->language_map = static_cast<uint16_t*>(
        mem_alloc_zero(static_cast<size_t>(cfg_language_count) * sizeof(uint16_t)));
    for (int16_t i = 0; i < file->variables.language_count; ++i) {
        char name[kNameBytes];
        const bool read = text_read_from_stream(name, kNameBytes, file->stream) == 1;
        const int16_t j = read ? cfg_find_language(name) : -1;
        if (j != -1 && (i == 0) == (j == 0)) {
            file->language_map[j] = static_cast<uint16_t>(i);
        } else {
            msg_language_mismatch = 1;
        }
    }
}

// Reads `count` little-endian entries of `width` bytes from `position` into `out`.
bool read_table(std::FILE* f, uint32_t position, size_t count, int width, uint32_t* out32,
                uint16_t* out16) {
    if (!seek_to(f, position)) return false;
    unsigned char entry[4];
    for (size_t i = 0; i < count; ++i) {
        if (std::fread(entry, 1, width, f) != static_cast<size_t>(width)) return false;
        if (out32 != nullptr) out32[i] = le_get32(entry);
        else out16[i] = le_get16(entry);
    }
    return true;
}

void read_offsets(MessageFile* file, const char* name, uint32_t size) {
    const int16_t m = file->variables.message_count;
    file->offsets = static_cast<uint32_t*>(mem_alloc((static_cast<size_t>(m) + 1) * 4));
    if (!read_table(file->stream, file->variables.offsets_at, m + 1u, 4, file->offsets, nullptr))
        fatal_error("CANNOT READ \"%s\" POINTER ARRAY", name);
    const bool one_text = file->variables.language_count <= 1;
    for (int32_t n = 0; n <= m; ++n) {
        const uint32_t at = file->offsets[n];
        // With one language a text runs from its entry to the next, so they must ascend.
        if (at > size || (one_text && n < m && file->offsets[n + 1] < at))
            fatal_error("\"%s\" POINTER ARRAY POINTS OUTSIDE THE FILE", name);
    }
}

void read_lengths(MessageFile* file, const char* name, uint32_t size) {
    const int16_t l = file->variables.language_count;
    const int16_t m = file->variables.message_count;
    const int32_t product = static_cast<int32_t>(l) * m;
    if (product >= kMaxLanguageMessages)
        fatal_error("TOO MANY LANGUAGES (%d) & MESSAGES (%d) IN \"%s\"", l, m, name);
    if (product == 0) return;  // no message to locate: an empty table would be a 0-byte block
    file->lengths = static_cast<uint16_t*>(mem_alloc(static_cast<size_t>(product) * 2));
    if (!read_table(file->stream, file->variables.lengths_at, product, 2, nullptr, file->lengths))
        fatal_error("CANNOT READ \"%s\" LENGTH TABLE", name);
    for (int32_t n = 0; n < m; ++n) {
        uint64_t end = file->offsets[n];
        for (int16_t k = 0; k < l; ++k) end += file->lengths[n * l + k];
        if (end > size) fatal_error("\"%s\" LENGTH TABLE POINTS OUTSIDE THE FILE", name);
    }
}

// The file language and length of message n in the file's language map, following the
// fallback sequence from the language in use; configured language 0 is always final.
uint16_t choose_language(const MessageFile* file, int16_t n, int16_t* f) {
    const int16_t l = file->variables.language_count;
    int16_t c = cfg_current_language;
    if (c < 0 || c >= cfg_language_count) fatal_error("LANGUAGE %d IS NOT CONFIGURED", c);
    cfg_fallback_start(c);
    for (;;) {
        *f = static_cast<int16_t>(file->language_map[c]);
        const uint16_t len = file->lengths[n * l + *f];
        if (c == 0 || (*f != 0 && len != 0)) return len;
        c = cfg_fallback_next();
    }
}

// The current file, which must be fully open.
MessageFile* current_file() {
    MessageFile* file = msg_current();
    if (file == nullptr || file->name == nullptr) fatal_error("NO MESSAGE FILE IS CURRENT");
    return file;
}

}  // namespace

void inimsg(uint16_t size) {
    if (msg_buffer_size >= size) return;
    msg_buffer = static_cast<char*>(msg_buffer == nullptr
                                        ? mem_alloc(size)
                                        : mem_resize(msg_buffer, msg_buffer_size, size));
    msg_buffer_size = size;
}

MessageFile* msg_open(const char* name) {
    auto* file = static_cast<MessageFile*>(mem_alloc_zero(sizeof(MessageFile)));
    msg_push(file);
    char host_name[kHostNameBytes];  // the file in any letter case, as DOS found it
    file->stream = std::fopen(platform_dos_name(name, host_name, sizeof host_name) ? host_name : name, "rb");
    if (file->stream == nullptr) fatal_error("CANNOT FIND \"%s\"", name);
    const uint32_t size = read_variables(file, name);
    if (cfg_languages != nullptr) read_language_map(file);
    read_offsets(file, name, size);
    if (file->variables.language_count > 1) read_lengths(file, name, size);
    file->name = mem_strdup(name);
    return file;
}

uint16_t msg_locate(int16_t n) {
    if (msg_buffer == nullptr) fatal_error("INIMSG NOT CALLED");
    MessageFile* file = current_file();
    const int16_t l = file->variables.language_count;
    if (n < 0 || n >= file->variables.message_count)
        fatal_error("MESSAGE NUMBER %d OUT OF RANGE IN %s", n, file->name);
    uint32_t p = file->offsets[n];
    int16_t f = 0;
    uint16_t len = 0;
    if (l <= 1) {
        len = static_cast<uint16_t>(file->offsets[n + 1] - p);
    } else if (file->language_map == nullptr) {
        len = file->lengths[n * l];
    } else {
        len = choose_language(file, n, &f);
        for (int16_t k = 0; k < f; ++k) p += file->lengths[n * l + k];
    }
    msg_file_language = f;
    if (!seek_to(file->stream, p)) {
        const int flags = (std::ferror(file->stream) ? kStreamError : 0) |
                          (std::feof(file->stream) ? kStreamEof : 0);
        fatal_error("CANNOT SEEK MESSAGE NUMBER %d (LANGUAGE %d) IN %s\nHANDLE=%d FLAGS=%04x ERRNO=%d",
                    n, f, file->name, -1, flags, errno);
    }
    msg_truncated = len > msg_buffer_size ? 1 : 0;
    return msg_truncated ? msg_buffer_size : len;
}

char* msg_get(int16_t n) {
    const uint16_t len = msg_locate(n);
    MessageFile* file = msg_current();
    if (std::fread(msg_buffer, len, 1, file->stream) != 1)
        fatal_error("CANNOT READ MESSAGE NUMBER %d (LANGUAGE %d) IN %s", n, msg_file_language,
                    file->name);
    // The text carries its own NUL; a damaged one without it is still terminated here.
    if (msg_truncated && msg_buffer_size >= 2) {
        msg_buffer[msg_buffer_size - 2] = '*';
        msg_buffer[msg_buffer_size - 1] = '\0';
    } else {
        msg_buffer[len < msg_buffer_size ? len : msg_buffer_size - 1] = '\0';
    }
    file->last_message = n;
    return msg_buffer;
}

void msg_close(MessageFile* file) {
    if (file == nullptr || file->name == nullptr) return;
    char* name = file->name;
    file->name = nullptr;
    msg_forget(file);
    std::fclose(file->stream);
    mem_free(file->language_map);
    mem_free(file->offsets);
    mem_free(file->lengths);
    mem_free(name);
    std::memset(file, 0, sizeof *file);
    mem_free(file);
}

void msg_file_test_reset() {
    mem_free(msg_buffer);
    msg_buffer = nullptr;
    msg_buffer_size = 0;
    msg_truncated = 0;
    msg_file_language = 0;
    msg_language_mismatch = 0;
}
