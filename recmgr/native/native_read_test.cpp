// Native reader: every sample file read whole (records, key orders, checks), and refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recmgr/keys.h"
#include "recmgr/native/native.h"

namespace {

const std::string kSamples = VUQ_SOURCE_DIR "/../shared/btrieve-samples";

bool samples_present() {
    return std::filesystem::is_directory(kSamples);
}

struct Sample {
    const char* name;
    uint16_t page_size;
    uint32_t records;
};

// The sample files and what their page 0 says (SOURCES.md).
const Sample kReadable[] = {
    {"CLSCTRS.DDF", 4096, 68}, {"F10.DAT", 4096, 16},   {"F11.DAT", 4096, 0},
    {"F12.DAT", 4096, 4},      {"F13.DAT", 4096, 1},    {"F14.DAT", 4096, 24},
    {"F15.DAT", 4096, 6},      {"F16.DAT", 4096, 0},    {"F17.DAT", 4096, 46},
    {"F18.DAT", 4096, 32},     {"F19.DAT", 4096, 0},    {"F20.DAT", 4096, 65},
    {"F21.DAT", 4096, 6},      {"F22.DAT", 4096, 46},   {"F24.DAT", 4096, 4},
    {"F26.DAT", 4096, 4},      {"F27.DAT", 4096, 1},    {"F29.DAT", 4096, 1},
    {"FIELD.DDF", 4096, 150},  {"FILE.DDF", 4096, 30},  {"RELATION.DDF", 4096, 0},
    {"WINSIZE.DAT", 4096, 31}, {"TESTE.DAT", 1024, 600}, {"SYP_50.BTR", 1024, 14},
    {"FI1500.BTR", 1024, 18},  {"syform.btr", 512, 61}, {"ST1100.BTR", 2048, 47},
    {"FI2100A.BTR", 1024, 717},
};

// What one key's walk showed.
struct KeyWalk {
    size_t records = 0;   // records the walk yielded
    size_t expected = 0;  // live records whose key is not null
};

// Walks key k of an open file, checking order and each entry against its record.
KeyWalk walk_and_compare(NativeFile& f, size_t k, const std::string& file) {
    const FileSpec& spec = f.h.spec;
    const KeySpec& key = spec.keys[k];
    KeyWalk out;
    std::string previous;
    bool first = true;
    std::vector<uint8_t> record, raw(key.length);
    std::string why;
    const int st = native_walk_key(
        f, k,
        [&](const uint8_t* entry, uint32_t address) {
            const std::string enc = keys_encode(spec, k, entry);
            if (!first) {
                if (key.duplicates)
                    EXPECT_LE(previous, enc) << file << " key " << k << " at " << address;
                else
                    EXPECT_LT(previous, enc) << file << " key " << k << " at " << address;
            }
            first = false;
            previous = enc;
            std::string rwhy;
            EXPECT_EQ(native_read(f, address, record, rwhy), 0) << file << ": " << rwhy;
            keys_extract(key, record.data(), record.size(), raw.data());
            EXPECT_EQ(keys_encode(spec, k, raw.data()), enc)
                << file << " key " << k << ": entry and record differ at " << address;
            ++out.records;
            return true;
        },
        why);
    EXPECT_EQ(st, 0) << file << " key " << k << ": " << why;
    native_slots(f, [&](uint32_t address) {
        std::string rwhy;
        if (native_read(f, address, record, rwhy) != 0) return true;
        keys_extract(key, record.data(), record.size(), raw.data());
        if (!keys_is_null(key, raw.data())) ++out.expected;
        return true;
    });
    return out;
}

TEST(NativeSamples, EverySampleReadsWholeAndChecksClean) {
    if (!samples_present()) GTEST_SKIP() << "no sample folder at " << kSamples;
    std::printf("%-13s %5s %7s %4s  %s\n", "file", "page", "records", "keys", "entries per key");
    for (const Sample& s : kReadable) {
        const std::string path = kSamples + "/" + s.name;
        SCOPED_TRACE(s.name);
        NativeFile f;
        std::string why;
        ASSERT_EQ(native_open(f, path, why), 0) << why;
        EXPECT_EQ(f.h.page_size, s.page_size);
        EXPECT_EQ(f.h.records, s.records);
        size_t live = 0, read = 0;
        std::vector<uint8_t> record;
        native_slots(f, [&](uint32_t address) {
            ++live;
            EXPECT_TRUE(native_is_live(f, address));
            std::string rwhy;
            if (native_read(f, address, record, rwhy) == 0)
                ++read;
            else
                ADD_FAILURE() << "slot " << address << ": " << rwhy;
            EXPECT_GE(record.size(), f.h.fixed_part);
            if (!f.h.variable) {
                EXPECT_EQ(record.size(), f.h.logical_length);
            }
            return true;
        });
        EXPECT_EQ(live, s.records);
        EXPECT_EQ(read, live);
        std::string entries;
        for (size_t k = 0; k < f.h.keys.size(); ++k) {
            const KeyWalk w = walk_and_compare(f, k, s.name);
            EXPECT_EQ(w.records, w.expected) << "key " << k;
            entries += (k ? ", " : "") + std::to_string(w.records);
            if (f.h.keys[k].duplicates)
                entries += " (" + std::to_string(f.h.keys[k].entries) + " values)";
        }
        const size_t keys = f.h.keys.size();
        native_close(f);
        std::vector<std::string> problems;
        EXPECT_EQ(native_check(path, [&](const std::string& line) { problems.push_back(line); }),
                  0);
        for (const std::string& p : problems) ADD_FAILURE() << p;
        std::printf("%-13s %5u %7u %4zu  %s\n", s.name, s.page_size, s.records,
                    keys, entries.c_str());
    }
}

TEST(NativeSamples, EncryptedAndLaterFilesAreRefusedWithTheirReason) {
    if (!samples_present()) GTEST_SKIP() << "no sample folder at " << kSamples;
    const struct {
        const char* name;
        const char* why;
    } rows[] = {
        {"SYPARA.BTR", "SYPARA.BTR: owner name with encryption, not supported"},
        {"syp_13.btr", "syp_13.btr: Btrieve 6.x or later format (version word 0x0600), not "
                       "supported"},
    };
    for (const auto& r : rows) {
        NativeFile f;
        std::string why;
        EXPECT_EQ(native_open(f, kSamples + "/" + r.name, why), 30) << r.name;
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(f.fd, -1);
    }
}

}  // namespace
