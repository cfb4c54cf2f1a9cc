// The COBOL loader's data side: the layout and store of 20,000 data items in three levels
// (records REC-r, groups GRP-g repeated in every record, fields FLD-f repeated in every group),
// into a new repository, in items per second; then 100,000 qualified lookups FLD-f GRP-g REC-r
// and 100,000 lookups that skip a level (FLD-f REC-r), in lookups per second.
//   cobol_data_bench [rounds]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "coblayout.h"
#include "cobnames.h"
#include "cobolst1.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/ztr.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"

namespace {

// Drives the loader's data description functions directly with made-up tokens, with no source text
// or parser. Each round creates a repository, sets up the shared context cob, stores the items and
// then looks up names among them; the lowest time of each step is kept. The lookup texts are built
// once before the rounds, so the rounds do the same work. The context must have its database,
// source and program before the first item, and is given up before the next round replaces it.
constexpr int kRecords = 200, kGroups = 10, kFields = 10;  // 200 x 10 x 10 = 20,000 fields
constexpr int kLookups = 100000;

KP_SYMBOL *token(const std::string &text) {
  KP_SYMBOL *t = kp_newsym();
  // The text is copied because callers pass temporary strings that end with the call.
  t->text = kp_strdup(text.c_str());
  return t;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Describes and stores every record; the number of entries.
long store_items() {
  // Counts records and groups as well as fields: 200 x (1 + 10 x (1 + 10)) = 22,200, the figure
  // behind items per second.
  long n = 0;
  for (int r = 0; r < kRecords; ++r) {
    // The level numbers 01, 05 and 10 give the nesting, so items must come in source order, and
    // clauses follow the item they describe.
    cobofset_new_item(token("01"));
    cobofset_set_clause(token("REC-" + std::to_string(r)), CL_NAME);
    ++n;
    for (int g = 0; g < kGroups; ++g) {
      cobofset_new_item(token("05"));
      cobofset_set_clause(token("GRP-" + std::to_string(g)), CL_NAME);
      ++n;
      for (int f = 0; f < kFields; ++f) {
        cobofset_new_item(token("10"));
        cobofset_set_clause(token("FLD-" + std::to_string(f)), CL_NAME);
        cobofset_set_clause(token(f % 2 ? "S9(4)" : "X(8)"), CL_PICTURE);
        if (f % 2) cobofset_set_clause(token("COMP"), CL_USAGE);
        ++n;
      }
    }
  }
  // A null token in place of a level number ends the series, inside the timed part.
  cobofset_new_item(nullptr);
  return n;
}

// Lookups of the texts, each in turn; the number that resolved.
long lookups(const std::vector<std::string> &texts) {
  long found = 0;
  for (const std::string &t : texts)
    if (cobolst2_find_data_name(t.c_str(), 1)) ++found;
  return found;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  // At least one round must run, or the best times would keep their starting value of 1e30.
  if (rounds < 1) rounds = 1;
  char tmpl[] = "/tmp/cobdataXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  // The repositories have relative names, so they are created in the temporary directory.
  if (chdir(dir.c_str()) != 0) return 1;
  ztr_set_admin("admin", "secret");
  kp_msglevel = 8;
  strcpy(file_type, "COBOL");

  std::vector<std::string> full, skipping;
  // A fixed seed makes the lookups repeatable with the same C library.
  srand(7);
  for (int i = 0; i < kLookups; ++i) {
    std::string r = std::to_string(rand() % kRecords), g = std::to_string(rand() % kGroups),
                f = std::to_string(rand() % kFields);
    full.push_back("FLD-" + f + " GRP-" + g + " REC-" + r);
    // Group names repeat in the records, so FLD-3 REC-17 fits ten fields, one in each group; the
    // full form fits just one.
    skipping.push_back("FLD-" + f + " REC-" + r);
  }

  double best_store = 1e30, best_full = 1e30, best_skip = 1e30;
  long items = 0, found_full = 0, found_skip = 0;
  for (int round = 0; round < rounds; ++round) {
    // A new name each round, so that the store starts from an empty repository.
    std::string rep = "rep" + std::to_string(round);
    RepoSession *s = access_create(rep.c_str(), (rep + "DB").c_str(), 50000);
    if (!s) {
      fprintf(stderr, "cannot create a repository in %s\n", dir.c_str());
      return 1;
    }
    access_close(s);
    // Clears what the last round left; it has to precede the assignments to cob below.
    cob = CobContext();
    cob.db = commonst_open_repository(&cob.session, rep.c_str());
    int16_t reuse = 0;
    cob.main_source = cob.source = commonst_source_file(cob.db, "BENCH.CBL", 0, nullptr, &reuse);
    cobolst1_reset();
    cobolst1_program(token("BENCH"));
    // Flushes what is pending from the program's setup before the clock starts.
    cobolst1_flush_pending(&cob.pending, 0);

    auto t0 = std::chrono::steady_clock::now();
    items = store_items();
    best_store = std::min(best_store, seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    found_full = lookups(full);
    best_full = std::min(best_full, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    found_skip = lookups(skipping);
    best_skip = std::min(best_skip, seconds_since(t0));
    cobolst1_abandon();
    commonst_reset();
  }
  printf("cobol_data_bench: %d records, %d groups each, %d fields each (%ld entries), best of %d rounds\n",
         kRecords, kGroups, kFields, items, rounds);
  printf("  layout and store      %10.0f items/s   (%.3f s)\n", items / best_store, best_store);
  printf("  FLD OF GRP OF REC     %10.0f lookups/s (%.3f s, %ld of %d resolved)\n", kLookups / best_full, best_full,
         found_full, kLookups);
  printf("  FLD OF REC (skipping) %10.0f lookups/s (%.3f s, %ld of %d resolved)\n", kLookups / best_skip, best_skip,
         found_skip, kLookups);
  // Leaves the directory before deleting it, and keeps it if that fails.
  if (chdir("/") == 0) std::filesystem::remove_all(dir);
  // The texts name only stored items, so a lookup that misses in the last round makes the run
  // fail.
  return found_full == kLookups && found_skip == kLookups ? 0 : 1;
}
