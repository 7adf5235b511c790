// Fuzz target: TELQAN.CFG as the reader sees it, then lookups and fallbacks on what it read.
#include <cstdint>
#include <cstdlib>

#include "config/cfg.h"
#include "fuzz/fuzz_support.h"
#include "util/find.h"

namespace {

// Every record must be found again by its own name (or by an earlier one of the same name),
// and every fallback must name a configured language.
void check_lookups() {
    const int16_t n = cfg_language_count < 64 ? cfg_language_count : 64;
    for (int16_t i = 0; i < n; ++i) {
        const int16_t found = cfg_find_language(cfg_languages[i]->name);
        if (found < 0 || found > i) std::abort();
        cfg_fallback_start(i);
        for (int step = 0; step < 3; ++step) {
            const int16_t next = cfg_fallback_next();
            if (next < 0 || next >= cfg_language_count) std::abort();
        }
        cfg_with_base(i, cfg_languages[n - 1 - i]->name);
        cfg_with_variant(i, cfg_languages[n - 1 - i]->name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_write_seeds({"NLingo=4\nLNG=English/ANSI\nLNGDSC=English\nLNGEXT=ans,rip\nLNG=English/ASCII\n"
                      "LNG = Francais/ANSI\nLNG YES=Oui\nLNGNO=Non\nLNGEDT=ed\nLNG=Francais/ASCII\n",
                      "LNG=Early\r\nnlingo=  2 \t\r\nlng=One\x1a\r\nLNGDSC=x\r\nLNG=Two\r\n",
                      "NLingo=1\nLNGDSC=first\nLNG=A\n"});
    return 0;
}

// Input: the whole file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_enter_scratch_directory();
    fuzz_write_file("TELQAN.CFG", data, size);
    const bool fatal = fuzz_run([] { cfg_read_languages(); });
    find_files_end();
    if (!fatal) check_lookups();
    cfg_test_reset();
    fuzz_reset_screen();
    return 0;
}
