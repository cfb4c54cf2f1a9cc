// Record database storage layer: placing and finding keyed records along bucket chains, with
// and without a page cache, and the page reads and writes each costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "recdb/recdb.h"

namespace {

std::string temp_base() {
  char tmpl[] = "/tmp/recdbbenchXXXXXX";
  char *d = mkdtemp(tmpl);
  return d ? std::string(d) + "/bench" : std::string("bench");
}

std::vector<uint8_t> record(const std::string &key, size_t data) {
  std::vector<uint8_t> r(12 + key.size() + 1 + data, 'd');
  rec_header(r.data(), static_cast<int>(r.size()), 5, static_cast<int>(data), 0);
  memcpy(r.data() + 12, key.c_str(), key.size() + 1);
  return r;
}

// Stores n records, then finds each once; args: record count, page size, buffer count.
void BM_StoreAndFind(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::string base = temp_base();
  DB_TYPE t = {};
  t.magic = DB_MAGIC;
  uint32_t reads = 0, writes = 0;
  for (auto _ : state) {
    db_settings = DbSettings{};
    db_setparam(2, static_cast<int16_t>(state.range(1)));
    DB_HANDLE *h = db_create(base.c_str(), static_cast<uint32_t>(n / 5));
    db_close(h);
    if (state.range(2)) db_setparam(7, static_cast<int16_t>(state.range(2)));
    h = db_open(base.c_str());
    DbIoCounts before = db_iocounts;
    for (int i = 0; i < n; ++i) {
      std::string key = "KEY" + std::to_string(i);
      std::vector<uint8_t> r = record(key, 20 + i % 40);
      db_state = 0;
      db_putrec(h, db_hash(h, &t, key.c_str()), r.data(), static_cast<uint16_t>(r.size()), 0, 5, 0, 1);
    }
    uint8_t buf[128];
    for (int i = 0; i < n; ++i) {
      std::string key = "KEY" + std::to_string(i);
      db_state = 0;
      benchmark::DoNotOptimize(db_getrec(h, db_hash(h, &t, key.c_str()), key.c_str(), buf, sizeof buf, 5));
    }
    db_close(h);
    reads = db_iocounts.read - before.read;
    writes = db_iocounts.written - before.written;
  }
  state.counters["file_reads"] = reads;
  state.counters["file_writes"] = writes;
  state.SetItemsProcessed(state.iterations() * n * 2);
  std::filesystem::remove_all(std::filesystem::path(base).parent_path());
}
BENCHMARK(BM_StoreAndFind)
    ->Args({10000, 4096, 0})
    ->Args({10000, 4096, 50})
    ->Args({10000, 400, 0})
    ->Args({10000, 400, 50})
    ->Args({10000, 400, 2000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter rep;  // no peer here: the plain table, without the library's DEBUG note
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}
