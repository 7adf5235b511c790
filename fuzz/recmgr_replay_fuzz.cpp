// Fuzz target: a change log of arbitrary (but well-framed, checksummed) change bodies left
// beside a data file; the open that replays it must answer a status, never crash, and a
// file it accepts must then read and close cleanly.
//
// Input: a sequence of bodies, each as a 16-bit little-endian length and that many bytes.
// The target frames them (sequence numbers 1, 2, ... and correct checksums) under the id
// of a file that was never written (0), so every body reaches the engine's replay.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "recmgr/changelog.h"
#include "recmgr/engine.h"

namespace {

constexpr uint16_t kLen = 16;

std::string
    g_template;  // bytes of an empty data file: key 0 bytes 1-4 unique, key 1 5-6 duplicates

void put(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

void setup() {
    fuzz_enter_scratch_directory();
    std::vector<uint8_t> spec(48, 0);
    spec[0] = kLen;
    spec[3] = 4;  // page size 1024
    spec[4] = 2;
    spec[16] = 1, spec[18] = 4;                // key 0: position 1, length 4
    spec[32] = 5, spec[34] = 2, spec[36] = 3;  // key 1: position 5, length 2, dup + mod
    if (recmgr_create("template.dat", spec.data(), static_cast<uint16_t>(spec.size()), 0) != 0)
        std::abort();
    FILE* f = std::fopen("template.dat", "rb");
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) g_template.append(buf, n);
    std::fclose(f);
}

// A change of `kind` at `pos`; key 1's sequence number is `seq1` (0: the position).
std::string change(uint8_t kind, uint32_t pos, const std::string& rec, uint64_t seq1 = 0) {
    std::string b;
    put(b, kind, 1);
    put(b, pos, 4);
    if (kind == 3) return b;
    put(b, 2, 1);
    put(b, 0, 8);
    put(b, seq1 ? seq1 : pos, 8);
    put(b, rec.size(), 4);
    return b + rec;
}

std::string input_of(const std::vector<std::string>& bodies) {
    std::string in;
    for (const std::string& b : bodies) {
        put(in, b.size(), 2);
        in += b;
    }
    return in;
}

void write_log(const uint8_t* data, size_t size) {
    std::string log = "VQRMLOG1";
    put(log, 0, 8);
    uint64_t seq = 0;
    size_t at = 0;
    while (size - at >= 2) {
        const size_t n = data[at] | (data[at + 1] << 8);
        at += 2;
        if (size - at < n) break;
        std::string frame;
        put(frame, n, 4);
        put(frame, 0, 4);
        put(frame, ++seq, 8);
        frame.append(reinterpret_cast<const char*>(data + at), n);
        at += n;
        const uint8_t zero[8] = {};
        const uint32_t crc = changelog_crc32(
            changelog_crc32(0, zero, 8), reinterpret_cast<const uint8_t*>(frame.data()) + 8, 8 + n);
        for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>(crc >> (8 * i));
        log += frame;
    }
    FILE* f = std::fopen("work.dat-changes", "wb");
    std::fwrite(log.data(), 1, log.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        const std::string rec(kLen, 'a');
        fuzz_write_seeds(
            {input_of({change(1, 1, rec), change(1, 2, std::string(kLen, 'b'))}),
             input_of({change(1, 1, rec), change(2, 1, std::string(kLen, 'c')), change(3, 1, "")}),
             input_of({change(1, 7, rec), change(1, 7, rec)}),
             // Numbered in an epoch above the file's: the next session's numbers must follow.
             input_of({change(1, 1, "aaaazz" + std::string(kLen - 6, 'a'), uint64_t{1} << 32 | 1)})});
        setup();
        ready = true;
    }
    FILE* f = std::fopen("work.dat", "wb");
    std::fwrite(g_template.data(), 1, g_template.size(), f);
    std::fclose(f);
    write_log(data, size);
    uint8_t pb[kPositionBlockSize];
    if (recmgr_open(pb, "work.dat") == 0) {
        uint8_t rec[kLen + 64], key[8];
        uint16_t len = sizeof rec;
        for (int16_t st = recmgr_step(pb, kOpStepFirst, rec, len); st == 0;
             st = recmgr_step(pb, kOpStepNext, rec, len))
            len = sizeof rec;
        for (int8_t kn : {0, 1}) {
            len = sizeof rec;
            for (int16_t st = recmgr_get(pb, kOpGetFirst, rec, len, key, sizeof key, kn); st == 0;
                 st = recmgr_get(pb, kOpGetNext, rec, len, key, sizeof key, kn))
                len = sizeof rec;
        }
        std::memset(rec, 'z', kLen);
        recmgr_insert(pb, rec, kLen, 0);
        if (recmgr_close(pb) != 0) std::abort();
    }
    unlink("work.dat-changes");
    return 0;
}
