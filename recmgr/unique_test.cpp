// A unique key's values, whether their index entries wait in memory or are in the index:
// every second use of a value gets 5 with nothing changed, whichever way the first one
// entered (an insert before the session or in it, an update, a fold, a transaction), and a
// value freed by a delete, an update or an abort can be used again.
#include <algorithm>
#include <random>

#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"

namespace {

using namespace rmtest;

constexpr uint16_t kLen = 20;

// Key 0: bytes 1-4, unique, modifiable. Key 1: bytes 5-10, duplicates, modifiable.
Bytes spec() {
    return create_buffer(kLen, {{{1, 4, 0x02}}, {{5, 6, 0x03}}});
}

// One step of a case: 'i' insert v, 'u' move the record holding v to w (an update of
// key 0), 'd' delete the record holding v, 'r' close and open again (a new session),
// 'b' / 'e' / 'a' begin, end, abort a transaction. `status` is what the call must give.
struct Step {
    char op;
    const char* v;
    int status = 0;
    const char* w = "";
};

struct Case {
    const char* name;
    uint64_t fold_frames;  // 0: the usual folds
    std::vector<Step> steps;
    const char* key0;  // the values along key 0 afterwards
};

class Unique : public ::testing::Test {
  protected:
    void SetUp() override { start("u.dat"); }
    void TearDown() override { store_test_set_fold_frames(0); }
    void start(const std::string& name) {
        file = name;
        ASSERT_EQ(create(file.c_str(), spec()), 0);
        ASSERT_EQ(f.open(file.c_str()), 0);
    }

    int16_t find(const char* v, Bytes& out) {
        std::memcpy(f.key, v, 4);
        return f.get(kOpGetEqual, 0, out, kLen);
    }
    int16_t run(const Step& s) {
        Bytes r = record(std::string(s.v) + "name" + s.v, kLen), out;
        switch (s.op) {
            case 'i': return f.insert(r);
            case 'u': {
                const int16_t st = find(s.v, out);
                if (st != 0) return static_cast<int16_t>(1000 + st);
                std::memcpy(out.data(), s.w, 4);
                return f.update(out);
            }
            case 'd': {
                const int16_t st = find(s.v, out);
                return st != 0 ? static_cast<int16_t>(1000 + st) : f.erase();
            }
            case 'r': {
                const int16_t st = f.close();
                return st != 0 ? st : f.open(file.c_str());
            }
            case 'b': return f.call(kOpBeginTransaction, nullptr, 0, nullptr, 0);
            case 'e': return f.call(kOpEndTransaction, nullptr, 0, nullptr, 0);
            case 'a': return f.call(kOpAbortTransaction, nullptr, 0, nullptr, 0);
        }
        return -1;
    }
    // Key 0's values in order, then key 1's count, which must match.
    std::string walk() {
        std::string seen;
        Bytes out;
        for (int16_t st = f.get(kOpGetFirst, 0, out, kLen); st == 0;
             st = f.get(kOpGetNext, 0, out, kLen))
            seen += text(out, 0, 4) + " ";
        size_t along1 = 0;
        for (int16_t st = f.get(kOpGetFirst, 1, out, kLen); st == 0;
             st = f.get(kOpGetNext, 1, out, kLen))
            ++along1;
        EXPECT_EQ(along1 * 5, seen.size()) << "key 1 holds an entry for every record";
        return seen;
    }
    TempDir dir;
    Btr f;
    std::string file;
};

TEST_F(Unique, ASecondUseOfAValueGets5WhereverTheFirstOneIs) {
    const Case cases[] = {
        {"waiting", 0, {{'i', "0001"}, {'i', "0001", 5}, {'i', "0002"}}, "0001 0002 "},
        {"from before the session, inside its ends",
         0,
         {{'i', "0001"},
          {'i', "0009"},
          {'r', ""},
          {'i', "0005"},
          {'i', "0009", 5},
          {'i', "0001", 5},
          {'i', "0005", 5},
          {'i', "0010"}},
         "0001 0005 0009 0010 "},
        {"folded earlier in the session",
         2,
         {{'i', "0001"},
          {'i', "0006"},
          {'i', "0003"},
          {'i', "0004"},
          {'i', "0005"},
          {'i', "0001", 5},
          {'i', "0006", 5},
          {'i', "0002"}},
         "0001 0002 0003 0004 0005 0006 "},
        {"moved past the session's ends by an update",
         0,
         {{'i', "0005"},
          {'r', ""},
          {'u', "0005", 0, "0099"},
          {'i', "0099", 5},
          {'i', "0005"},
          {'i', "0005", 5}},
         "0005 0099 "},
        {"deleted, then used again",
         0,
         {{'i', "0003"}, {'d', "0003"}, {'i', "0003"}, {'i', "0003", 5}},
         "0003 "},
        {"made in a transaction",
         0,
         {{'b', ""}, {'i', "0008"}, {'e', ""}, {'i', "0008", 5}, {'i', "0007"}},
         "0007 0008 "},
        {"made in a transaction that was aborted",
         0,
         {{'i', "0001"}, {'b', ""}, {'i', "0007"}, {'a', ""}, {'i', "0007"}, {'i', "0007", 5}},
         "0001 0007 "},
        {"waiting while a transaction makes it again",
         0,
         {{'i', "0004"}, {'b', ""}, {'i', "0004", 5}, {'e', "", 0}},
         "0004 "},
    };
    ASSERT_EQ(f.close(), 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("case" + std::to_string(++n) + ".dat");
        store_test_set_fold_frames(c.fold_frames);
        for (size_t i = 0; i < c.steps.size(); ++i)
            ASSERT_EQ(run(c.steps[i]), c.steps[i].status) << "step " << i;
        EXPECT_EQ(walk(), c.key0);
        ASSERT_EQ(f.close(), 0);
        ASSERT_EQ(f.open(file.c_str()), 0);
        EXPECT_EQ(walk(), c.key0) << "after the close";
        ASSERT_EQ(f.close(), 0);
        EXPECT_EQ(integrity(file.c_str()), "ok");
    }
}

// Many values in random order in one session, folded every 1,000: the session's filter
// grows through its layers and now and then cannot rule a value out; neither may let a
// value in twice, whether it waits or is folded into the index.
TEST_F(Unique, ManyValuesInRandomOrderAreEachRefusedASecondTime) {
    store_test_set_fold_frames(1000);
    constexpr uint32_t kValues = 40000;
    std::vector<uint32_t> order(kValues);
    for (uint32_t i = 0; i < kValues; ++i) order[i] = i;
    std::mt19937 rng(20261225);
    std::shuffle(order.begin(), order.end(), rng);
    auto value = [](uint32_t v) {
        char t[5];
        std::snprintf(t, sizeof t, "%04X", v);
        return record(std::string(t) + "abcdef", kLen);
    };
    for (uint32_t i = 0; i < kValues; ++i) {
        Bytes r = value(order[i]);
        ASSERT_EQ(f.insert(r), 0) << i;
        if (i % 97 == 0) {
            Bytes again = value(order[rng() % (i + 1)]);
            ASSERT_EQ(f.insert(again), 5) << i;
        }
    }
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(f.open("u.dat"), 0);
    uint32_t n = 0, previous = 0;
    Bytes out;
    for (int16_t st = f.get(kOpGetFirst, 0, out, kLen); st == 0;
         st = f.get(kOpGetNext, 0, out, kLen), ++n) {
        const uint32_t v = static_cast<uint32_t>(std::stoul(text(out, 0, 4), nullptr, 16));
        ASSERT_TRUE(n == 0 || v > previous) << n;
        previous = v;
    }
    EXPECT_EQ(n, kValues);
    ASSERT_EQ(f.close(), 0);
}

}  // namespace
