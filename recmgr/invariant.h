// The engine's own invariants, checked where they matter (cursor positions, the waiting
// entries' order, the counts, the session's state) in the sanitizer build, and absent from
// the release: a broken invariant is a fault of ours, never something a damaged file or a
// caller can cause (those are real checks with a status). Internal to the record manager.
//
// VUQ_INVARIANT(cond, what): with VUQ_INVARIANTS defined (the build defines it with
// VUQ_SANITIZE), prints "vuq: invariant failed: what (file:line)" to stderr and aborts when
// `cond` is false; otherwise `cond` is not evaluated at all.
#pragma once

#ifdef VUQ_INVARIANTS
[[noreturn]] void invariant_failed(const char* what, const char* file, int line);
#define VUQ_INVARIANT(cond, what) \
    ((cond) ? static_cast<void>(0) : invariant_failed((what), __FILE__, __LINE__))
#else
#define VUQ_INVARIANT(cond, what) static_cast<void>(sizeof(!(cond)))
#endif
