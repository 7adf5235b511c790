// Test helpers for the record manager: a fresh working folder, Create buffers, and calls
// through interrupt 0x7B with a real 28-byte parameter block.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/machine.h"
#include "recmgr/engine.h"
#include "recmgr/recmgr.h"

namespace rmtest {

using Bytes = std::vector<uint8_t>;

// SQLite's own verdict on the database file at `path`: "ok" when it is sound.
inline std::string integrity(const char* path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

// A fresh temporary folder made the current directory for the test's lifetime, with the
// record manager installed at interrupt 0x7B; every file is closed at the end.
class TempDir {
  public:
    TempDir() {
        recmgr_install();
        char tmpl[] = "/tmp/recmgr-test-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        path_ = d ? d : "/tmp";
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        recmgr_stop();
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Names of the files in the folder.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename());
        return out;
    }

  private:
    std::string path_;
    std::filesystem::path old_;
};

struct Segment {
    uint16_t position;  // 1-based
    uint16_t length;
    uint16_t flags;  // key flags; 0x0100 is added when type is not 0
    uint8_t type = 0;
    uint8_t null_value = 0;
};

// A key is its segments; the engine chains them with 0x10.
using Key = std::vector<Segment>;

inline Bytes create_buffer(uint16_t record_length, const std::vector<Key>& keys,
                           uint16_t file_flags = 0, uint16_t page_size = 1024) {
    Bytes b(16, 0);
    b[0] = static_cast<uint8_t>(record_length);
    b[1] = static_cast<uint8_t>(record_length >> 8);
    b[2] = static_cast<uint8_t>(page_size);
    b[3] = static_cast<uint8_t>(page_size >> 8);
    b[4] = static_cast<uint8_t>(keys.size());
    b[10] = static_cast<uint8_t>(file_flags);
    b[11] = static_cast<uint8_t>(file_flags >> 8);
    for (const Key& k : keys)
        for (size_t i = 0; i < k.size(); ++i) {
            const Segment& s = k[i];
            uint16_t flags = s.flags | (i + 1 < k.size() ? 0x10 : 0) | (s.type ? 0x100 : 0);
            uint8_t spec[16] = {};
            spec[0] = static_cast<uint8_t>(s.position);
            spec[1] = static_cast<uint8_t>(s.position >> 8);
            spec[2] = static_cast<uint8_t>(s.length);
            spec[3] = static_cast<uint8_t>(s.length >> 8);
            spec[4] = static_cast<uint8_t>(flags);
            spec[5] = static_cast<uint8_t>(flags >> 8);
            spec[10] = s.type;
            spec[11] = s.null_value;
            b.insert(b.end(), spec, spec + 16);
        }
    return b;
}

inline void put_far(uint8_t* p, const void* host) {
    le_put32(p, platform_far(host));
}

// One open file seen through interrupt 0x7B, as the library calls it.
struct Btr {
    uint8_t pb[128] = {};
    uint16_t length = 0;  // data length written back by the last call

    // The raw call: buffers may be null; `data_length` is what the block says.
    int16_t call(uint16_t op, void* data, uint16_t data_length, void* key, int8_t key_number) {
        uint8_t block[28] = {};
        uint16_t status = 0xFFFF;
        put_far(block + 0, data);
        block[4] = static_cast<uint8_t>(data_length);
        block[5] = static_cast<uint8_t>(data_length >> 8);
        put_far(block + 6, pb + 38);
        put_far(block + 10, pb);
        block[14] = static_cast<uint8_t>(op);
        block[15] = static_cast<uint8_t>(op >> 8);
        put_far(block + 16, key);
        block[20] = 255;
        block[21] = static_cast<uint8_t>(key_number);
        put_far(block + 22, &status);
        block[26] = 0x76;
        block[27] = 0x61;
        const FarAddress b = platform_far(block);
        Registers r{};
        r.ds = platform_far_segment(b);
        r.dx = platform_far_offset(b);
        platform_interrupt(0x7B, r);
        length = static_cast<uint16_t>(block[4] | (block[5] << 8));
        return static_cast<int16_t>(status);
    }

    int16_t open(const char* name, int8_t mode = 0) {
        std::string n = name;
        return call(kOpOpen, nullptr, 0, n.data(), mode);
    }
    int16_t close() { return call(kOpClose, nullptr, 0, nullptr, 0); }
    int16_t insert(Bytes& rec, int8_t key_number = 0) {
        return call(kOpInsert, rec.data(), static_cast<uint16_t>(rec.size()), key, key_number);
    }
    int16_t update(Bytes& rec, int8_t key_number = 0) {
        return call(kOpUpdate, rec.data(), static_cast<uint16_t>(rec.size()), key, key_number);
    }
    int16_t erase(int8_t key_number = 0) {
        return call(kOpDelete, nullptr, 0, nullptr, key_number);
    }
    // A Get (or Step) into `out`, a buffer of `room` bytes; the key buffer is `key`.
    int16_t get(uint16_t op, int8_t key_number, Bytes& out, uint16_t room) {
        out.assign(room, 0xEE);
        const int16_t st = call(op, out.data(), room, key, key_number);
        out.resize(length <= room ? length : room);
        return st;
    }
    int16_t position(uint32_t& pos) {
        uint8_t b[4] = {};
        const int16_t st = call(kOpGetPosition, b, 4, nullptr, 0);
        pos = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return st;
    }
    int16_t direct(uint32_t pos, int8_t key_number, Bytes& out, uint16_t room) {
        out.assign(room < 4 ? 4 : room, 0xEE);
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(pos >> (8 * i));
        const int16_t st = call(kOpGetDirect, out.data(), room, key, key_number);
        out.resize(length <= room ? length : room);
        return st;
    }
    std::string key_text(size_t n) const {
        return std::string(reinterpret_cast<const char*>(key), n);
    }

    uint8_t key[256] = {};
};

inline int16_t create(const char* name, const Bytes& spec, int8_t mode = -1) {
    Btr b;
    std::string n = name;
    Bytes copy = spec;
    return b.call(kOpCreate, copy.data(), static_cast<uint16_t>(copy.size()), n.data(), mode);
}

// Every record of the file `name` in physical order (Step First, then Step Next), read
// through a buffer of `capacity` bytes; the file is opened and closed around it.
inline std::vector<Bytes> stored_records(const char* name, uint16_t capacity) {
    std::vector<Bytes> out;
    uint8_t pb[kPositionBlockSize];
    EXPECT_EQ(recmgr_open(pb, name), 0) << name;
    Bytes buf(capacity);
    uint16_t len = capacity;
    for (int16_t st = recmgr_step(pb, kOpStepFirst, buf.data(), len); st == 0;
         st = recmgr_step(pb, kOpStepNext, buf.data(), len)) {
        out.emplace_back(buf.begin(), buf.begin() + len);
        len = capacity;
    }
    EXPECT_EQ(recmgr_close(pb), 0) << name;
    return out;
}

// Runs `checks` ("" when all is as it should be, else what went wrong) as a user whom
// permissions bind: as the superuser, in a child that has become an ordinary user (nobody),
// else in place. The files it opens must be open to that user.
inline void expect_as_ordinary_user(std::string (*checks)()) {
    if (geteuid() != 0) {
        EXPECT_EQ(checks(), "");
        return;
    }
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            const std::string wrong = checks();
            std::fprintf(stderr, "%s\n", wrong.c_str());
            _exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A record of `length` bytes starting with `text`, the rest blanks.
inline Bytes record(const std::string& text, size_t length) {
    Bytes r(length, ' ');
    std::memcpy(r.data(), text.data(), text.size() < length ? text.size() : length);
    return r;
}

inline std::string text(const Bytes& b, size_t from, size_t n) {
    return std::string(b.begin() + static_cast<long>(from),
                       b.begin() + static_cast<long>(from + n));
}

}  // namespace rmtest
