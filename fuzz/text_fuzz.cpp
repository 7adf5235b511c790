// Fuzz target: the text helpers and the date and time parsers on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/date.h"
#include "util/text.h"

// Input: a key, a NUL, then the text; the first byte also chooses the buffer sizes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string key = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? "" : input.substr(cut + 1);
    const char* t = text.c_str();
    const size_t length = std::strlen(t);

    const int16_t end = text_find_key(key.c_str(), t);
    if (end < 0 || static_cast<size_t>(end) > length) std::abort();
    text_same_nocase(key.c_str(), t);
    text_prefix_nocase(key.c_str(), t);
    if (static_cast<size_t>(text_trimmed_length(t)) > length) std::abort();

    const int16_t n = size ? static_cast<int16_t>(data[0] % 40) - 4 : 0;
    char buf[40];
    std::memset(buf, 'x', sizeof buf);
    buf[sizeof buf - 1] = '\0';
    text_copy_bounded(buf, t, n);
    text_append_bounded(buf, key.c_str(), n);
    if (std::memchr(buf, '\0', sizeof buf) == nullptr) std::abort();

    std::string copy = text;
    text_trim_trailing(copy.data());
    date_parse(t);
    time_parse(t);
    if (size >= 2) date_from_day_number(static_cast<DayNumber>(data[0] | data[1] << 8));
    return 0;
}
