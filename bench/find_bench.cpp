// Benchmarks: a whole directory search pass, and the key search over a full message text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/find.h"
#include "util/text.h"

namespace {

// A fresh current directory holding `files` empty files named F00000.DAT upward; returns
// the directory that was current before.
std::filesystem::path enter_directory_with(int files) {
    const std::filesystem::path old = std::filesystem::current_path();
    char templ[] = "/tmp/vuq_find_bench_XXXXXX";
    if (!mkdtemp(templ) || chdir(templ) != 0) std::abort();
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d.DAT", i);
        if (std::FILE* f = std::fopen(name, "w")) std::fclose(f);
    }
    return old;
}

void leave_directory(const std::filesystem::path& old) {
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(here);
}

// fnd1st and fndnxt to the end: one directory listing per search, then one entry per call.
void BM_SearchPass(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const std::filesystem::path old = enter_directory_with(files);
    for (auto _ : state) {
        FindData d;
        int found = fnd1st(&d, "*.DAT", 0);
        while (fndnxt(&d)) ++found;
        if (found != files) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * files);
    leave_directory(old);
}
BENCHMARK(BM_SearchPass)->Arg(100)->Arg(1000)->Arg(10000);

// The lifetime key looked for in a 16,600-byte message with many near misses.
void BM_FindKeyInMessage(benchmark::State& state) {
    std::string text;
    while (text.size() < 16500) text += "message of the day, lifetime unknown; message - life ";
    text += "Message-Lifetime: 30";
    for (auto _ : state) benchmark::DoNotOptimize(text_find_key("message-lifetime:", text.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FindKeyInMessage);

}  // namespace

BENCHMARK_MAIN();
