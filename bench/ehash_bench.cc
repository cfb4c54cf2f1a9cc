// The engine's hash table (hashtab_enter, hashtab_lookup) against std::unordered_map for 10^5
// string keys in random order; prints the times and, at the end, the ratios (hash table time /
// unordered_map time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_util.h"
#include "engine/base/hashtab.h"

namespace {

constexpr int kKeys = 100000;
// A symbol-table-like set-up: a modest start, doubling up to the table's bucket limit.
constexpr int16_t kBuckets = 256;
constexpr int16_t kMaxLoad = 4;

using Map = std::unordered_map<std::string_view, void *>;

// Macro-like names with a number, shuffled with a fixed seed; the texts live for the program.
const std::vector<std::string> &keys() {
  static const std::vector<std::string> k = shuffled_keys("OBJ_%d.obj", kKeys);
  return k;
}

HashTable *make_table() {
  return hashtab_create(kBuckets, kMaxLoad, sizeof(void *), 0, nullptr, nullptr);
}

void BM_hashtab_enter(benchmark::State &state) {
  const auto &k = keys();
  for (auto _ : state) {
    HashTable *t = make_table();
    for (const auto &s : k) benchmark::DoNotOptimize(hashtab_enter(t, s.c_str()));
    state.PauseTiming();
    hashtab_destroy(t);
    state.ResumeTiming();
  }
}

void BM_map_enter(benchmark::State &state) {
  const auto &k = keys();
  for (auto _ : state) {
    // Owns copies of the keys, as the hash table does.
    std::unordered_map<std::string, void *> m;
    for (const auto &s : k) benchmark::DoNotOptimize(m.try_emplace(s.c_str(), nullptr));
    state.PauseTiming();
    m.clear();
    state.ResumeTiming();
  }
}

void BM_hashtab_lookup(benchmark::State &state) {
  const auto &k = keys();
  HashTable *t = make_table();
  for (const auto &s : k) hashtab_enter(t, s.c_str());
  for (auto _ : state)
    for (const auto &s : k) benchmark::DoNotOptimize(*hashtab_lookup(t, s.c_str()));
  hashtab_destroy(t);
}

void BM_map_lookup(benchmark::State &state) {
  const auto &k = keys();
  Map m;
  for (const auto &s : k) m.emplace(s, nullptr);
  for (auto _ : state)
    for (const auto &s : k) benchmark::DoNotOptimize(m.find(s.c_str()));
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark("hashtab_enter", BM_hashtab_enter)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_enter", BM_map_enter)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("hashtab_lookup", BM_hashtab_lookup)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_lookup", BM_map_lookup)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\n%d keys, peer std::unordered_map:\n", kKeys);
  TimeReporter::print_heading(32, "hashtab", "unordered_map");
  rep.print_ratio(32, 2, "enter", "hashtab_enter", "map_enter");
  rep.print_ratio(32, 2, "lookup", "hashtab_lookup", "map_lookup");
  benchmark::Shutdown();
  return 0;
}
