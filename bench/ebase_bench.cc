// Engine base figures: the allocation layer against the C library's malloc/free, and the
// formatting engine against snprintf on typical messages; printed as ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"
#include "engine/base/cvtf.h"
#include "engine/base/mem.h"

namespace {

// Both allocation benchmarks walk this same list, so their times compare like with like. Its
// length, 8, is repeated in their loops and arrays and must change with it.
const size_t kSizes[] = {16, 40, 100, 24, 256, 8, 64, 1000};

void BM_mem_alloc_free(benchmark::State &state) {
  void *blocks[8];
  for (auto _ : state) {
    // All eight blocks are live before the first is freed, so within a round no request can be met
    // by a block that the same round released.
    for (int i = 0; i < 8; ++i) blocks[i] = mem_alloc(kSizes[i]);
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < 8; ++i) mem_free(blocks[i]);
  }
}
BENCHMARK(BM_mem_alloc_free);

void BM_malloc_free(benchmark::State &state) {
  void *blocks[8];
  for (auto _ : state) {
    // The round must stay the same as in BM_mem_alloc_free, or the ratio stops being meaningful.
    // DoNotOptimize makes the pointers escape, since a compiler may otherwise remove a malloc and
    // free pair whose result is unused.
    for (int i = 0; i < 8; ++i) blocks[i] = std::malloc(kSizes[i]);
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < 8; ++i) std::free(blocks[i]);
  }
}
BENCHMARK(BM_malloc_free);

// Taking the formatter as a template parameter gives both engines the same four calls; one
// benchmark iteration is therefore four messages, each overwriting the last in buf.
template <class F>
void messages(F format) {
  char buf[512];
  format(buf, sizeof buf, "%s: Line %d: Warning, invalid .Locale specification\n", "makefile.mak", 42);
  format(buf, sizeof buf, "|**\tMemory HWM  : %lu\n", 123456UL);
  format(buf, sizeof buf, "Changed directory to %s\n", "/work/project/src/module");
  format(buf, sizeof buf, "%-20s %5d %08lx\n", "target.obj", 17, 0xBEEFUL);
  benchmark::DoNotOptimize(buf);
}

void BM_cvtf_vsnprintf(benchmark::State &state) {
  for (auto _ : state)
    messages([](char *b, size_t n, const char *f, auto... a) { return cvtf_snprintf(b, n, f, a...); });
}
BENCHMARK(BM_cvtf_vsnprintf);

void BM_snprintf(benchmark::State &state) {
  for (auto _ : state)
    messages([](char *b, size_t n, const char *f, auto... a) { return std::snprintf(b, n, f, a...); });
}
BENCHMARK(BM_snprintf);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // The reporter gathers the run's times, so the ratios can be printed only after
  // RunSpecifiedBenchmarks returns.
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ours / C library, lower is faster):\n");
  TimeReporter::print_heading(36);
  // The last two strings must match the registered function names. As ours over the C library's,
  // 30 ns against 40 ns would be 0.75.
  reporter.print_ratio(36, 2, "mem_alloc+mem_free / malloc+free", "BM_mem_alloc_free", "BM_malloc_free");
  reporter.print_ratio(36, 2, "cvtf_vsnprintf / snprintf", "BM_cvtf_vsnprintf", "BM_snprintf");
  benchmark::Shutdown();
  return 0;
}
