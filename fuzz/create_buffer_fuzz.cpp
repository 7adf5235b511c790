// Fuzz target: any Create (14) data buffer through the key layer: checks, Stat, extraction,
// encoding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "recmgr/base/keys.h"

namespace {

// Builds a Create buffer: a 16-byte file block, then one 16-byte block per segment, with words
// stored low byte first. Bytes not set here stay zero.
std::string seed(uint16_t record, uint16_t flags,
                 std::initializer_list<std::vector<uint16_t>> segments) {
    std::string b(16, '\0');
    b[0] = static_cast<char>(record), b[1] = static_cast<char>(record >> 8);
    b[2] = 0, b[3] = 4;  // page 1024
    b[4] = 0;
    // Just the low byte of the flags is stored, so a seed can't carry file flags above 0xFF.
    b[10] = static_cast<char>(flags);
    for (const auto& s : segments) {  // position, length, flags, type, null value
        char spec[16] = {};
        // Position, length and flags fill bytes 0 to 5; flags 0x110 become 0x10 at byte 4 and 0x01
        // at byte 5.
        for (int i = 0; i < 3; ++i)
            spec[2 * i] = static_cast<char>(s[i]), spec[2 * i + 1] = static_cast<char>(s[i] >> 8);
        spec[10] = static_cast<char>(s[3]);
        spec[11] = static_cast<char>(s[4]);
        // b[4] counts keys, not segments: a segment marked as continued adds nothing, and the key
        // is counted at its last one.
        if (!(s[2] & kKeySegmented)) ++b[4];
        b.append(spec, 16);
    }
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The alternate sequence follows the single key block: 0xAC and 264 more bytes, making 297 in
    // all.
    std::string acs = seed(40, 0, {{1, 8, kKeyAlternate | kKeyDuplicates, 0, 0}});
    acs += '\xAC';
    acs.append(264, 'A');
    fuzz_write_seeds({seed(64, kFileVariable,
                           {{1, 4, 0x110, kTypeZstring, 0},
                            {5, 2, 0x140, kTypeInteger, 0},
                            {7, 8, kKeyDuplicates | kKeyNullAny, 0, 0x20}}),
                      seed(30, 0,
                           {{1, 3, 0x100, kTypeDecimal, 0},
                            {4, 4, 0x100, kTypeBfloat, 0},
                            {8, 5, 0x100, kTypeNumeric, 0},
                            {13, 6, 0x100, kTypeLstring, 0}}),
                      acs});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FileSpec f;
    if (keys_parse_create(data, size, f) != 0) return 0;
    // Accepted: it describes itself again, and Stat fits exactly.
    const std::vector<uint8_t> rebuilt = keys_build_create(f);
    FileSpec again;
    // Compared with the rebuilt buffer rather than the input, so input bytes that parsing doesn't
    // keep cause no abort.
    if (keys_parse_create(rebuilt.data(), rebuilt.size(), again) != 0 ||
        keys_build_create(again) != rebuilt)
        std::abort();
    std::vector<uint8_t> stat(keys_stat_size(f));
    if (keys_write_stat(f, 1, nullptr, stat.data(), stat.size()) != 0) std::abort();
    // One byte short must give status 22; the empty test keeps size() - 1 from wrapping.
    if (!stat.empty() && keys_write_stat(f, 1, nullptr, stat.data(), stat.size() - 1) != 22)
        std::abort();
    // Every key of a record made of the input's bytes: extraction, null test, encoding.
    std::vector<uint8_t> record(f.record_length);
    // The input repeats to fill the record, which relies on the parse having refused an empty one.
    for (size_t i = 0; i < record.size(); ++i) record[i] = data[i % size];
    for (size_t k = 0; k < f.keys.size(); ++k) {
        std::vector<uint8_t> raw(f.keys[k].length);
        keys_extract(f.keys[k], record.data(), record.size(), raw.data());
        (void)keys_is_null(f.keys[k], raw.data());
        const std::string a = keys_encode(f, k, raw.data());
        if (a.size() != f.keys[k].encoded_length || a.size() > kMaxEncodedKey) std::abort();
        // Encoding the same key twice must give the same bytes, so a result depending on leftover
        // state aborts.
        if (keys_encode(f, k, raw.data()) != a) std::abort();
    }
    return 0;
}
