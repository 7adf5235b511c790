// Fuzz target: message files as the reader sees them, with and without configured languages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg.h"
#include "config/current.h"
#include "config/msgfile.h"
#include "config/msgfile_writer.h"
#include "fatal/mem.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr char kConfiguration[] =
    "NLingo=5\nLNG=English/ANSI\nLNG=English/ASCII\nLNG=Francais/ANSI\nLNG=Francais/ASCII\n"
    "LNG=Deutsch\n";

// A record that a fatal stop left current but unnamed: released here, as msg_close would.
void release_half_open() {
    MessageFile* file = msg_current();
    if (file == nullptr || file->name != nullptr) return;
    msg_forget(file);
    if (file->stream != nullptr) std::fclose(file->stream);
    mem_free(file->language_map);
    mem_free(file->offsets);
    mem_free(file->lengths);
    mem_free(file);
}

// The text read must be terminated inside the buffer.
void check_buffer() {
    if (std::memchr(msg_buffer, '\0', msg_buffer_size) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MsgFileImage one;
    one.names = {"English"};
    one.texts = {{stored("first")}, {stored("")}, {stored("third text, a longer one")}};
    MsgFileImage three;
    three.names = {"English/ANSI", "Francais/ANSI", "Francais/ASCII"};
    three.texts = {{stored("zero"), stored("zero ansi"), stored("zero ascii")},
                   {stored("one"), stored("one ansi"), ""},
                   {stored("two"), "", ""}};
    fuzz_write_seeds({std::string("\x00\x10", 2) + one.bytes(), std::string("\x03\x02") + three.bytes(),
                      std::string("\x05\x40") + three.bytes()});
    return 0;
}

// Input: byte 0 chooses whether the languages are configured and which is in use; byte 1 the
// buffer size; the rest is the message file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz_enter_scratch_directory();
    fuzz_write_file("A.MSG", data + 2, size - 2);
    if (data[0] & 1) {
        fuzz_write_file("TELQAN.CFG", reinterpret_cast<const uint8_t*>(kConfiguration),
                        sizeof kConfiguration - 1);
        if (fuzz_run([] { cfg_read_languages(); })) std::abort();
        cfg_current_language = static_cast<int16_t>((data[0] >> 1) % 5);
    }
    const uint16_t buffer = static_cast<uint16_t>(1 + data[1] * 3);
    MessageFile* file = nullptr;
    if (!fuzz_run([&] {
            inimsg(buffer);
            file = msg_open("A.MSG");
        })) {
        const int16_t m = file->variables.message_count;
        for (int16_t n = -1; n <= m && n < 64; ++n)
            if (!fuzz_run([n] { msg_get(n); })) check_buffer();
        msg_close(file);
    }
    release_half_open();
    msg_file_test_reset();
    msg_test_reset();
    cfg_test_reset();
    fuzz_reset_screen();
    return 0;
}
