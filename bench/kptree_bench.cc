// kp_tinsert and kp_tfind against std::map for 10^5 keys in random order; prints the times
// and, at the end, the ratios (tree time / map time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "runtime/kptree.h"

namespace {

// Four timed functions feed the same list of C strings to the tree and to the map, two filling
// them and two looking keys up. The list is built once, on the first call of keys(), before that
// benchmark's timed loop starts. In main the functions are registered under plain names, the
// reporter collects their times during the run, and the ratios are then looked up by those names.
constexpr int kKeys = 100000;

// Without this comparison the map would order its const char * keys by address, and a text held at
// another address would not be found.
struct CStrLess {
  bool operator()(const char *a, const char *b) const { return strcmp(a, b) < 0; }
};
using Map = std::map<const char *, void *, CStrLess>;

// The keys as zero-padded numbers, shuffled with a fixed seed; the texts live for the program.
const std::vector<std::string> &keys() {
  static const std::vector<std::string> k = shuffled_keys("%08d", kKeys);
  return k;
}

void BM_kp_tinsert(benchmark::State &state) {
  const auto &k = keys();
  for (auto _ : state) {
    KP_TREE t = kp_tinit();
    for (const auto &s : k) benchmark::DoNotOptimize(kp_tinsert(t, s.c_str(), nullptr));
    // Freeing the tree is kept out of the insert time. The timer has to run again before the loop
    // takes its next turn.
    state.PauseTiming();
    kp_tdestroy(t);
    state.ResumeTiming();
  }
}

void BM_map_insert(benchmark::State &state) {
  const auto &k = keys();
  for (auto _ : state) {
    Map m;
    for (const auto &s : k) benchmark::DoNotOptimize(m.emplace(s.c_str(), nullptr));
    state.PauseTiming();
    // Emptying the map here, while the timer stands, leaves its destructor, which runs after the
    // timer resumes, no nodes to free.
    m.clear();
    state.ResumeTiming();
  }
}

void BM_kp_tfind(benchmark::State &state) {
  const auto &k = keys();
  // Filled once, outside the timed loop; an iteration is then 100,000 lookups of keys that were
  // inserted.
  KP_TREE t = kp_tinit();
  for (const auto &s : k) kp_tinsert(t, s.c_str(), nullptr);
  for (auto _ : state)
    for (const auto &s : k) benchmark::DoNotOptimize(kp_tfind(t, s.c_str()));
  kp_tdestroy(t);
}

void BM_map_find(benchmark::State &state) {
  const auto &k = keys();
  Map m;
  for (const auto &s : k) m.emplace(s.c_str(), nullptr);
  for (auto _ : state)
    for (const auto &s : k) benchmark::DoNotOptimize(m.find(s.c_str()));
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark("kp_tinsert", BM_kp_tinsert)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_insert", BM_map_insert)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("kp_tfind", BM_kp_tfind)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_find", BM_map_find)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\n%d keys, peer std::map:\n", kKeys);
  TimeReporter::print_heading(32, "kp_tree", "std::map");
  // The last two names must match those registered above.
  rep.print_ratio(32, 2, "insert", "kp_tinsert", "map_insert");
  rep.print_ratio(32, 2, "find", "kp_tfind", "map_find");
  benchmark::Shutdown();
  return 0;
}
