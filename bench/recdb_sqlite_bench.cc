// The record database against SQLite on one workload: 100,000 keyed stores, 100,000 finds by
// key, 100,000 relates, and the listing of every record's relationships. SQLite gets a table
// with a primary key and a relationship table indexed both ways, prepared statements, one
// transaction and synchronous off. The two take turns for a number of rounds (the argument,
// 3 by default), each round on new files; prints each engine's best rate of the rounds per
// workload and the ratio (record database / SQLite).
//
//   recdb_sqlite_bench [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "recdb/dbio.h"
#include "recdb/recdb.h"
#ifdef TEV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Both engines go through the same four timed phases: store, find, relate and list. The stores
// fill an array of record numbers (rowids in SQLite) which the later phases use as expected
// answers and as relationship ends, so the phases cannot be reordered. Two arithmetic functions
// pick the records to find and to relate, which gives both engines the same sequence without a
// random generator. main runs the engines one after the other in a fresh directory per round and
// merges the rates field by field.
constexpr int kRecords = 100000;

using Clock = std::chrono::steady_clock;

// Rates are operations per second. The zero defaults matter: a run that fails midway leaves its
// later rates at 0, which keep_best then passes over.
struct Rates {
  double store = 0, find = 0, relate = 0, list = 0;
  long listed = 0;
};

std::string key_of(int i) { return "node" + std::to_string(i); }
// 7919 shares no factor with 100,000, so this is a permutation: each record is the first end of
// one relationship and the second end of another, and none is related to itself. For example
// partner(1) is 7920 and partner(13) is 102948 % 100000 = 2948.
int partner(int i) { return static_cast<int>((static_cast<long>(i) * 7919 + 1) % kRecords); }
// Also a permutation, so each record is looked up once, in scattered order: probe(3) is 144813 %
// 100000 = 44813. The product passes the range of a 32-bit int from i = 44489 on, hence the cast
// to long.
int probe(int i) { return static_cast<int>((static_cast<long>(i) * 48271) % kRecords); }

bool run_recdb(const std::string &dir, Rates *r) {
  const std::string base = dir + "/recdb";
  DB_HANDLE *h = db_create(base.c_str(), kRecords);
  if (!h) return false;
  DB_TYPE *t = db_defentity(h, "Node", 2, 0);
  DB_TYPE *rel = db_defrel(h, "links", "linked by");
  if (!t || !rel) return false;
  // 15 characters and the terminating NUL, 16 bytes in all; run_sqlite stores the same bytes.
  const char data[16] = "0123456789abcde";
  std::vector<uint32_t> keys(kRecords);
  auto t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    // A result of 0 counts as failure. Building the key text is part of the measured time, here as
    // in run_sqlite.
    keys[i] = db_store(h, t, key_of(i).c_str(), data, sizeof data);
    if (!keys[i]) return false;
  }
  r->store = ops_per_second(t0, kRecords);
  t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    int j = probe(i);
    // No data is asked for; the number returned is compared with the one the store gave, so a
    // wrong hit ends the run as a miss does.
    if (db_find(h, t, key_of(j).c_str(), nullptr, 0) != keys[j]) return false;
  }
  r->find = ops_per_second(t0, kRecords);
  t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i)
    if (!db_relate(h, rel, keys[i], keys[partner(i)])) return false;
  r->relate = ops_per_second(t0, kRecords);
  t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    // The list ends with a 0 entry and is handed back through db_freeresult; both the count and
    // the release are inside the timing.
    uint32_t *all = db_findall(h, keys[i], nullptr);
    if (!all) return false;
    for (size_t n = 0; all[n]; ++n) ++r->listed;
    db_freeresult(all);
  }
  r->list = ops_per_second(t0, kRecords);
  return db_close(h) == 1;
}

#ifdef TEV_HAVE_SQLITE
bool run_sqlite(const std::string &dir, Rates *r) {
  sqlite3 *db = nullptr;
  if (sqlite3_open((dir + "/bench.sqlite").c_str(), &db) != SQLITE_OK) return false;
  const char *schema =
      "PRAGMA synchronous=OFF;"
      "CREATE TABLE node(key TEXT PRIMARY KEY, data BLOB);"
      "CREATE TABLE rel(a INTEGER, r INTEGER, b INTEGER);"
      "CREATE INDEX rel_a ON rel(a);"
      "CREATE INDEX rel_b ON rel(b);"
      "BEGIN;";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt *ins, *find, *relate, *list;
  sqlite3_prepare_v2(db, "INSERT INTO node(key, data) VALUES(?, ?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT rowid FROM node WHERE key = ?", -1, &find, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO rel(a, r, b) VALUES(?, 1, ?)", -1, &relate, nullptr);
  // ?1 stands in both halves, so one bind covers both directions, and each half can use its own
  // index. With one outgoing and one incoming relationship per record, the full listing comes to
  // 200,000 rows.
  sqlite3_prepare_v2(db, "SELECT b FROM rel WHERE a = ?1 UNION ALL SELECT a FROM rel WHERE b = ?1",
                     -1, &list, nullptr);
  // A failed prepare sets its statement to null, so this one test covers all four calls.
  if (!ins || !find || !relate || !list) return false;
  const char data[16] = "0123456789abcde";
  std::vector<sqlite3_int64> keys(kRecords);
  auto t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    std::string k = key_of(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, because k is gone after this turn while the
    // binding remains. The data array outlives the statement and can be bound as SQLITE_STATIC.
    sqlite3_bind_text(ins, 1, k.c_str(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 2, data, sizeof data, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) return false;
    // A statement must be reset before new values can be bound to it.
    sqlite3_reset(ins);
    keys[i] = sqlite3_last_insert_rowid(db);
  }
  r->store = ops_per_second(t0, kRecords);
  t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    int j = probe(i);
    std::string k = key_of(j);
    sqlite3_bind_text(find, 1, k.c_str(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    // The rowid is read before the reset, which gives up the current row.
    if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int64(find, 0) != keys[j]) return false;
    sqlite3_reset(find);
  }
  r->find = ops_per_second(t0, kRecords);
  t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_int64(relate, 1, keys[i]);
    sqlite3_bind_int64(relate, 2, keys[partner(i)]);
    if (sqlite3_step(relate) != SQLITE_DONE) return false;
    sqlite3_reset(relate);
  }
  r->relate = ops_per_second(t0, kRecords);
  t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_int64(list, 1, keys[i]);
    while (sqlite3_step(list) == SQLITE_ROW) ++r->listed;
    sqlite3_reset(list);
  }
  r->list = ops_per_second(t0, kRecords);
  // sqlite3_close refuses to close a connection that still has unfinalized statements. The commit
  // and the close lie outside the measured rates.
  for (sqlite3_stmt *s : {ins, find, relate, list}) sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  return sqlite3_close(db) == SQLITE_OK;
}
#endif

// Keeps the better of each rate.
void keep_best(Rates *best, const Rates &r) {
  // Each rate is taken by itself, so the best figures may stem from different rounds: stores at
  // 900 and 800 with finds at 500 and 600 give 900 and 600.
  best->store = std::max(best->store, r.store);
  best->find = std::max(best->find, r.find);
  best->relate = std::max(best->relate, r.relate);
  best->list = std::max(best->list, r.list);
  best->listed = r.listed;
}

}  // namespace

int main(int argc, char **argv) {
  // An argument that is not a number reads as 0 and is raised to one round.
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  Rates a, b;
  // A failed record database run ends the loop and sets the exit code; a failed SQLite run does
  // neither. have holds the outcome of the last SQLite run, stays false in a build without SQLite,
  // and is passed to the table.
  bool ok = true, have = false;
  for (int round = 0; round < rounds && ok; ++round) {
    char tmpl[] = "/tmp/recdbsqliteXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    Rates ra;
    // Cleared at the start of each round, so the totals printed at the end belong to the last one.
    db_ioways = DbIoWays{};  // the writes of one round are printed
    ok = run_recdb(dir, &ra);
    if (!ok) fprintf(stderr, "record database run failed (db_state %u)\n", db_state);
    keep_best(&a, ra);
#ifdef TEV_HAVE_SQLITE
    Rates rb;
    have = run_sqlite(dir, &rb);
    if (!have) fprintf(stderr, "SQLite run failed\n");
    keep_best(&b, rb);
#endif
    // Both engines keep their files in this directory, so removing it gives the next round an
    // empty start.
    std::filesystem::remove_all(dir);
  }
  printf("%d records, operations per second, best of %d rounds\n", kRecords, rounds);
  print_rate_table(24, "recdb", "sqlite",
                   {{"keyed stores", a.store, b.store},
                    {"finds by key", a.find, b.find},
                    {"relates", a.relate, b.relate},
                    {"relationship listings", a.list, b.list}},
                   have);
  printf("relationships listed: recdb %ld, sqlite %ld\n", a.listed, b.listed);
  printf("record database writes (one round): %llu into the mapping, %llu write calls, %llu through the journal\n",
         static_cast<unsigned long long>(db_ioways.mapped), static_cast<unsigned long long>(db_ioways.syscalls),
         static_cast<unsigned long long>(db_ioways.journaled));
  return ok ? 0 : 1;
}
