// Checked memory: the heap behind one funnel, every failure on the out-of-memory path.
#include "fatal/mem.h"

#include <cstdlib>
#include <cstring>

#include "fatal/fatal.h"

namespace {

struct MemState {
    long fail_countdown;  // tests: heap requests until the one that fails; 0: none fails
};

MemState g_mem{0};

// The one heap request: nullptr when the heap is exhausted (or a test makes it so).
void* heap_take(size_t size) {
    if (g_mem.fail_countdown > 0 && --g_mem.fail_countdown == 0) return nullptr;
    return std::malloc(size);
}

}  // namespace

void* mem_alloc(size_t size) {
    void* block = (size == 0 || size > kMemBlockLimit) ? nullptr : heap_take(size);
    if (!block) fatal_out_of_memory();
    return block;
}

void* mem_alloc_zero(size_t size) {
    void* block = mem_alloc(size);
    std::memset(block, 0, size);
    return block;
}

char* mem_strdup(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(mem_alloc(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

void* mem_resize(void* old, size_t old_length, size_t new_length) {
    void* block = mem_alloc(new_length);
    if (!old) return block;
    const size_t n = old_length < new_length ? old_length : new_length;
    if (n != 0) {
        std::memcpy(block, old, n);
        mem_free(old);
    }
    return block;
}

void mem_free(void* block) { std::free(block); }

void mem_test_fail_at(long n) { g_mem.fail_countdown = n > 0 ? n : 0; }
