// Fuzz targets only: a scratch directory, a quiet machine, and fatal reports that resume.
//
// A fatal error inside a run would end the process through platform_exit, which the fuzzer
// would take for a crash. The targets run their body under a recovery point instead
// (fatal_recover), and put the handler back to its first-entry state after every run.
// CATASTRO.TXT is a directory here, so the handler's log opens fail harmlessly and nothing
// grows on disk; the scratch directory goes when the fuzzer ends normally.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "fatal/fatal.h"
#include "platform/testing.h"
#include "screen/screen.h"
#include "util/start.h"

// The scratch directory fuzz_enter_scratch_directory made, empty before.
inline std::string g_fuzz_scratch;

// Seeds: with VUQ_FUZZ_WRITE_SEEDS set to a directory (a full name), the target writes its
// seed inputs there (seed-1, seed-2, ...) and ends; scripts/fuzz starts an empty corpus this
// way, so the seeds are built in code rather than kept as opaque files.
inline void fuzz_write_seeds(std::initializer_list<std::string> seeds) {
    const char* dir = std::getenv("VUQ_FUZZ_WRITE_SEEDS");
    if (dir == nullptr) return;
    int n = 0;
    for (const std::string& seed : seeds) {
        const std::string path = std::string(dir) + "/seed-" + std::to_string(++n);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) std::abort();
        std::fwrite(seed.data(), 1, seed.size(), f);
        std::fclose(f);
    }
    std::error_code ignored;
    if (!g_fuzz_scratch.empty()) std::filesystem::remove_all(g_fuzz_scratch, ignored);
    std::_Exit(0);  // not exit(): libFuzzer would take an exit inside a run for a crash
}

// The screen back to its start after a run (a fatal report narrows the window), with a
// silent bell: a sounding one waits out its periods on the emulated timer.
inline void fuzz_reset_screen() {
    scr_test_reset();
    scr_set_beep(0);
}

// Makes a fresh scratch directory the current one (once; it goes when the fuzzer ends). It is
// on the memory file system when the machine has one (/dev/shm): the files a run writes,
// their syncs and their reservations then cost no disk, and a run is many times faster.
inline void fuzz_enter_scratch_directory() {
    static bool done = false;
    if (done) return;
    util_start();  // the fatal handler's hooks, as a program's start registers them
    setenv("VUQ_SCREEN", "none", 1);
    std::string& dir = g_fuzz_scratch;
    dir = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/vuq_fuzz_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0 || mkdir("CATASTRO.TXT", 0700) != 0)
        std::abort();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_fuzz_scratch, ignored);
    });
    platform_test_set_delay_hook([](unsigned) {});
    platform_test_quiet_reports(true);  // no plain copy of every report on standard error
    scr_set_beep(0);
    done = true;
}

inline void fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

// Runs body under a recovery point; true when it ended in a fatal report.
template <typename F>
bool fuzz_run(F&& body) {
    const bool fatal = fatal_recover(body) != 0;
    fatal_test_reset();
    return fatal;
}

