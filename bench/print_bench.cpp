// Benchmark of scr_print into the cell grid: characters per second with and without scrolling.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/testing.h"
#include "screen/print.h"
#include "screen/screen.h"

namespace {

const std::string kLine = std::string(79, 'x') + "\n";  // a full row and its line feed

// Twenty rows from the top: nothing scrolls.
void BM_PrintNoScroll(benchmark::State& state) {
    platform_test_present("none", nullptr);
    scr_test_reset();
    for (auto _ : state) {
        scr_goto(0, 0);
        for (int i = 0; i < 20; ++i) scr_print(kLine.c_str());
    }
    state.SetItemsProcessed(state.iterations() * 20 * static_cast<int64_t>(kLine.size()));
}
BENCHMARK(BM_PrintNoScroll);

// Every line feed on the bottom row scrolls the whole screen.
void BM_PrintScrolling(benchmark::State& state) {
    platform_test_present("none", nullptr);
    scr_test_reset();
    scr_goto(0, 24);
    for (auto _ : state) scr_print(kLine.c_str());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLine.size()));
}
BENCHMARK(BM_PrintScrolling);

// Conversions: "%5d %-8s %04X|" with typed arguments, from the top of the screen.
void BM_PrintConversions(benchmark::State& state) {
    platform_test_present("none", nullptr);
    scr_test_reset();
    for (auto _ : state) {
        scr_goto(0, 0);
        scr_print("%5d %-8s %04X|", 12345, "name", 0xBEEF);
    }
    state.SetItemsProcessed(state.iterations() * 20);  // characters written
}
BENCHMARK(BM_PrintConversions);

// With the transcript tap on (into memory): the cost of feeding the transcript.
void BM_PrintNoScrollTranscript(benchmark::State& state) {
    std::string sink;
    platform_test_present("transcript", &sink);
    scr_test_reset();
    for (auto _ : state) {
        scr_goto(0, 0);
        for (int i = 0; i < 20; ++i) scr_print(kLine.c_str());
        sink.clear();
    }
    state.SetItemsProcessed(state.iterations() * 20 * static_cast<int64_t>(kLine.size()));
    platform_test_present("none", nullptr);
}
BENCHMARK(BM_PrintNoScrollTranscript);

}  // namespace

BENCHMARK_MAIN();
