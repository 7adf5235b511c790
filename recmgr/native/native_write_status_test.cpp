// Native writer: statuses (bad lengths, calls out of order, refusals, a full disk), abort,
// and a rewritten file's page 0 kept where the writer does not own it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recmgr/native/native_write_testing.h"

namespace {

using namespace nwtest;

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// 20-byte records, key 0 unique over bytes 1-4, key 1 duplicates over byte 5, null when blank.
FileSpec two_keys(uint16_t flags = 0) {
    return make_spec(
        20, {Key{Segment{1, 4, 0}}, Key{Segment{5, 1, kKeyDuplicates | kKeyNullAll, 0, ' '}}},
        flags, 1024);
}

Bytes rec(const std::string& key, char group, size_t length = 20) {
    Bytes r = rmtest::record(key, length);
    r[4] = static_cast<uint8_t>(group);
    return r;
}

// A record of a bad length gets 22 and leaves the writer as it was: the file still
// finishes with the records that were accepted.
TEST(NativeWriteStatus, ABadRecordLengthIs22AndChangesNothing) {
    struct Case {
        const char* what;
        uint16_t flags;
        size_t length;
    };
    const Case cases[] = {
        {"shorter than the fixed part", 0, 19},
        {"longer than a fixed record", 0, 21},
        {"shorter than the fixed part, variable", kFileVariable, 10},
        {"past 65,535 bytes", kFileVariable, 65536},
        {"past 65,535 bytes, compressed", kFileVariable | kFileCompression, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder dir;
        const std::string path = dir.file("S.DAT");
        const FileSpec spec = two_keys(c.flags);
        NativeWriterHandle w;
        std::string why;
        ASSERT_EQ(native_write_begin(w, path, spec, 1, nullptr, why), 0) << why;
        const Bytes bad = rec("BAD", 'x', c.length);
        EXPECT_EQ(native_write_record(w, bad.data(), bad.size()), 22);
        const Bytes good = rec("GOOD", 'x');
        ASSERT_EQ(native_write_record(w, good.data(), good.size()), 0);
        ASSERT_EQ(native_write_entry(w, 0, good.data(), 0), 0);
        ASSERT_EQ(native_write_entry(w, 1, good.data() + 4, 0), 0);
        ASSERT_EQ(native_write_finish(w, why), 0) << why;
        const Bytes f = read_file(path);
        EXPECT_EQ(hl(f, 0x1A), 1u);
        EXPECT_EQ(key_block(f, 0).entries, 1u);
    }
}

// Calls that break the protocol fail with 2 and a message; every later call gives 2 too, and
// abort removes the file.
TEST(NativeWriteStatus, CallsOutOfOrderAre2AndAbortRemovesTheFile) {
    const std::vector<Bytes> records = {rec("AAAA", 'x'), rec("BBBB", 'x'), rec("CCCC", ' ')};
    struct Step {
        size_t key;
        uint32_t record;
    };
    struct Case {
        const char* what;
        size_t records;  // records given before the entries
        std::vector<Step> entries;
        const char* message;  // a part of the message
    };
    const Case cases[] = {
        {"an entry before every record came", 2, {{0, 0}}, "only 2 of the 3 records"},
        {"entries out of key order", 3, {{0, 1}, {0, 0}}, "key 0: entries out of key order"},
        {"a unique value twice", 3, {{0, 0}, {0, 0}}, "key 0: a unique key's value twice"},
        {"a null key", 3, {{1, 2}}, "key 1: an entry with a null key"},
        {"a key after the next one",
         3,
         {{1, 0}, {0, 0}},
         "key 0: an entry after the entries of key 1"},
        {"a record past the count", 3, {{0, 3}}, "an entry for record 3 of 3"},
        {"a key the file does not have", 3, {{2, 0}}, "an entry for key 2, the file has 2 keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder dir;
        const std::string path = dir.file("S.DAT");
        const FileSpec spec = two_keys();
        NativeWriterHandle w;
        std::string why;
        ASSERT_EQ(native_write_begin(w, path, spec, 3, nullptr, why), 0) << why;
        for (size_t i = 0; i < c.records; ++i)
            ASSERT_EQ(native_write_record(w, records[i].data(), records[i].size()), 0);
        int st = 0;
        for (const Step& s : c.entries) {
            const uint32_t r = std::min<uint32_t>(s.record, 2);
            const uint8_t* raw = records[r].data() + (s.key == 1 ? 4 : 0);
            st = native_write_entry(w, s.key, raw, s.record);
            if (st != 0) break;
        }
        EXPECT_EQ(st, 2);
        EXPECT_EQ(native_write_record(w, records[0].data(), records[0].size()), 2)
            << "stays failed";
        EXPECT_EQ(native_write_finish(w, why), 2);
        EXPECT_NE(why.find("S.DAT: "), std::string::npos) << why;
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
        EXPECT_TRUE(exists(path));
        native_write_abort(w);
        EXPECT_EQ(w.w, nullptr);
        EXPECT_FALSE(exists(path)) << "abort leaves no file";
    }
}

TEST(NativeWriteStatus, FinishWithRecordsMissingIs2) {
    Folder dir;
    const std::string path = dir.file("S.DAT");
    NativeWriterHandle w;
    std::string why;
    ASSERT_EQ(native_write_begin(w, path, two_keys(), 2, nullptr, why), 0);
    const Bytes r = rec("AAAA", 'x');
    ASSERT_EQ(native_write_record(w, r.data(), r.size()), 0);
    EXPECT_EQ(native_write_finish(w, why), 2);
    EXPECT_EQ(why, "S.DAT: only 1 of the 2 records announced were given");
    native_write_abort(w);
    EXPECT_FALSE(exists(path));
    // More records than announced.
    ASSERT_EQ(native_write_begin(w, path, two_keys(), 1, nullptr, why), 0);
    ASSERT_EQ(native_write_record(w, r.data(), r.size()), 0);
    EXPECT_EQ(native_write_record(w, r.data(), r.size()), 2);
    native_write_abort(w);
    EXPECT_FALSE(exists(path));
}

// What the format cannot hold, or this writer does not write, is refused at begin with 2,
// before any file is made.
TEST(NativeWriteStatus, BeginRefusesWhatTheFormatCannotHold) {
    Folder dir;
    FileSpec key_only = two_keys();
    key_only.key_only = true;
    FileSpec supplemental = two_keys();
    supplemental.keys[1].segments[0].flags |= kKeyRepeatDuplicates;
    // A 255-byte key with duplicates on 512-byte pages: one entry a page.
    const FileSpec wide = make_spec(255, {Key{Segment{1, 255, kKeyDuplicates}}}, 0, 512);
    NativeHeader encrypted;
    encrypted.fcr.assign(1024, 0);
    encrypted.fcr[0x37] = 0x02;
    struct Case {
        const char* what;
        const FileSpec* spec;
        const NativeHeader* like;
        uint32_t records;
        std::string path;
        const char* message;
    };
    const FileSpec plain = two_keys();
    const Case cases[] = {
        {"key-only", &key_only, nullptr, 0, dir.file("K.DAT"),
         "K.DAT: key-only files are not written"},
        {"supplemental with duplicates", &supplemental, nullptr, 0, dir.file("S.DAT"),
         "supplemental indexes with duplicates"},
        {"one entry a page", &wide, nullptr, 0, dir.file("W.DAT"), "fewer than 2 entries"},
        {"encrypted template", &plain, &encrypted, 0, dir.file("E.DAT"), "encrypted files"},
        {"no such folder", &plain, nullptr, 0, dir.file("none/N.DAT"), "N.DAT: No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NativeWriterHandle w;
        std::string why;
        EXPECT_EQ(native_write_begin(w, c.path, *c.spec, c.records, c.like, why), 2);
        EXPECT_EQ(w.w, nullptr);
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
        EXPECT_FALSE(exists(c.path));
        native_write_abort(w);  // harmless on a writer that never began
    }
}

// A full disk (the file-size limit) gives 18 wherever it strikes; abort then leaves no file.
TEST(NativeWriteStatus, AFullDiskIs18) {
    for (const rlim_t limit :
         {rlim_t{1024}, rlim_t{20 * 1024}, rlim_t{60 * 1024}, rlim_t{90 * 1024}}) {
        SCOPED_TRACE(limit);
        Folder dir;
        const std::string path = dir.file("F.DAT");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            std::vector<Bytes> records;
            for (uint32_t i = 0; i < 2000; ++i)
                records.push_back(rec(std::to_string(1000 + i), static_cast<char>('a' + i % 3)));
            const int st = write_file(path, two_keys(kFileVariable), records);
            ::_exit(st == 18 && !exists(path) ? 0 : 100 + st);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "status " << WEXITSTATUS(status) - 100;
    }
}

// A rewrite keeps the template's page 0 where the writer does not own it (owner hash and mode,
// format word, undescribed bytes, the key blocks' +0x18) and sets every field it owns.
TEST(NativeWriteStatus, ARewriteKeepsTheTemplatesPageZero) {
    Folder dir;
    NativeHeader like;
    like.page_size = 1024;
    like.spec = two_keys();
    like.fcr.assign(1024, 0);
    for (size_t i = 0; i < like.fcr.size(); ++i) like.fcr[i] = static_cast<uint8_t>(0x40 + i % 61);
    like.fcr[0x06] = 0x00;
    like.fcr[0x07] = 0xFC;
    like.fcr[0x37] = 0x00;  // owner mode 0: not encrypted
    like.fcr[0x04] = 0x34;
    like.fcr[0x05] = 0x12;
    const std::vector<Bytes> records = {rec("AAAA", 'x'), rec("BBBB", 'x')};
    ASSERT_EQ(write_file(dir.file("R.DAT"), like.spec, records, &like), 0);
    const Bytes f = read_file(dir.file("R.DAT"));
    const size_t kept[][2] = {{0x06, 0x08},
                              {0x1E, 0x20},
                              {0x2E, 0x38},
                              {0x3C, 0x70},
                              {0x71, 0x106},
                              {0x10A, 0x10C},
                              {0x110 + 0x18, 0x110 + 0x1C},
                              {0x110 + 30 + 0x18, 0x110 + 30 + 0x1C},
                              {0x110 + 60, 1024}};
    for (const auto& r : kept)
        EXPECT_TRUE(std::equal(f.begin() + r[0], f.begin() + r[1], like.fcr.begin() + r[0]))
            << "0x" << std::hex << r[0] << "..0x" << r[1];
    EXPECT_EQ(u16(f, 0x04), 0x1234) << "the usage counter";
    EXPECT_EQ(u16(f, size_t{u16(f, 0x20)} * 1024 + 4), 0x8000 | 0x1233)
        << "pages carry the counter - 1";
    EXPECT_EQ(hl(f, 0x0C), 0xFFFFFFFFu);
    EXPECT_EQ(hl(f, 0x10), 0xFFFFFFFFu);
    EXPECT_EQ(hl(f, 0x1A), 2u);
    EXPECT_EQ(u16(f, 0x24), 1);
    EXPECT_EQ(u16(f, 0x2C), 0);
    EXPECT_EQ(f[0x38], 0);
    EXPECT_EQ(f[0x70], 0);
    EXPECT_EQ(u16(f, 0x10C), 0);
    EXPECT_EQ(key_block(f, 1).pair, 20);
    EXPECT_EQ(key_block(f, 1).entries, 1u);
}

}  // namespace
