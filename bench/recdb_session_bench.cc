// Record database: the cost of one loading session (open, in-use marker set, a program's worth
// of new keyed records stored, marker cleared, close) in a fresh database and in one that already
// holds many records on the same bucket directory, whose chains are long. Each session starts
// with nothing remembered, as each loading process does. The figure to watch is the ratio of the
// big database's session to the fresh one's: the extra is the pages the session's walks visit.
//   recdb_session_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "recdb/recdb.h"

namespace {

constexpr uint32_t kBuckets = 2000;   // expected records at creation: the bucket directory
constexpr int kSessionStores = 2000;  // new records per session

std::string fresh_dir() {
  char tmpl[] = "/tmp/recdbsessionXXXXXX";
  char *d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string("/tmp");
}

// A database of `records` keyed records of two types (names and data sizes of a repository's).
std::string make_database(long records) {
  std::string base = fresh_dir() + "/db";
  db_settings = DbSettings{};
  DB_HANDLE *h = db_create(base.c_str(), kBuckets);
  if (!h) return "";
  DB_TYPE *a = db_defentity(h, "Construct", 0, 0), *b = db_defentity(h, "Line", 0, 0);
  db_inuse(h, 1);
  for (long i = 0; i < records; ++i) {
    std::string key = "PROG" + std::to_string(i % 400) + ".NAME-" + std::to_string(i);
    std::string data(static_cast<size_t>(8 + i % 60), 'd');
    db_store(h, i % 3 ? a : b, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
  }
  db_inuse(h, 0);
  db_close(h);
  return base;
}

// One session per iteration, each on a copy of the database as it was made; arg: records in
// the database.
void BM_LoadSession(benchmark::State &state) {
  std::string made = make_database(state.range(0));
  if (made.empty()) {
    state.SkipWithError("cannot create the database");
    return;
  }
  const std::string base = made + "-copy";
  long session = 0;
  uint64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(made + ".mdb", base + ".mdb", std::filesystem::copy_options::overwrite_existing);
    DbIoCounts before = db_iocounts;
    state.ResumeTiming();
    DB_HANDLE *h = db_open(base.c_str());
    DB_TYPE *a = db_gettype(h, "Construct");
    db_inuse(h, 1);
    for (int i = 0; i < kSessionStores; ++i) {
      std::string key = "NEW.STMT-" + std::to_string(i);
      if (i % 4 == 0) benchmark::DoNotOptimize(db_find(h, a, key.c_str(), nullptr, 0));
      benchmark::DoNotOptimize(db_store(h, a, key.c_str(), "statement data", 14));
    }
    db_inuse(h, 0);
    db_close(h);
    reads += db_iocounts.read - before.read;
    ++session;
  }
  state.counters["pages_read"] = benchmark::Counter(static_cast<double>(reads) / static_cast<double>(session));
  std::filesystem::remove_all(std::filesystem::path(made).parent_path());
}
BENCHMARK(BM_LoadSession)->Arg(0)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
