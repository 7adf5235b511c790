// Benchmark: native files to the format's ends, the capacity table. For page sizes 512,
// 1024 and 4096, a file of 338-byte records (a board's history entries: key 0 a unique
// number, key 1 a name with duplicates, 2,000 names) is written with 1,000,000 records or
// as many as native_capacity allows, whichever is fewer, then read back whole (every record
// in physical order, both keys' orders, each record against the one written) and checked
// with native_check. The row fails (SkipWithError) on any difference or problem. (Where the
// format's end comes first, native_capacity_test shows the first record past it refused.)
//
//   build/release/bench/native_capacity_bench [--benchmark_filter=...]
// Files go to $TMPDIR (default /tmp): up to 530 MB at a time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "native_bench.h"
#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"

namespace {

constexpr uint64_t kMost = 1000000;
constexpr uint16_t kLength = kNativeBenchLength;
constexpr uint32_t kNames = 2000;

FileSpec spec_of(uint16_t page_size) {
    return native_bench_spec(page_size, kTypeUnsignedBinary);
}

// Record i: its number, the name of group i % kNames (names sort as their groups), a tail.
void record_of(uint32_t i, uint8_t* r) {
    std::memset(r, 0, kLength);
    std::memcpy(r, &i, 4);
    std::snprintf(reinterpret_cast<char*>(r) + 4, 40, "Member %05u", i % kNames);
    std::snprintf(reinterpret_cast<char*>(r) + 44, kLength - 44, "#%u entry text", i);
}

// The records of key 1 in its order: group by group, each group's records ascending.
template <typename F>
void key1_order(uint32_t n, F each) {
    for (uint32_t g = 0; g < kNames; ++g)
        for (uint32_t i = g; i < n; i += kNames) each(i);
}

// Writes the file; "" or why not.
std::string write(const std::string& path, const FileSpec& spec, uint32_t n) {
    NativeWriterHandle w;
    std::string why;
    int st = native_write_begin(w, path, spec, n, nullptr, why);
    uint8_t r[kLength];
    for (uint32_t i = 0; st == 0 && i < n; ++i) {
        record_of(i, r);
        st = native_write_record(w, r, kLength);
    }
    for (uint32_t i = 0; st == 0 && i < n; ++i) {
        record_of(i, r);
        st = native_write_entry(w, 0, r, i);
    }
    key1_order(n, [&](uint32_t i) {
        if (st != 0) return;
        record_of(i, r);
        st = native_write_entry(w, 1, r + 4, i);
    });
    if (st == 0) st = native_write_finish(w, why);
    if (st == 0) return "";
    native_write_abort(w);
    return "status " + std::to_string(st) + ": " + why;
}

// Reads the file back whole against what was written; "" or the first difference.
std::string read_back(const std::string& path, uint32_t n) {
    NativeFile f;
    std::string why;
    if (native_open(f, path, why) != 0) return why;
    std::string wrong;
    std::vector<uint8_t> got;
    uint8_t want[kLength];
    uint32_t i = 0;
    std::vector<uint32_t> address;
    native_slots(f, [&](uint32_t a) {
        record_of(i, want);
        if (native_read(f, a, got, why) != 0 || got.size() != kLength ||
            std::memcmp(got.data(), want, kLength) != 0)
            wrong = "record " + std::to_string(i) + " in physical order differs " + why;
        address.push_back(a);
        ++i;
        return wrong.empty();
    });
    if (wrong.empty() && i != n) wrong = std::to_string(i) + " records, not " + std::to_string(n);
    uint32_t next = 0;
    if (wrong.empty() &&
        native_walk_key(
            f, 0, [&](const uint8_t*, uint32_t a) { return a == address[next++]; }, why) != 0)
        wrong = "key 0: " + why;
    if (wrong.empty() && next != n)
        wrong = "key 0 out of physical order at " + std::to_string(next);
    std::vector<uint32_t> expect;
    expect.reserve(n);
    key1_order(n, [&](uint32_t r) { expect.push_back(address[r]); });
    next = 0;
    if (wrong.empty() &&
        native_walk_key(
            f, 1, [&](const uint8_t*, uint32_t a) { return a == expect[next++]; }, why) != 0)
        wrong = "key 1: " + why;
    if (wrong.empty() && next != n) wrong = "key 1 out of its order at " + std::to_string(next);
    native_close(f);
    if (!wrong.empty()) return wrong;
    std::string first;
    const int problems = native_check(path, [&](const std::string& line) {
        if (first.empty()) first = line;
    });
    return problems == 0 ? "" : "check: " + std::to_string(problems) + " problems, " + first;
}

void BM_CapacityTable(benchmark::State& state) {
    const uint16_t page_size = static_cast<uint16_t>(state.range(0));
    const FileSpec spec = spec_of(page_size);
    // The most records native_capacity allows, found by halving, capped at a million.
    uint64_t lo = 0, hi = uint64_t{1} << 32;
    while (hi - lo > 1) {
        const uint64_t mid = (lo + hi) / 2;
        (native_capacity(spec, mid, mid * kLength).empty() ? lo : hi) = mid;
    }
    const uint32_t n = static_cast<uint32_t>(std::min(lo, kMost));
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vuq_capacity_XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    const std::string path = folder + "/CAPACITY.DAT";
    double write_s = 0, read_s = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string wrong = write(path, spec, n);
        const auto t1 = std::chrono::steady_clock::now();
        if (wrong.empty()) wrong = read_back(path, n);
        const auto t2 = std::chrono::steady_clock::now();
        write_s = std::chrono::duration<double>(t1 - t0).count();
        read_s = std::chrono::duration<double>(t2 - t1).count();
        if (!wrong.empty()) {
            state.SkipWithError(wrong.c_str());
            break;
        }
        bytes = std::filesystem::file_size(path);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(folder);
    state.counters["records"] = n;
    state.counters["at_the_end"] = lo < kMost ? 1 : 0;
    state.counters["pages"] = static_cast<double>(bytes / page_size);
    state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["write_s"] = write_s;
    state.counters["read_check_s"] = read_s;
}
BENCHMARK(BM_CapacityTable)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(4096)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
