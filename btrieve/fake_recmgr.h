// Tests only: a scripted record manager at interrupt 0x7B that records every call's block.
//
// It answers as the resident program would: it reads the parameter block through DS:DX,
// writes the status through the status address and the data length into the block, and
// never writes more into a buffer than the block's length allows. Open answers 0, Stat
// answers with `stat` (a file description), every other operation with `reply` (status 0
// and nothing written when it is not set).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/btrieve.h"
#include "btrieve/testing.h"
#include "platform/bytes.h"
#include "platform/machine.h"
#include "platform/recmgr_contract.h"
#include "platform/testing.h"

struct FakeCall {
    uint16_t op;
    FarAddress data, pos, fcb, key, status_address;
    uint16_t length;
    uint8_t key_buffer_length;
    int8_t key_number;
    uint16_t interface_id;
    std::vector<uint8_t> data_in;  // the first bytes of the data buffer at the call (up to 8)
    std::string key_text;          // the key buffer at the call as a text (for Open, Create)
    std::vector<uint8_t> key_in;   // its first key_peek bytes (not for Open and Create)
};

struct FakeReply {
    int16_t status = 0;
    std::vector<uint8_t> data;  // written into the data buffer, bounded by the block's length
    int length = -1;            // length written back; -1: the bytes written
    std::vector<uint8_t> key;   // written into the key buffer
};

struct FakeRecordManager {
    std::vector<FakeCall> calls;
    std::function<FakeReply(const FakeCall&)> reply;
    std::vector<uint8_t> stat;  // the description Stat answers with
    size_t key_peek = 0;        // bytes of the key buffer each call records

    static FakeRecordManager*& active() {
        static FakeRecordManager* a = nullptr;
        return a;
    }

    // Installs the fake at 0x7B with vector offset `offset` (0x0033: present) and resets
    // the layer, so the next call makes the presence check afresh.
    void install(uint16_t offset = kRecmgrPresentOffset) {
        active() = this;
        btv_test_reset();
        platform_test_reset_vectors();
        platform_set_vector(kRecmgrInterrupt, platform_make_far(kRecmgrVectorSegment, offset),
                            &FakeRecordManager::handler);
    }
    ~FakeRecordManager() {
        if (active() == this) active() = nullptr;
        platform_test_reset_vectors();
    }

    // A Stat description: per key, the lengths of its segments.
    static std::vector<uint8_t> describe(uint16_t record_length,
                                         const std::vector<std::vector<uint16_t>>& keys) {
        std::vector<uint8_t> d(16, 0);
        le_put16(d.data(), record_length);
        le_put16(d.data() + 4, static_cast<uint16_t>(keys.size()));
        for (const auto& segments : keys) {
            for (size_t i = 0; i < segments.size(); ++i) {
                uint8_t spec[16] = {};
                le_put16(spec + 2, segments[i]);
                le_put16(spec + 4, i + 1 < segments.size() ? 0x10 : 0);
                d.insert(d.end(), spec, spec + 16);
            }
        }
        return d;
    }

    static void handler(Registers& r) {
        FakeRecordManager* self = active();
        auto* b = static_cast<uint8_t*>(platform_near(platform_make_far(r.ds, r.dx)));
        FakeCall c{};
        const RecmgrParams p = recmgr_params_read(b);
        c.data = p.data;
        c.length = p.data_length;
        c.pos = p.position;
        c.fcb = p.fcb;
        c.op = p.operation;
        c.key = p.key;
        c.key_buffer_length = p.key_length;
        c.key_number = p.key_number;
        c.status_address = p.status;
        c.interface_id = p.interface_id;
        auto* data = static_cast<uint8_t*>(platform_near(c.data));
        auto* key = static_cast<uint8_t*>(platform_near(c.key));
        if (data) c.data_in.assign(data, data + std::min<uint16_t>(c.length, 8));
        if (key && (c.op == BTV_OPEN || c.op == BTV_CREATE))
            c.key_text.assign(reinterpret_cast<const char*>(key), strnlen(reinterpret_cast<const char*>(key), 80));
        else if (key)
            c.key_in.assign(key, key + self->key_peek);
        self->calls.push_back(c);
        FakeReply rep;
        if (c.op == BTV_STAT && !self->reply) rep.data = self->stat;
        else if (c.op != BTV_OPEN && self->reply) rep = self->reply(c);
        size_t n = 0;
        if (data) {
            n = std::min<size_t>(rep.data.size(), c.length);
            if (n) std::memcpy(data, rep.data.data(), n);
        }
        if (key && !rep.key.empty()) std::memcpy(key, rep.key.data(), rep.key.size());
        const int length = rep.length >= 0 ? rep.length : static_cast<int>(n);
        recmgr_params_answer(b, static_cast<uint16_t>(length),
                             static_cast<uint8_t*>(platform_near(c.status_address)), rep.status);
    }
};

// A fresh temporary directory that a test (or a death test's child) may write into.
inline std::string btv_temp_dir() {
    char tmpl[] = "/tmp/vuq_btv_XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    return d ? d : "/tmp";
}

inline std::string btv_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `fn` in a death-test child inside a fresh directory and expects the fatal report:
// exit status 90 and `text` in the line appended to CATASTRO.TXT.
template <typename F>
void btv_expect_report(F fn, const std::string& text) {
    const std::string dir = btv_temp_dir();
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) _exit(2);
            fn();
            _exit(0);
        },
        testing::ExitedWithCode(90), "");
    const std::string log = btv_read_file(dir + "/CATASTRO.TXT");
    EXPECT_NE(log.find(text), std::string::npos) << "CATASTRO.TXT holds: " << log;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
