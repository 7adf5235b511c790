// Native reader: every sample file read whole (records, key orders, checks), and refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"
#include "recmgr/native/native_testing.h"

namespace {

const std::string kSamples = VUQ_SAMPLES_DIR;

// Without the folder the sample tests are skipped, not failed; the tests that build their own
// files do not need it.
bool samples_present() {
    return std::filesystem::is_directory(kSamples);
}

// Expected values for one sample. They are compared with the opened header, and records also with
// the number of live slots found.
struct Sample {
    const char* name;
    uint16_t page_size;
    uint32_t records;
};

// The sample files and what their page 0 says (SOURCES.md).
const Sample kReadable[] = {
    {"CLSCTRS.DDF", 4096, 68},  {"F10.DAT", 4096, 16},    {"F11.DAT", 4096, 0},
    {"F12.DAT", 4096, 4},       {"F13.DAT", 4096, 1},     {"F14.DAT", 4096, 24},
    {"F15.DAT", 4096, 6},       {"F16.DAT", 4096, 0},     {"F17.DAT", 4096, 46},
    {"F18.DAT", 4096, 32},      {"F19.DAT", 4096, 0},     {"F20.DAT", 4096, 65},
    {"F21.DAT", 4096, 6},       {"F22.DAT", 4096, 46},    {"F24.DAT", 4096, 4},
    {"F26.DAT", 4096, 4},       {"F27.DAT", 4096, 1},     {"F29.DAT", 4096, 1},
    {"FIELD.DDF", 4096, 150},   {"FILE.DDF", 4096, 30},   {"RELATION.DDF", 4096, 0},
    {"WINSIZE.DAT", 4096, 31},  {"TESTE.DAT", 1024, 600}, {"SYP_50.BTR", 1024, 14},
    {"FI1500.BTR", 1024, 18},   {"syform.btr", 512, 61},  {"ST1100.BTR", 2048, 47},
    {"FI2100A.BTR", 1024, 717},
};

// What one key's walk showed.
struct KeyWalk {
    size_t records = 0;   // records the walk yielded
    size_t expected = 0;  // live records whose key is not null
};

// Walks key k of an open file, checking order and each entry against its record.
KeyWalk walk_and_compare(NativeFile& f, size_t k, const std::string& file) {
    // The index and the records are checked against each other in both directions: each entry must
    // lead to a record holding the same key, and a separate pass over the slots counts how many
    // entries there should have been.
    const FileSpec& spec = f.h.spec;
    const KeySpec& key = spec.keys[k];
    KeyWalk out;
    std::string previous;
    bool first = true;
    // keys_extract writes the key into raw, so raw is given the key's full length here; record is
    // reused from one read to the next.
    std::vector<uint8_t> record, raw(key.length);
    std::string why;
    const int st = native_walk_key(
        f, k,
        [&](const uint8_t* entry, uint32_t address) {
            // Encoded keys are compared as strings, so the order checks below need no knowledge of
            // the key's types or segments.
            const std::string enc = keys_encode(spec, k, entry);
            if (!first) {
                // A key with duplicates may repeat a value, so equal neighbours pass; in a unique
                // key each entry must be strictly greater than the one before. The first entry has
                // nothing to be compared with.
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
            // Both sides go through keys_encode, so the entry and the key cut from the record are
            // compared in the same form.
            EXPECT_EQ(keys_encode(spec, k, raw.data()), enc)
                << file << " key " << k << ": entry and record differ at " << address;
            ++out.records;
            // The walk goes on after a mismatch, so one run shows the bad entries together.
            return true;
        },
        why);
    EXPECT_EQ(st, 0) << file << " key " << k << ": " << why;
    // Counts from the data pages, not from the index, so an entry missing from the index shows up
    // as records below expected. Records with a null key are left out, and so are those that
    // cannot be read.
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
        // A new NativeFile for each sample, so no pages or live bits carry over from the file
        // before.
        NativeFile f;
        std::string why;
        ASSERT_EQ(native_open(f, path, why), 0) << why;
        EXPECT_EQ(f.h.page_size, s.page_size);
        EXPECT_EQ(f.h.records, s.records);
        // live counts the slots visited and read those whose record came back; comparing both with
        // the sample separates a wrong slot count from a failed read.
        size_t live = 0, read = 0;
        std::vector<uint8_t> record;
        native_slots(f, [&](uint32_t address) {
            ++live;
            // native_slots makes the address from page and slot, and native_is_live takes it apart
            // again, so this also checks that the two conversions agree.
            EXPECT_TRUE(native_is_live(f, address));
            std::string rwhy;
            if (native_read(f, address, record, rwhy) == 0)
                ++read;
            else
                ADD_FAILURE() << "slot " << address << ": " << rwhy;
            // A variable record may be longer than its fixed part but not shorter; in a file
            // without variable records the length must match exactly.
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
            // Builds the last column of the table, such as "46, 46 (12 values)": the records
            // walked for each key, and for a key with duplicates its own entry count in brackets.
            entries += (k ? ", " : "") + std::to_string(w.records);
            if (f.h.keys[k].duplicates)
                entries += " (" + std::to_string(f.h.keys[k].entries) + " values)";
        }
        // Taken before native_close, which resets f and with it the list of keys.
        const size_t keys = f.h.keys.size();
        native_close(f);
        std::vector<std::string> problems;
        // native_check works from the path, so the file is closed first. Its lines are collected
        // and then turned into one failure each, which puts the text of each problem in the test
        // output.
        EXPECT_EQ(native_check(path, [&](const std::string& line) { problems.push_back(line); }),
                  0);
        for (const std::string& p : problems) ADD_FAILURE() << p;
        std::printf("%-13s %5u %7u %4zu  %s\n", s.name, s.page_size, s.records, keys,
                    entries.c_str());
    }
}

TEST(NativeSamples, EncryptedFilesAreRefusedWithTheirReason) {
    if (!samples_present()) GTEST_SKIP() << "no sample folder at " << kSamples;
    const struct {
        const char* name;
        const char* why;
    } rows[] = {
        {"SYPARA.BTR", "SYPARA.BTR: owner name with encryption, not supported"},
    };
    // The refusal must come with status 30 and the exact text, and must leave no descriptor open
    // in f.
    for (const auto& r : rows) {
        NativeFile f;
        std::string why;
        EXPECT_EQ(native_open(f, kSamples + "/" + r.name, why), 30) << r.name;
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(f.fd, -1);
    }
}

// Records for the built files: the key is the first 4 bytes; some keys repeat, some
// records end in blanks, some hold runs that compress, some are long enough for chains.
std::vector<native_testing::Bytes> built_records(bool variable, bool duplicates) {
    std::vector<native_testing::Bytes> out;
    // With duplicates, KEY3 falls on records 0, 2 and 5, KEY1 on 1 and 4, and KEY2 on 3; without
    // them the six keys differ. Neither list is in key order, so a walk in plain file order would
    // fail the test.
    const char* keys[] = {"KEY3",
                          "KEY1",
                          duplicates ? "KEY3" : "KEY4",
                          "KEY2",
                          duplicates ? "KEY1" : "KEY0",
                          duplicates ? "KEY3" : "KEY5"};
    for (size_t i = 0; i < 6; ++i) {
        // Copies the four characters without the terminating zero. With the four bytes added next,
        // the fixed part is 8 bytes, and the index in byte 4 tells records with equal keys apart.
        native_testing::Bytes r(keys[i], keys[i] + 4);
        r.insert(r.end(), {static_cast<uint8_t>(i), 0, 0, 0});
        if (variable) {
            // One tail per record, from none at all to 191 bytes for record 3 (150 + 1 + 40),
            // which makes that record 199 bytes long. The tails are std::string so that the zero
            // bytes at the end of that one count towards its length.
            const std::string tail[] = {"",
                                        "short",
                                        "ends in blanks   ",
                                        std::string(150, 'x') + "y" + std::string(40, '\0'),
                                        "   ",
                                        std::string(7, 'r') + "abc" + std::string(90, ' ')};
            r.insert(r.end(), tail[i].begin(), tail[i].end());
        }
        out.push_back(r);
    }
    return out;
}

TEST(NativeBuilt, EveryRecordLayoutReadsBackInKeyOrderAndChecksClean) {
    using native_testing::Layout;
    const struct {
        const char* name;
        Layout layout;
    } rows[] = {
        {"fixed, unique", {512, 8, false, false, false, false, false}},
        {"fixed, duplicates, a deleted slot", {512, 8, false, false, false, true, true}},
        {"variable", {512, 8, true, false, false, false, false}},
        {"variable, blank truncation, duplicates", {512, 8, true, true, false, true, true}},
        {"compressed", {1024, 8, true, false, true, false, false}},
        {"compressed, blank truncation flag, duplicates", {512, 8, true, true, true, true, true}},
    };
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char dir[] = "/tmp/native-built-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Compressed layouts get the records with tails too, whatever their variable flag says.
        const bool variable = row.layout.variable || row.layout.compressed;
        const bool dups = row.layout.duplicates;
        const std::vector<native_testing::Bytes> records = built_records(variable, dups);
        const native_testing::Bytes bytes = native_testing::build(row.layout, records);
        const std::string path = std::string(dir) + "/BUILT.DAT";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before native_open reads the file. Each row writes to the same path, so the old content
        // has to be cut off.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        NativeFile f;
        std::string why;
        ASSERT_EQ(native_open(f, path, why), 0) << why;
        EXPECT_EQ(f.h.spec.record_length, 8);
        EXPECT_EQ(f.h.spec.keys.size(), 1u);
        EXPECT_EQ(f.h.spec.keys[0].duplicates, row.layout.duplicates);
        std::vector<uint32_t> addresses;
        native_slots(f, [&](uint32_t a) {
            addresses.push_back(a);
            return true;
        });
        // Stops the test before addresses is indexed by record number. It also shows that the slot
        // walk passed over the deleted slot of a layout that has one.
        ASSERT_EQ(addresses.size(), records.size());
        std::vector<uint8_t> record;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(native_read(f, addresses[i], record, why), 0) << why;
            // The comparison covers the full length, so blanks cut off in storage must come back:
            // record 4 is 8 bytes plus three blanks, 11 in all.
            EXPECT_EQ(record, records[i]) << "record " << i;
        }
        // Key order, equal keys in their chain (physical) order.
        std::vector<uint32_t> walked;
        std::vector<std::string> raws;
        EXPECT_EQ(native_walk_key(
                      f, 0,
                      [&](const uint8_t* raw, uint32_t a) {
                          walked.push_back(a);
                          raws.emplace_back(reinterpret_cast<const char*>(raw), 4);
                          return true;
                      },
                      why),
                  0)
            << why;
        // The walk must give one entry per record, so with duplicates KEY3 appears three times and
        // KEY1 twice.
        const std::vector<std::string> order =
            dups ? std::vector<std::string>{"KEY1", "KEY1", "KEY2", "KEY3", "KEY3", "KEY3"}
                 : std::vector<std::string>{"KEY0", "KEY1", "KEY2", "KEY3", "KEY4", "KEY5"};
        EXPECT_EQ(raws, order);
        // Record numbers in the order the walk should meet them. With duplicates, KEY1 is on
        // records 1 and 4, KEY2 on 3 and KEY3 on 0, 2 and 5, which gives 1, 4, 3, 0, 2, 5.
        const std::vector<size_t> by_key =
            dups ? std::vector<size_t>{1, 4, 3, 0, 2, 5} : std::vector<size_t>{4, 1, 3, 0, 2, 5};
        // Also bounded by walked, since the checks above do not stop the test when the walk ends
        // early.
        for (size_t i = 0; i < by_key.size() && i < walked.size(); ++i)
            EXPECT_EQ(walked[i], addresses[by_key[i]]) << "entry " << i;
        // One byte past a slot's start is no longer on the slot grid, so the read must be refused
        // with status 43 instead of returning shifted bytes.
        EXPECT_EQ(native_read(f, addresses[0] + 1, record, why), 43);
        native_close(f);
        std::vector<std::string> problems;
        EXPECT_EQ(native_check(path, [&](const std::string& l) { problems.push_back(l); }), 0);
        for (const std::string& p : problems) ADD_FAILURE() << p;
    }
    std::filesystem::remove_all(dir);
}

// A compressed file keeps its fixed part in the variable pages, so it may be longer than a
// Create call may ask for on its page size; the file opens all the same.
TEST(NativeBuilt, CompressedFixedPartLongerThanTheCreateLimitOpens) {
    // The fixed part of 700 bytes is larger than the whole 512-byte page, so it can't lie in a
    // data page slot.
    native_testing::Layout layout{512, 700, true, false, true, false, false};
    std::vector<native_testing::Bytes> records;
    for (uint8_t i = 0; i < 3; ++i) {
        // 700 bytes of fixed part and 20 of tail, nearly all blanks, so the content is highly
        // repetitive.
        native_testing::Bytes r(720, ' ');
        const std::string key = "REC" + std::to_string(i);
        std::copy(key.begin(), key.end(), r.begin());
        // A byte that differs per record in the middle of the blanks, so a record put together
        // wrongly around that place does not compare equal.
        r[300] = i;
        records.push_back(r);
    }
    char dir[] = "/tmp/native-built-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/LONG.DAT";
    const native_testing::Bytes bytes = native_testing::build(layout, records);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    NativeFile f;
    std::string why;
    ASSERT_EQ(native_open(f, path, why), 0) << why;
    EXPECT_EQ(f.h.spec.record_length, 700);
    FileSpec as_create;
    // Status 28 from the same definition shows that the limit belongs to the create call:
    // native_open has just accepted this file.
    EXPECT_EQ(keys_parse_create(f.h.create_buffer.data(), f.h.create_buffer.size(), as_create), 28);
    std::vector<uint8_t> record;
    size_t i = 0;
    // Slots are visited in file order, so i runs along with records.
    native_slots(f, [&](uint32_t address) {
        EXPECT_EQ(native_read(f, address, record, why), 0) << why;
        EXPECT_EQ(record, records[i++]);
        return true;
    });
    // Without this the test would pass even if the walk visited no slot at all.
    EXPECT_EQ(i, records.size());
    native_close(f);
    EXPECT_EQ(native_check(path, [](const std::string& l) { ADD_FAILURE() << l; }), 0);
    std::filesystem::remove_all(dir);
}

TEST(NativeOpen, SniffTellsNativeLaterAndForeignHeads) {
    const struct {
        // A std::string built with an explicit length, because most heads contain zero bytes that
        // would end a plain C string; the size is part of what is tested.
        std::string head;
        NativeKind kind;
    } rows[] = {
        {std::string(0x4C, '\0'), NativeKind::kNative},
        {std::string("FC\0\0", 4) + std::string(0x48, '\0'), NativeKind::kLater},
        // 6.0 files: version word 0x0600 or 0xFA00 at 0x4A; 0x0800 and up are later formats.
        {std::string("FC\0\0", 4) + std::string(0x46, '\0') + std::string("\x00\x06", 2),
         NativeKind::kNative},
        {std::string("FC\0\0", 4) + std::string(0x46, '\0') + std::string("\x00\xFA", 2),
         NativeKind::kNative},
        {std::string("FC\0\0", 4) + std::string(0x46, '\0') + std::string("\x00\x08", 2),
         NativeKind::kLater},
        {std::string("FC\0\0", 4) + std::string(0x46, '\0') + std::string("\x00\xF8", 2),
         NativeKind::kLater},
        {std::string("FC\0\0", 4) + std::string(0x44, '\0') + std::string("\x00\x06", 2),
         NativeKind::kLater},  // too short to show the version word
        {"SQLite format 3", NativeKind::kNone},
        {std::string("\0\0\0", 3), NativeKind::kNone},
        {"", NativeKind::kNone},
    };
    // Version words are stored low byte first, so the bytes 00 06 mean 0x0600. A head of 4 + 0x46
    // + 2 bytes is 0x4C long and just reaches the end of the word at 0x4A; the one with 0x44 stops
    // at 0x4A, before it, and counts as later.
    for (const auto& r : rows)
        EXPECT_EQ(native_sniff(reinterpret_cast<const uint8_t*>(r.head.data()), r.head.size()),
                  r.kind)
            << r.head.size();
}

TEST(NativeOpen, MissingUnreadableAndForeignFiles) {
    char dir[] = "/tmp/native-open-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string foreign = std::string(dir) + "/TEXT.DAT";
    // Starts like another known format, so the refusal must come from looking at the content; the
    // file itself opens and reads normally.
    std::ofstream(foreign) << "SQLite format 3, or any text at all";
    // A FIFO, with a writer held here so that a blocking open could not hang the test.
    const std::string fifo = std::string(dir) + "/PIPE.DAT";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing, so this descriptor serves as the writer and the call does
    // not wait for another process.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const struct {
        std::string path;
        int status;
        // A piece of the message, not the whole: the directory's name is random, and the text
        // after "NONE.DAT: " is left unchecked.
        const char* why;
    } rows[] = {
        {std::string(dir) + "/NONE.DAT", 12, "NONE.DAT: "},
        {dir, 30, ": not a regular file (a directory)"},
        {fifo, 30, "PIPE.DAT: not a regular file (a FIFO)"},
        {foreign, 30, "TEXT.DAT: not a Btrieve file"},
    };
    // Opening, recovering and checking must agree on each bad path. The first two return the same
    // status, while native_check returns 1 and reports a single line whatever the cause.
    for (const auto& r : rows) {
        NativeFile f;
        std::string why;
        EXPECT_EQ(native_open(f, r.path, why), r.status) << r.path;
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        EXPECT_EQ(f.fd, -1);
        // native_recover needs somewhere to put its skipped count; the value is not checked here,
        // nor are records passed to the callback.
        uint32_t skipped = 0;
        EXPECT_EQ(native_recover(
                      r.path, [](const uint8_t*, size_t) {}, skipped, why),
                  r.status);
        int lines = 0;
        EXPECT_EQ(native_check(r.path, [&](const std::string&) { ++lines; }), 1);
        EXPECT_EQ(lines, 1);
    }
    ::close(writer);
    std::filesystem::remove_all(dir);
}

}  // namespace
