// Checked memory: blocks never come back empty; every failure takes the out-of-memory path.
#include "fatal/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fatal/fatal.h"
#include "fatal/test_dir.h"

namespace {

using MemTest = TempDirTest;

// Each request is wrapped in a plain function without parameters, so the table below can hold it
// as a function pointer and run it inside EXPECT_EXIT.
void alloc_zero_bytes() { mem_alloc(0); }
void alloc_zero_zero_bytes() { mem_alloc_zero(0); }
void alloc_above_block_limit() { mem_alloc(kMemBlockLimit + 1); }
void strdup_too_long() {
    static std::string text(kMemBlockLimit, 'x');  // with its NUL one byte too many
    mem_strdup(text.c_str());
}
void alloc_with_heap_exhausted() {
    // A countdown of 1 makes the very next heap request return nullptr. 100 bytes is within the
    // block limit, so only the heap can refuse it. It is set in the death test's child process, so
    // the parent's countdown stays at 0.
    mem_test_fail_at(1);
    mem_alloc(100);
}

TEST_F(MemTest, FailedRequestsEndTheRunThroughTheOutOfMemoryPath) {
    struct Row {
        const char* what;
        void (*request)();
    } rows[] = {
        {"mem_alloc(0)", alloc_zero_bytes},
        {"mem_alloc_zero(0)", alloc_zero_zero_bytes},
        {"mem_alloc(65536)", alloc_above_block_limit},
        {"mem_strdup of 65,535 characters", strdup_too_long},
        {"an exhausted heap", alloc_with_heap_exhausted},
    };
    for (const Row& r : rows) {
        // The child process writes the log and the parent reads it afterwards; without the
        // removal, a message left by an earlier row could satisfy the check.
        std::remove("CATASTRO.TXT");
        EXPECT_EXIT(r.request(), ::testing::ExitedWithCode(90), "") << r.what;
        const std::string log = read_file("CATASTRO.TXT");
        EXPECT_NE(log.find(" There is not enough memory to continue.\r\n"), std::string::npos)
            << r.what << ": " << log;
    }
}

TEST_F(MemTest, ZeroedBlocksAndCopiesAreFreshBlocks) {
    // Exactly 65,535 bytes is still accepted, as mem_alloc refuses only sizes above the limit.
    auto* z = static_cast<unsigned char*>(mem_alloc_zero(kMemBlockLimit));
    size_t nonzero = 0;
    for (size_t i = 0; i < kMemBlockLimit; ++i) nonzero += z[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    mem_free(z);

    const char* empty = "";
    // An empty text asks for 0 + 1 bytes, so it does not fall under the refusal of 0-byte
    // requests.
    char* copy = mem_strdup(empty);
    EXPECT_NE(copy, empty);
    EXPECT_EQ(copy[0], '\0');
    mem_free(copy);
    mem_free(nullptr);  // ignored
}

TEST_F(MemTest, ResizeMovesTheBlockAndKeepsTheLeadingBytes) {
    struct Row {
        size_t old_length, new_length, kept;
    } rows[] = {{10, 4, 4}, {10, 20, 10}, {10, 10, 10}};
    for (const Row& r : rows) {
        auto* old = static_cast<char*>(mem_alloc(r.old_length));
        for (size_t i = 0; i < r.old_length; ++i) old[i] = static_cast<char>('a' + i);
        auto* block = static_cast<char*>(mem_resize(old, r.old_length, r.new_length));
        // The new block is taken while the old one is still allocated, so the addresses differ
        // even when both lengths are 10.
        EXPECT_NE(block, old);
        EXPECT_EQ(std::string(block, r.kept), std::string("abcdefghij", r.kept));
        mem_free(block);  // the old block was released by mem_resize (else a leak is reported)
    }
    char* fresh = static_cast<char*>(mem_resize(nullptr, 0, 8));
    std::memset(fresh, 1, 8);
    mem_free(fresh);

    // An old length of 0 copies nothing and leaves the old block allocated.
    auto* kept = static_cast<char*>(mem_alloc(4));
    std::memcpy(kept, "abc", 4);
    // min(0, 8) is 0, so mem_resize skips its mem_free too, and `kept` still belongs to the
    // caller.
    mem_free(mem_resize(kept, 0, 8));
    EXPECT_STREQ(kept, "abc");
    mem_free(kept);
}

TEST_F(MemTest, ResizeThatRunsOutOfMemoryLeavesTheOldBlockUntouched) {
    auto* old = static_cast<char*>(mem_alloc(6));
    std::memcpy(old, "intact", 6);
    void* result = nullptr;
    // Armed only after `old` is allocated, or that request would use up the fault.
    mem_test_fail_at(1);
    // The failure leaves mem_resize before it returns, so the assignment never happens and
    // `result` stays null.
    const int code = fatal_recover([&] { result = mem_resize(old, 6, 600); });
    EXPECT_EQ(code, 49);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(std::string(old, 6), "intact");  // neither copied away nor released
    mem_free(old);
    fatal_test_reset();
}

}  // namespace
