// The report of a broken invariant (invariant.h).
#include "recmgr/invariant.h"

#ifdef VUQ_INVARIANTS
#include <cstdio>
#include <cstdlib>

void invariant_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "vuq: invariant failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}
#endif
