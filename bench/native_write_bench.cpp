// Benchmark: the native writer, records per second for a whole file of 100,000 records.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "native_bench.h"
#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"

namespace {

constexpr uint32_t kRecords = 100000;
constexpr uint16_t kLength = kNativeBenchLength;

// 338-byte records: key 0 a unique 4-byte integer at 1, key 1 a 40-byte zstring with
// duplicates at 5 (2,000 names spread over the file, so every chain jumps about).
FileSpec bench_spec(uint16_t page_size) {
    return native_bench_spec(page_size, kTypeInteger);
}

struct Input {
    std::vector<std::vector<uint8_t>> records;
    std::vector<std::vector<uint32_t>> orders;  // per key: record numbers in key order
};

Input make_input(const FileSpec& spec) {
    Input in;
    for (uint32_t i = 0; i < kRecords; ++i) {
        std::vector<uint8_t> r(kLength, ' ');
        const uint32_t id = i * 7 + 1;
        std::memcpy(r.data(), &id, 4);
        char name[40] = {};
        // The unsigned product wraps at 32 bits, which scatters neighbours: records 0, 1 and 2
        // become members 0, 1761 and 226.
        std::snprintf(name, sizeof name, "Member %u of the board", (i * 2654435761u) % 2000);
        std::memcpy(r.data() + 4, name, sizeof name);
        in.records.push_back(std::move(r));
    }
    for (size_t k = 0; k < spec.keys.size(); ++k) {
        std::vector<std::pair<std::string, uint32_t>> e;
        for (uint32_t i = 0; i < kRecords; ++i) {
            std::vector<uint8_t> raw(spec.keys[k].length);
            keys_extract(spec.keys[k], in.records[i].data(), kLength, raw.data());
            e.push_back({keys_encode(spec, k, raw.data()), i});
        }
        // Only the encoded key is compared, so stability is what keeps duplicates of key 1 in
        // record-number order.
        std::stable_sort(e.begin(), e.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<uint32_t> order;
        for (const auto& x : e) order.push_back(x.second);
        in.orders.push_back(std::move(order));
    }
    return in;
}

// One whole file per iteration: begin, the records, each key's entries, finish (with its
// sync), then the file is removed outside the timing.
void BM_WriteNativeFile(benchmark::State& state) {
    const uint16_t page_size = static_cast<uint16_t>(state.range(0));
    const FileSpec spec = bench_spec(page_size);
    const Input in = make_input(spec);
    char folder[] = "/tmp/vuq_native_write_bench_XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    const std::string path = std::string(folder) + "/BENCH.DAT";
    uint64_t bytes = 0;
    for (auto _ : state) {
        NativeWriterHandle w;
        std::string why;
        int st = native_write_begin(w, path, spec, kRecords, nullptr, why);
        for (uint32_t i = 0; st == 0 && i < kRecords; ++i)
            st = native_write_record(w, in.records[i].data(), kLength);
        for (size_t k = 0; st == 0 && k < spec.keys.size(); ++k)
            for (uint32_t i : in.orders[k]) {
                // Segment positions count from 1, so subtracting 1 gives offset 0 for key 0 and 4
                // for key 1.
                st = native_write_entry(
                    w, k, in.records[i].data() + spec.keys[k].segments[0].position - 1, i);
                // Leaves only the inner loop; the status test in the outer one then keeps the next
                // key from starting.
                if (st != 0) break;
            }
        if (st == 0) st = native_write_finish(w, why);
        if (st != 0) {
            native_write_abort(w);
            state.SkipWithError(("write failed: " + why).c_str());
            break;
        }
        state.PauseTiming();
        bytes = std::filesystem::file_size(path);
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
}
// Real time is reported because time spent waiting on the disk would not count as processor time.
BENCHMARK(BM_WriteNativeFile)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
