// The record database's B-tree index against SQLite's index on the same data: 50,000 stores
// under an indexed type with ascending keys and with random keys, the list of all records in
// key order, a walk by next key, and prefix matches. SQLite gets a table with an index on the
// key, prepared statements, one transaction and synchronous off. The two take turns for a
// number of rounds (the argument, 3 by default), each round on new files; prints each engine's
// best rate of the rounds and the ratio (record database / SQLite).
//
//   recidx_bench [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "recdb/dbbtree.h"
#include "recdb/dbdict.h"
#include "recdb/dbrecord.h"
#include "recdb/dbrel.h"
#include "recdb/dbio.h"
#include "recdb/recdb.h"
#ifdef TEV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Two sets of keys, one ascending and one random, are stored under separate indexed types or
// tables, so that each insertion order is timed on an index of its own. The list, the walk and the
// prefix matches then read the random set, which makes them depend on the second store phase.
// run_recdb and run_sqlite mirror each other phase by phase, and main gives them the same random
// keys, alternates them in a new directory per round, and keeps the best rate of each phase.
constexpr int kKeys = 50000;
// Must stay below kKeys: the walk treats a key without a successor as a failure, and the largest
// key has none.
constexpr int kWalk = 20000;    // next-key steps
constexpr int kMatches = 2000;  // prefix matches

using Clock = std::chrono::steady_clock;

// Fields of phases that a failed run did not reach stay 0 and so cannot displace a better rate in
// keep_best.
struct Rates {
  double store_asc = 0, store_rand = 0, list = 0, walk = 0, match = 0;
  long listed = 0, matched = 0;
};

// The padding makes text order agree with number order, A0000009 before A0000010, so each new key
// sorts after those already stored.
std::string asc_key(int i) {
  char b[16];
  snprintf(b, sizeof b, "A%07d", i);
  return b;
}

std::vector<std::string> random_keys() {
  // The fixed seed gives the same keys in each run of the program, so results can be compared
  // between runs.
  std::mt19937 rng(99);
  std::vector<std::string> v;
  for (int i = 0; i < kKeys; ++i) {
    char b[24];
    // Eight random digits decide the order, and the five-digit i keeps the keys distinct when the
    // random part repeats. A key is 14 characters long.
    snprintf(b, sizeof b, "R%08u%05d", static_cast<unsigned>(rng() % 100000000u), i);
    v.push_back(b);
  }
  return v;
}

// Prefixes of the random keys: "R" and three digits match about 50 keys each.
std::string prefix_of(int i) {
  char b[8];
  // 7919 shares no factor with 1000, so the first 1000 values of i go through all the prefixes in
  // scattered order: R000, R919, R838. With 2000 matches each prefix comes up twice, and each key
  // is therefore matched twice, 100,000 in all.
  snprintf(b, sizeof b, "R%03d", (i * 7919) % 1000);
  return b;
}

bool run_recdb(const std::string &dir, const std::vector<std::string> &rnd, Rates *r) {
  // Twice kKeys, since both types receive kKeys records.
  DB_HANDLE *h = db_create((dir + "/recdb").c_str(), 2 * kKeys);
  if (!h) return false;
  DB_TYPE *asc = db_defentity(h, "Asc", 0, 1);
  DB_TYPE *ran = db_defentity(h, "Rand", 0, 1);
  if (!asc || !ran) return false;
  const char data[16] = "0123456789abcde";
  auto t0 = Clock::now();
  for (int i = 0; i < kKeys; ++i)
    if (!db_store(h, asc, asc_key(i).c_str(), data, sizeof data)) return false;
  r->store_asc = ops_per_second(t0, kKeys);
  // By now the database already holds the 50,000 ascending records; the SQLite run stores in the
  // same order.
  t0 = Clock::now();
  for (int i = 0; i < kKeys; ++i)
    if (!db_store(h, ran, rnd[i].c_str(), data, sizeof data)) return false;
  r->store_rand = ops_per_second(t0, kKeys);
  t0 = Clock::now();
  // The whole list comes from one call and ends with a 0 entry. The rate is per key and takes in
  // the counting and the release.
  uint32_t *all = db_findidx(h, "Rand");
  if (!all) return false;
  for (size_t n = 0; all[n]; ++n) ++r->listed;
  db_freeresult(all);
  r->list = ops_per_second(t0, kKeys);
  // The sorted copy is made between two timings. It supplies the starting keys in index order
  // without using the index itself.
  std::vector<std::string> sorted = rnd;
  std::sort(sorted.begin(), sorted.end());
  t0 = Clock::now();
  // Each step is a separate lookup from a key that exists, not a cursor moving on; the SQLite
  // query works the same way.
  for (int i = 0; i < kWalk; ++i)
    if (!db_idxnext(h, ran, sorted[i].c_str())) return false;
  r->walk = ops_per_second(t0, kWalk);
  t0 = Clock::now();
  for (int i = 0; i < kMatches; ++i) {
    // The star makes the prefix a pattern, written the same way for SQLite's GLOB.
    std::string p = prefix_of(i) + "*";
    uint32_t *m = db_findmatch(h, "Rand", p.c_str(), 1);
    if (!m) return false;
    for (size_t n = 0; m[n]; ++n) ++r->matched;
    db_freeresult(m);
  }
  r->match = ops_per_second(t0, kMatches);
  return db_close(h) == 1;
}

#ifdef TEV_HAVE_SQLITE
bool run_sqlite(const std::string &dir, const std::vector<std::string> &rnd, Rates *r) {
  sqlite3 *db = nullptr;
  if (sqlite3_open((dir + "/bench.sqlite").c_str(), &db) != SQLITE_OK) return false;
  const char *schema =
      "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;"
      "CREATE TABLE asc(key TEXT, data BLOB); CREATE INDEX asc_key ON asc(key);"
      "CREATE TABLE rnd(key TEXT, data BLOB); CREATE INDEX rnd_key ON rnd(key);"
      "BEGIN;";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt *ins_a, *ins_r, *list, *next, *match;
  sqlite3_prepare_v2(db, "INSERT INTO asc(key, data) VALUES(?, ?)", -1, &ins_a, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO rnd(key, data) VALUES(?, ?)", -1, &ins_r, nullptr);
  sqlite3_prepare_v2(db, "SELECT rowid FROM rnd ORDER BY key", -1, &list, nullptr);
  // The smallest key above the given one: the index gives the position, and LIMIT 1 stops after
  // one row.
  sqlite3_prepare_v2(db, "SELECT rowid FROM rnd WHERE key > ? ORDER BY key LIMIT 1", -1, &next,
                     nullptr);
  // GLOB is case-sensitive, as is the default collation of the index, so R919* can be answered
  // from a range of the index; LIKE ignores case by default and could not use it that way.
  sqlite3_prepare_v2(db, "SELECT rowid FROM rnd WHERE key GLOB ? ORDER BY key", -1, &match,
                     nullptr);
  const char data[16] = "0123456789abcde";
  // Shared by both insert statements. The outcome is noted before the reset, which runs on success
  // and failure alike, so the statement is ready for the next key. SQLITE_TRANSIENT has the key
  // copied, as the binding outlasts the temporary string that asc_key returns.
  auto insert = [&](sqlite3_stmt *s, const std::string &k) {
    sqlite3_bind_text(s, 1, k.c_str(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, data, sizeof data, SQLITE_STATIC);
    bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok;
  };
  auto t0 = Clock::now();
  for (int i = 0; i < kKeys; ++i)
    if (!insert(ins_a, asc_key(i))) return false;
  r->store_asc = ops_per_second(t0, kKeys);
  t0 = Clock::now();
  for (int i = 0; i < kKeys; ++i)
    if (!insert(ins_r, rnd[i])) return false;
  r->store_rand = ops_per_second(t0, kKeys);
  t0 = Clock::now();
  while (sqlite3_step(list) == SQLITE_ROW) ++r->listed;
  sqlite3_reset(list);
  r->list = ops_per_second(t0, kKeys);
  std::vector<std::string> sorted = rnd;
  std::sort(sorted.begin(), sorted.end());
  t0 = Clock::now();
  for (int i = 0; i < kWalk; ++i) {
    sqlite3_bind_text(next, 1, sorted[i].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(next) != SQLITE_ROW) return false;
    // The statement has delivered its row but has not run to its end; the reset abandons it so
    // that the next key can be bound.
    sqlite3_reset(next);
  }
  r->walk = ops_per_second(t0, kWalk);
  t0 = Clock::now();
  for (int i = 0; i < kMatches; ++i) {
    std::string p = prefix_of(i) + "*";
    sqlite3_bind_text(match, 1, p.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(match) == SQLITE_ROW) ++r->matched;
    sqlite3_reset(match);
  }
  r->match = ops_per_second(t0, kMatches);
  // Finalizing comes first because sqlite3_close fails while statements are open. Commit and close
  // are not part of any rate.
  for (sqlite3_stmt *s : {ins_a, ins_r, list, next, match}) sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  return sqlite3_close(db) == SQLITE_OK;
}
#endif

// Keeps the best of each rate; the counts are those of one round.
void keep_best(Rates *best, const Rates &r) {
  // The maximum is taken per phase, so one row of the table may come from another round than the
  // next.
  best->store_asc = std::max(best->store_asc, r.store_asc);
  best->store_rand = std::max(best->store_rand, r.store_rand);
  best->list = std::max(best->list, r.list);
  best->walk = std::max(best->walk, r.walk);
  best->match = std::max(best->match, r.match);
  best->listed = r.listed;
  best->matched = r.matched;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  // Made once, before the rounds, so both engines and all rounds work on identical keys.
  const std::vector<std::string> rnd = random_keys();
  Rates a, b;
  bool ok = true, have = false;
  // The loop stops after a round in which the record database failed; SQLite still gets its turn
  // in that round, and its own failure affects only have.
  for (int round = 0; round < rounds && ok; ++round) {
    char tmpl[] = "/tmp/recidxbenchXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    Rates ra;
    // A global counter that run_recdb adds to; clearing it here leaves the last round's writes for
    // the final printf.
    db_ioways = DbIoWays{};  // the writes of one round are printed
    ok = run_recdb(dir, rnd, &ra);
    if (!ok) fprintf(stderr, "record database run failed (db_state %u)\n", db_state);
    keep_best(&a, ra);
#ifdef TEV_HAVE_SQLITE
    Rates rb;
    have = run_sqlite(dir, rnd, &rb);
    if (!have) fprintf(stderr, "SQLite run failed\n");
    keep_best(&b, rb);
#endif
    std::filesystem::remove_all(dir);
  }
  printf("%d keys, operations per second (list: keys per second), best of %d rounds\n", kKeys, rounds);
  print_rate_table(28, "recdb", "sqlite",
                   {{"indexed stores, ascending", a.store_asc, b.store_asc},
                    {"indexed stores, random", a.store_rand, b.store_rand},
                    {"key-order list", a.list, b.list},
                    {"next-key walk", a.walk, b.walk},
                    {"prefix matches", a.match, b.match}},
                   have);
  // The counts show whether the engines did equal work: a complete SQLite round lists 50,000 keys
  // and matches 100,000.
  printf("keys listed: recdb %ld, sqlite %ld; keys matched: recdb %ld, sqlite %ld\n", a.listed,
         b.listed, a.matched, b.matched);
  printf("record database writes (one round): %llu into the mapping, %llu write calls, %llu through the journal\n",
         static_cast<unsigned long long>(db_ioways.mapped), static_cast<unsigned long long>(db_ioways.syscalls),
         static_cast<unsigned long long>(db_ioways.journaled));
  // The exit code reflects the record database alone.
  return ok ? 0 : 1;
}
