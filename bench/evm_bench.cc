// Virtual file cache against plain file reads: a 4 MB file read sequentially in 512-byte pieces
// and at random offsets in 64-byte pieces, through the cache (1024-byte blocks, 5 to 90 resident,
// the swap file's geometry) and through seek and read on the file. Prints the times and the
// ratio cache / plain for each pattern.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/base/vfile.h"
#include "platform/plat_rafile.h"

namespace {

// Reads one generated file in two patterns, through the cache and through plain calls, and
// compares the times. Both sides of a pattern use the same piece size and, for random access, the
// same g_offsets, so they ask for the same bytes. Opening and closing, and v_init for the cache,
// are inside the timed loops. make_file must run before the benchmarks, since it sets the path and
// the offsets they share.
constexpr uint32_t kFileSize = 4u << 20;
constexpr uint16_t kSeqPiece = 512;
constexpr uint16_t kRandPiece = 64;
constexpr int kRandReads = 100000;

std::string g_path;
std::vector<uint32_t> g_offsets;

void make_file() {
  char tmpl[] = "/tmp/evmbenchXXXXXX";
  char *d = mkdtemp(tmpl);
  g_path = std::string(d != nullptr ? d : "/tmp") + "/data.bin";
  std::ofstream out(g_path, std::ios::binary);
  // The fixed seed gives the same contents and offsets in each run of the program.
  std::mt19937 rng(7);
  std::vector<char> buf(kFileSize);
  for (char &c : buf) c = static_cast<char>(rng());
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  g_offsets.resize(kRandReads);
  // The remainder keeps an offset at least 65 bytes before the end of the file, so a full 64-byte
  // piece fits behind it.
  for (uint32_t &o : g_offsets) o = rng() % (kFileSize - kRandPiece);
}

void BM_PlainSequential(benchmark::State &state) {
  char buf[kSeqPiece];
  for (auto _ : state) {
    int h = plat_ra_open(g_path.c_str(), PLAT_RA_READ);
    // The loop ends on 0 at the end of the file or on a negative result; a full pass takes 8,192
    // pieces of 512 bytes.
    long total = 0, r;
    while ((r = plat_ra_read(h, buf, sizeof buf)) > 0) total += r;
    plat_ra_close(h);
    benchmark::DoNotOptimize(total);
  }
}

void BM_VfileSequential(benchmark::State &state) {
  char buf[kSeqPiece];
  for (auto _ : state) {
    // The geometry is set before the file is opened. With 1024-byte blocks, two sequential pieces
    // share a block.
    v_init(1024, 5, 90);
    int16_t h = v_open(g_path.c_str(), V_RDONLY);
    long total = 0;
    int32_t r;
    while ((r = v_read(h, buf, sizeof buf)) > 0) total += r;
    v_close(h);
    benchmark::DoNotOptimize(total);
  }
}

void BM_PlainRandom(benchmark::State &state) {
  char buf[kRandPiece];
  for (auto _ : state) {
    int h = plat_ra_open(g_path.c_str(), PLAT_RA_READ);
    long total = 0;
    for (uint32_t o : g_offsets) {
      plat_ra_seek(h, static_cast<long>(o), 0);
      total += plat_ra_read(h, buf, sizeof buf);
    }
    plat_ra_close(h);
    benchmark::DoNotOptimize(total);
  }
}

void BM_VfileRandom(benchmark::State &state) {
  char buf[kRandPiece];
  for (auto _ : state) {
    // 90 blocks hold 92,160 bytes, about 2% of the file, so scattered reads seldom find their
    // block resident. A piece can also straddle two blocks: offset 1000 runs to 1063.
    v_init(1024, 5, 90);
    int16_t h = v_open(g_path.c_str(), V_RDONLY);
    long total = 0;
    for (uint32_t o : g_offsets) {
      v_seek(h, static_cast<int32_t>(o), 0);
      total += v_read(h, buf, sizeof buf);
    }
    v_close(h);
    benchmark::DoNotOptimize(total);
  }
}

BENCHMARK(BM_PlainSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VfileSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VfileRandom)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  make_file();
  benchmark::Initialize(&argc, argv);
  TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n%-12s %12s %12s %8s\n", "pattern", "plain ms", "cache ms", "ratio");
  // The strings must equal the registered function names, by which the reporter finds the times.
  struct {
    const char *name, *plain, *cache;
  } rows[] = {{"sequential", "BM_PlainSequential", "BM_VfileSequential"},
              {"random", "BM_PlainRandom", "BM_VfileRandom"}};
  for (const auto &row : rows) {
    double p = rep.time(row.plain), c = rep.time(row.cache);
    // Both times must be above zero, which also keeps the division defined. Plain 2 ms and cache 3
    // ms print 1.50, the cache being slower.
    if (p > 0 && c > 0) std::printf("%-12s %12.2f %12.2f %8.2f\n", row.name, p, c, c / p);
  }
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(std::filesystem::path(g_path).parent_path(), ec);
  benchmark::Shutdown();
  return 0;
}
