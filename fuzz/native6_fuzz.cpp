// Fuzz target: any bytes as a 6.0 data file: open, slots, reads, key walks, check, recover.
//
// Seeds: the 6.0 sample files, read by path from ../shared/btrieve6-samples beside the
// checkout (or the folder VUQ_SAMPLES6_DIR names) when the corpus is started; they are never
// kept in the project.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/native_exercise.h"
#include "recmgr/native/native.h"

namespace {

constexpr const char* kFile = "NATIVE6.DAT";

std::filesystem::path samples_folder() {
    if (const char* named = std::getenv("VUQ_SAMPLES6_DIR")) return named;
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" /
           "btrieve6-samples";
}

void write_sample_seeds() {
    if (std::getenv("VUQ_FUZZ_WRITE_SEEDS") == nullptr) return;
    std::vector<std::string> seeds;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(samples_folder(), ec)) {
        if (e.path().filename() == "SOURCES.md") continue;
        std::ifstream in(e.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // fuzz_write_seeds takes a list it writes as seed-1, seed-2, ... and ends the process.
    const char* dir = std::getenv("VUQ_FUZZ_WRITE_SEEDS");
    int n = 0;
    for (const std::string& seed : seeds) {
        std::ofstream out(std::string(dir) + "/seed-" + std::to_string(++n), std::ios::binary);
        out << seed;
        if (!out) std::abort();
    }
    fuzz_write_seeds({});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    write_sample_seeds();
    fuzz_enter_scratch_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(kFile, data, size);
    NativeFile f;
    std::string why;
    const int st = native_open(f, kFile, why);
    if (st == 0) {
        if (f.v6 && f.version6 != 0x0600 && f.version6 != 0xFA00) std::abort();
        native_fuzz_exercise(f);
    } else if (why.empty() || (st != 2 && st != 30)) {
        std::abort();
    }
    native_close(f);
    int lines = 0;
    const int problems = native_check(kFile, [&](const std::string&) { ++lines; });
    if (problems != lines || (st != 0 && problems == 0)) std::abort();
    uint32_t skipped = 0;
    native_recover(
        kFile, [](const uint8_t*, size_t) {}, skipped, why);
    return 0;
}
