// Native 5.x files read straight from their B-tree pages until their first change: every Get
// along every key of each developer sample answers as the same file converted to our format
// does (the same records, key buffers and statuses, positions aside), and a walk begun
// before the file's first change goes on after it as it does on our format.
#include <algorithm>
#include <cstdio>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/bytes.h"
#include "recmgr/convert.h"
#include "recmgr/base/failure.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;

const std::string kSamples = VUQ_SAMPLES_DIR;
constexpr uint16_t kRoom = 65535;

struct Open {
    uint8_t pb[kPositionBlockSize] = {};
    size_t keys = 0;
    std::vector<size_t> key_length;  // per key
};

void open_file(Open& o, const std::string& name) {
    ASSERT_EQ(recmgr_open(o.pb, name.c_str(), kModeNormal, "SAMPLE"), 0) << name;
    uint8_t stat[4096];
    uint16_t n = sizeof stat;
    ASSERT_EQ(recmgr_stat(o.pb, stat, n), 0);
    o.keys = stat[4];
    o.key_length.assign(o.keys, 0);
    for (size_t at = 16, k = 0; k < o.keys && at + 16 <= n; at += 16) {
        o.key_length[k] += size_t(stat[at + 2] | (stat[at + 3] << 8));
        if (!((stat[at + 4] | (stat[at + 5] << 8)) & 0x10)) ++k;
    }
}

// What one call shows its caller, positions aside: the status, and where the status says
// they were filled, the record's bytes and the key buffer.
struct Call {
    Open& o;
    Bytes rec = Bytes(kRoom);
    uint8_t key[256] = {};

    std::string get(uint16_t op, int k) {
        uint16_t len = kRoom;
        const int16_t st = recmgr_get(o.pb, op, rec.data(), len, key, sizeof key, int8_t(k));
        return shown(op, st, len, k);
    }
    std::string direct(int k) {
        uint32_t pos = 0;
        const int16_t ps = recmgr_position(o.pb, pos);
        if (ps != 0) return "position " + std::to_string(ps);
        uint16_t len = kRoom;
        const int16_t st =
            recmgr_get_direct(o.pb, pos, rec.data(), len, key, sizeof key, int8_t(k));
        return shown(0, st, len, k);
    }
    std::string shown(uint16_t op, int16_t st, uint16_t len, int k) {
        std::string out = std::to_string(op) + ":" + std::to_string(st);
        if (st != 0 && st != kStatusDataLength) return out;
        if (op < kGetKeyBias) out += " rec " + std::string(rec.begin(), rec.begin() + len);
        out += " key " + std::string(reinterpret_cast<const char*>(key), o.key_length[size_t(k)]);
        return out;
    }
    void set_key(const std::string& v) { std::copy(v.begin(), v.end(), key); }
};

// The calls' answers along key k: whole walks both ways (with the key-only forms), past
// both ends and back, and every seek from values taken along the walk and their neighbours,
// each followed by steps both ways and a Get Direct of where it landed.
std::vector<std::string> script(Open& o, int k) {
    Call c{o};
    std::vector<std::string> out;
    std::vector<std::string> values;
    const size_t length = o.key_length[size_t(k)];
    for (const uint16_t bias : {uint16_t(0), uint16_t(kGetKeyBias)}) {
        std::string s = c.get(kOpGetFirst + bias, k);
        for (; s.find(":0") != std::string::npos; s = c.get(kOpGetNext + bias, k)) {
            out.push_back(s);
            if (bias == 0) values.emplace_back(reinterpret_cast<const char*>(c.key), length);
        }
        out.push_back(s);
        out.push_back(c.get(kOpGetNext + bias, k));  // still past the end
        for (s = c.get(kOpGetPrevious + bias, k); s.find(":0") != std::string::npos;
             s = c.get(kOpGetPrevious + bias, k))
            out.push_back(s);
        out.push_back(s);
        for (s = c.get(kOpGetLast + bias, k); s.find(":0") != std::string::npos;
             s = c.get(kOpGetPrevious + bias, k))
            out.push_back(s);
        out.push_back(s);
        out.push_back(c.get(kOpGetNext + bias, k));
    }
    // Up to 24 values along the key, and beside each a value just above and just below.
    std::vector<std::string> seeks;
    const size_t every = std::max<size_t>(1, values.size() / 24);
    for (size_t i = 0; i < values.size(); i += every) {
        seeks.push_back(values[i]);
        for (const int d : {+1, -1}) {
            std::string v = values[i];
            if (!v.empty()) v.back() = static_cast<char>(static_cast<uint8_t>(v.back()) + d);
            seeks.push_back(v);
        }
    }
    seeks.emplace_back(length, '\0');
    seeks.emplace_back(length, '\xFF');
    const uint16_t ops[] = {kOpGetEqual, kOpGetGreater, kOpGetGreaterOrEqual, kOpGetLess,
                            kOpGetLessOrEqual};
    for (const std::string& v : seeks)
        for (const uint16_t op : ops)
            for (const uint16_t bias : {uint16_t(0), uint16_t(kGetKeyBias)}) {
                c.set_key(v);
                const std::string s = c.get(op + bias, k);
                out.push_back(s);
                if (s.find(":0") == std::string::npos) continue;
                out.push_back(c.get(kOpGetNext + bias, k));
                out.push_back(c.get(kOpGetPrevious + bias, k));
                out.push_back(c.get(kOpGetPrevious + bias, k));
                if (bias == 0) {
                    out.push_back(c.direct(k));
                    out.push_back(c.get(kOpGetNext, k));
                    out.push_back(c.get(kOpGetPrevious, k));
                }
            }
    return out;
}

std::vector<std::string> sample_names() {
    std::vector<std::string> out;
    if (!std::filesystem::is_directory(kSamples)) return out;
    for (const auto& e : std::filesystem::directory_iterator(kSamples)) {
        const std::string n = e.path().filename();
        if (n != "SOURCES.md" && n != "SYPARA.BTR") out.push_back(n);  // SYPARA: refused
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(NativeDirect, EveryGetAlongEveryKeyOfEverySampleAnswersAsOurFormatDoes) {
    const auto names = sample_names();
    if (names.empty()) GTEST_SKIP() << "no sample files at " << kSamples;
    TempDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string why;
        ASSERT_EQ(recmgr_convert(kSamples + "/" + name, name + ".own", RecmgrFormat::kOwn, why), 0)
            << why;
        std::filesystem::copy_file(kSamples + "/" + name, name);
        Open native, own;
        open_file(native, name);
        open_file(own, name + ".own");
        ASSERT_EQ(native.keys, own.keys);
        size_t calls = 0;
        for (size_t k = 0; k < native.keys; ++k) {
            const auto a = script(native, int(k)), b = script(own, int(k));
            calls += a.size();
            ASSERT_EQ(a.size(), b.size()) << "key " << k;
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(a[i], b[i]) << "key " << k << " call " << i;
        }
        std::printf("%-13s %zu keys, %zu calls alike\n", name.c_str(), native.keys, calls);
        EXPECT_EQ(recmgr_close(native.pb), 0);
        EXPECT_EQ(recmgr_close(own.pb), 0);
        EXPECT_FALSE(std::filesystem::exists(name + "-shadow")) << "only read: nothing beside it";
    }
}

// A native file of 60-byte records: key 0 a unique 4-byte id, key 1 a duplicate group byte
// (long chains), written back native after its records went in.
constexpr uint16_t kLen = 60;
Bytes entry(uint32_t id, uint8_t group) {
    Bytes r(kLen, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    r[4] = group;
    for (size_t i = 5; i < kLen; ++i) r[i] = static_cast<uint8_t>(id * 7 + i);
    return r;
}

void make_board(const std::string& name, uint32_t n) {
    const Bytes s = create_buffer(kLen, {{{1, 4, 0, 14}}, {{5, 1, 0x03, 14}}}, 0, 512);
    std::string why;
    ASSERT_EQ(recmgr_create_native(name, s.data(), uint16_t(s.size()), true, why), 0) << why;
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, name.c_str()), 0);
    for (uint32_t id = 1; id <= n; ++id) {
        Bytes r = entry(id * 2, uint8_t(id % 4));
        ASSERT_EQ(recmgr_insert(pb, r.data(), kLen), 0);
    }
    ASSERT_EQ(recmgr_close(pb), 0);
}

// Walker A is partway along a key when position block B makes the file's first change (an
// update that moves a record to another chain, an insert into A's chain, a delete of the
// record after A); A's walk then goes on, both ways, from where it stood.
TEST(NativeDirect, AWalkBegunBeforeTheFirstChangeGoesOnAfterIt) {
    TempDir dir;
    make_board("board.dat", 400);
    std::string why;
    ASSERT_EQ(recmgr_convert("board.dat", "board.own", RecmgrFormat::kOwn, why), 0) << why;
    struct Case {
        const char* what;
        int key;
        uint16_t bias;  // 0, or the key-only forms
        int steps;      // Get Next calls before the change
        bool direct;    // A then stands where a Get Position and Get Direct put it
        int change;     // 0 update, 1 insert, 2 delete
    } cases[] = {
        {"duplicates, an update moves a record of A's chain", 1, 0, 40, false, 0},
        {"duplicates, an insert joins A's chain", 1, 0, 130, false, 1},
        {"duplicates, the record after A deleted", 1, 0, 99, false, 2},
        {"duplicates, after Get Direct", 1, 0, 70, true, 0},
        {"duplicates, key only, skipping the chain", 1, kGetKeyBias, 1, false, 1},
        {"unique key, an insert", 0, 0, 150, false, 1},
        {"unique key, the record after A deleted", 0, kGetKeyBias, 20, false, 2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        std::vector<std::string> seen[2];
        int side = 0;
        for (const char* source : {"board.dat", "board.own"}) {
            const std::string name = std::string("walk") + (side ? ".own" : ".dat");
            std::filesystem::copy_file(source, name,
                                       std::filesystem::copy_options::overwrite_existing);
            Open a, b;
            open_file(a, name);
            open_file(b, name);
            Call ca{a}, cb{b};
            std::vector<std::string>& out = seen[side++];
            out.push_back(ca.get(kOpGetFirst + t.bias, t.key));
            for (int i = 0; i < t.steps; ++i) out.push_back(ca.get(kOpGetNext + t.bias, t.key));
            if (t.direct) out.push_back(ca.direct(t.key));
            // B stands on the record after A's along the same key, and changes the file.
            uint32_t at = 0;
            ASSERT_EQ(recmgr_position(a.pb, at), 0);
            uint16_t len = kRoom;
            out.push_back(std::to_string(recmgr_get_direct(b.pb, at, cb.rec.data(), len, cb.key,
                                                           sizeof cb.key, int8_t(t.key))));
            out.push_back(cb.get(kOpGetNext, t.key));
            Bytes r(cb.rec.begin(), cb.rec.begin() + kLen);
            if (t.change == 0) {
                r[4] = uint8_t(r[4] ^ 1);
                out.push_back(std::to_string(recmgr_update(b.pb, r.data(), kLen)));
            } else if (t.change == 1) {
                // An odd id just above A's record (between it and the next), in A's group.
                Bytes n = entry(0, uint8_t(t.key == 1 ? ca.key[0] : 0));
                std::copy(ca.rec.begin(), ca.rec.begin() + 4, n.begin());
                if (t.key == 0) std::copy(ca.key, ca.key + 4, n.begin());
                n[0] = uint8_t(n[0] + 1);
                out.push_back(std::to_string(recmgr_insert(b.pb, n.data(), kLen)));
            } else {
                out.push_back(std::to_string(recmgr_delete(b.pb)));
            }
            for (std::string s = ca.get(kOpGetNext + t.bias, t.key);;
                 s = ca.get(kOpGetNext + t.bias, t.key)) {
                out.push_back(s);
                if (s.find(":0") == std::string::npos) break;
            }
            for (int i = 0; i < 60; ++i) out.push_back(ca.get(kOpGetPrevious + t.bias, t.key));
            EXPECT_EQ(recmgr_close(a.pb), 0);
            EXPECT_EQ(recmgr_close(b.pb), 0);
        }
        ASSERT_EQ(seen[0].size(), seen[1].size());
        for (size_t i = 0; i < seen[0].size(); ++i)
            ASSERT_EQ(seen[0][i], seen[1][i]) << "call " << i;
    }
}

// A duplicate chain damaged where only a walk along it meets it: every walk along the key,
// both ways, ends in 2 with the damage named, and no record is served twice.
TEST(NativeDirect, ADamagedDuplicateChainMetWhileWalkingGives2) {
    const std::string sample = kSamples + "/FIELD.DDF";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample files at " << kSamples;
    TempDir dir;
    // Key 1's first chain of two or more records: its first two records.
    NativeFile f;
    std::string why;
    ASSERT_EQ(native_open(f, sample, why), 0) << why;
    const size_t length = f.h.keys[1].key_length, pair = f.h.keys[1].pair_offset;
    std::string previous;
    uint32_t previous_address = 0, first = 0, second = 0;
    native_walk_key(
        f, 1,
        [&](const uint8_t* raw, uint32_t address) {
            const std::string key(reinterpret_cast<const char*>(raw), length);
            if (key == previous && previous_address != 0) {
                first = previous_address;
                second = address;
                return false;
            }
            previous = key;
            previous_address = address;
            return true;
        },
        why);
    native_close(f);
    ASSERT_NE(second, 0u);
    struct Case {
        const char* what;
        uint32_t slot;  // the record whose pair is changed
        size_t field;   // 0: its back link, 4: its next
        uint32_t value;
        const char* said;
    } cases[] = {
        {"a chain that loops back to its first", second, 4, first, "links back to"},
        {"a link into the middle of a slot", first, 4, first + 1, "not a live record"},
        {"a chain cut short", first, 4, 0xFFFFFFFF, "a duplicate chain ends at"},
        {"a back link to no record", second, 0, 0xFFFFFFFF, "links back to"},
    };
    std::ifstream in(sample, std::ios::binary);
    const Bytes original((std::istreambuf_iterator<char>(in)), {});
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Bytes b = original;
        hilo_put32(b.data() + t.slot + pair + t.field, t.value);
        std::ofstream("field.ddf", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        for (const uint16_t start : {kOpGetFirst, kOpGetLast}) {
            const uint16_t step = start == kOpGetFirst ? kOpGetNext : kOpGetPrevious;
            uint8_t pb[kPositionBlockSize];
            ASSERT_EQ(recmgr_open(pb, "field.ddf", kModeNormal, "SAMPLE"), 0);
            Bytes rec(kRoom);
            uint8_t key[256];
            std::set<uint32_t> served;
            int16_t st = 0;
            for (uint16_t op = start; st == 0; op = step) {
                uint16_t len = kRoom;
                st = recmgr_get(pb, op, rec.data(), len, key, sizeof key, 1);
                uint32_t pos = 0;
                if (st == 0) {
                    ASSERT_EQ(recmgr_position(pb, pos), 0);
                    EXPECT_TRUE(served.insert(pos).second) << "record " << pos << " twice";
                }
                if (st != 0 && start == kOpGetFirst) {
                    EXPECT_NE(recmgr_failure().why.find(t.said), std::string::npos)
                        << recmgr_failure().why;
                }
            }
            EXPECT_EQ(st, kStatusIoError) << (start == kOpGetFirst ? "forward" : "backward");
            EXPECT_EQ(recmgr_close(pb), 0);
        }
    }
}

}  // namespace
