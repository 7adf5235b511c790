// Fuzz target: CATASTRO.TXT's writer with any format and any arguments.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fatal/logfile.h"
#include "fuzz/fuzz_support.h"

// Input: the format up to the first NUL, then arguments, each a kind byte (odd: a text up to
// the next NUL; even: eight bytes of a number).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace std::string_literals;
    fuzz_write_seeds({"BTRIEVE %s ON FILE \"%s\"\0\x01OPEN ERROR 12\0\x01pevmsg.dat\0"s,
                      "%04x|%ld|%-*d|%5.2s|%c%%%q\n\0\x00\xab\x02\0\0\0\0\0\0"s});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::FILE* sink = std::fopen("/dev/null", "wb");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t end = input.find('\0');
    const std::string format = input.substr(0, end);
    std::vector<std::string> texts;
    std::vector<FatalArg> args;
    texts.reserve(input.size());
    for (size_t at = end == std::string::npos ? input.size() : end + 1; at < input.size();) {
        const bool text = input[at++] & 1;
        if (text) {
            const size_t stop = input.find('\0', at);
            texts.push_back(input.substr(at, stop == std::string::npos ? std::string::npos
                                                                       : stop - at));
            args.push_back(fatal_arg(texts.back().c_str()));
            at = stop == std::string::npos ? input.size() : stop + 1;
        } else {
            int64_t v = 0;
            const size_t n = std::min<size_t>(8, input.size() - at);
            std::memcpy(&v, input.data() + at, n);
            args.push_back(fatal_arg(v));
            at += n;
        }
    }
    fatal_file_vprint(sink, format.c_str(), args.data(), args.size());
    return 0;
}
