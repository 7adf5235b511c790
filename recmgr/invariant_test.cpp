// The engine's invariant checks fire in the sanitizer build: a broken state planted through a
// test hook ends the process with the check's words, before the broken state reaches a file.
#include "recmgr/recmgr_testing.h"
#include "recmgr/waiting.h"

namespace {

using namespace rmtest;

TEST(InvariantDeathTest, WaitingEntriesOutOfKeyOrderStopTheProcess) {
#ifndef VUQ_INVARIANTS
    GTEST_SKIP() << "invariant checks are built only with VUQ_SANITIZE";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint16_t kLen = 20;
    EXPECT_DEATH(
        {
            TempDir dir;
            // Key 0 unique, key 1 with duplicates: outside a transaction both keys' entries
            // wait, and go into their indexes at the next Get.
            if (create("w.dat", create_buffer(kLen, {{{1, 8, 0}}, {{9, 4, 0x03, 1}}})) != 0)
                std::exit(3);
            Btr f;
            if (f.open("w.dat") != 0) std::exit(3);
            for (int i = 0; i < 3; ++i) {
                Bytes r = record(std::to_string(10000000 + i), kLen);
                if (f.insert(r) != 0) std::exit(3);
            }
            waiting_test_break_order(true);
            Bytes out;
            f.get(kOpGetFirst, 0, out, kLen);
            std::exit(0);
        },
        "invariant failed: the waiting entries go into their indexes in key order");
#endif
}

}  // namespace
