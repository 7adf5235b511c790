// Checked memory: blocks that never come back empty.
//
// A block holds 1 to 65,535 bytes (the 64 KB block limit). A request the heap cannot meet,
// a request for 0 bytes, and a request above 65,535 bytes all take the out-of-memory path
// (fatal_out_of_memory: the alarm box, a key press, exit 90 or a resume with 49), so callers
// never test a result. The caller owns every block and gives it back with mem_free; nothing
// here keeps track of blocks.
#pragma once

#include <cstddef>

constexpr size_t kMemBlockLimit = 65535;  // the largest block

// A new block of `size` bytes, contents undefined.
void* mem_alloc(size_t size);
// A new block of `size` bytes, every byte 0.
void* mem_alloc_zero(size_t size);
// A new block holding a copy of `text` and its NUL; a text of 65,535 characters or more does
// not fit one block and takes the out-of-memory path.
char* mem_strdup(const char* text);
// A new block of `new_length` bytes holding the first min(old_length, new_length) bytes of
// `old`, taken before anything else (a failure leaves `old` untouched). `old` is released
// when it was given and that count is not 0; the result is never `old` itself.
void* mem_resize(void* old, size_t old_length, size_t new_length);
// Gives a block back; nullptr is ignored.
void mem_free(void* block);

// Tests only: the `n`th heap request from now (1 = the next) fails as an exhausted heap
// would; 0 switches the fault off. Every request after the failed one succeeds again.
void mem_test_fail_at(long n);
