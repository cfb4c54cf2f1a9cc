// Footprint figures: 10,000 target/dependent footprint checks against cached footprints, the
// footprint scan and the member-time cache of a 2,000-module object library, and the time of the
// last member of a 10,000-entry ZIP archive (made by Python's zipfile when it is there).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/make/footprint.h"
#include "engine/make/fpcheck.h"
#include "engine/make/fprec.h"
#include "engine/make/memtime.h"
#include "engine/make/omf_fixture.h"
#include "engine/make/stampcmd.h"
#include "engine/script/symtab.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTargets = 100;
constexpr int kSourcesPerTarget = 100;
constexpr int kModules = 2000;
constexpr int kZipEntries = 10000;
// Packed as DOS keeps a date and time: years since 1980 in the top bits, then month, day, hour,
// minute and two-second units. 14, 3, 5, 7, 3 and 4 give 5 March 1994, 07:03:08, the date zip()
// gives its entries, so a change here must be made there too.
constexpr DosTime kT1 = (14u << 25) | (3u << 21) | (5u << 16) | (7u << 11) | (3u << 5) | 4u;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Returns a fresh context that is also the global one; the caller releases it with FreeSymTab.
GlobalSymTab *new_context() {
  GlobalSymTab *ctx = nullptr;
  ALLOCATESYMTAB(&ctx);
  INITSYM(ctx);
  SETGLOBALSYMTABPTR(ctx);
  return ctx;
}

void checks() {
  GlobalSymTab *ctx = new_context();
  ParseFootprintMethod(ctx, "OMF .obj");
  std::vector<std::string> deps;
  for (int s = 0; s < kSourcesPerTarget; ++s) {
    deps.push_back("src" + std::to_string(s) + ".c");
    // The source's state gets the time kT1 + s, the same value the loop below puts into the
    // footprints. Both must stay equal for the checks to match.
    SetFileState(ctx, defsym(ctx, deps.back().c_str(), 15), 0, 3, 0, kT1 + s);
  }
  for (int t = 0; t < kTargets; ++t) {
    HashTable *srcs = nullptr;
    // The table pointer starts null for each target and is passed by address, so the first entry
    // creates the table.
    for (int s = 0; s < kSourcesPerTarget; ++s) FootprintEnter(&srcs, deps[s].c_str())->time = kT1 + s;
    std::string name = "t" + std::to_string(t) + ".obj";
    StoreCachedFootprint(ctx, name.c_str(), 1, nullptr, kT1, nullptr, nullptr, nullptr, srcs);
  }
  auto t0 = std::chrono::steady_clock::now();
  long matched = 0;
  for (int t = 0; t < kTargets; ++t) {
    std::string name = "t" + std::to_string(t) + ".obj";
    // A result of 0 counts as a match. With 100 targets and 100 sources, a full run prints 10000
    // matched; a lower count shows that the timed path was not the matching one.
    for (int s = 0; s < kSourcesPerTarget; ++s) matched += FootprintCheck(ctx, nullptr, 1, deps[s].c_str(), name.c_str()) == 0;
  }
  double sec = seconds_since(t0);
  int n = kTargets * kSourcesPerTarget;
  std::printf("footprint checks (cached)   %6d checks   %8.3f ms   %10.0f checks/s   (%ld matched)\n", n,
              sec * 1e3, n / sec, matched);
  FreeSymTab(ctx);
}

// Builds the modules one at a time through the same one.obj, stamps each, and joins them into
// big.lib before any clock starts.
void library() {
  GlobalSymTab *ctx = new_context();
  std::vector<std::pair<std::string, omf_test::Bytes>> mods;
  omf_test::write_file("common.h", {'h'});
  for (int m = 0; m < kModules; ++m) {
    omf_test::write_file("src" + std::to_string(m) + ".c", {'c'});
    std::string name = "m" + std::to_string(m) + ".obj";
    omf_test::write_file("one.obj", omf_test::object(name));
    stime("one.obj", kT1);
    std::string cmd = "one.obj -s src" + std::to_string(m) + ".c common.h -def V=1 -c -O2";
    ObjStampCommand(ctx, cmd.c_str());
    // Read back only after the stamp command, so that the library gets the stamped bytes; the next
    // round overwrites one.obj.
    mods.emplace_back(name, omf_test::read_file("one.obj"));
  }
  omf_test::write_file("big.lib", omf_test::library(mods, 16, 251));
  auto t0 = std::chrono::steady_clock::now();
  HashTable *deps = nullptr, *mdefs = nullptr, *mrefs = nullptr, *msrcs = nullptr, *conflicts = nullptr;
  int add_self = 1;
  ScanLibraryFootprints(ctx, "big.lib", 1, "big.lib", &deps, &mdefs, &mrefs, &msrcs, &conflicts, &add_self);
  double scan = seconds_since(t0);
  // The table stays null when the scan enters no sources. The count must be taken here, because
  // the next line frees the tables.
  long sources = msrcs != nullptr ? msrcs->count : 0;
  for (HashTable **t : {&deps, &mdefs, &mrefs, &msrcs, &conflicts}) FreeFootprintTable(t);
  t0 = std::chrono::steady_clock::now();
  DosTime t = 0;
  // Names the last of the 2,000 modules, so it has to follow kModules. Cold refers to the
  // member-time cache only: the library has just been written and scanned.
  GetLibraryMemberTime(ctx, "big.lib", "m1999", &t);
  double cold = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  // Building the name string is part of the timed loop.
  for (int m = 0; m < kModules; ++m) GetLibraryMemberTime(ctx, "big.lib", ("m" + std::to_string(m)).c_str(), &t);
  double warm = seconds_since(t0);
  std::printf("library footprint scan      %6d modules  %8.3f ms   %10.0f modules/s  (%ld sources)\n", kModules,
              scan * 1e3, kModules / scan, sources);
  std::printf("library member time, cold   %6d modules  %8.3f ms   (cache built)\n", kModules, cold * 1e3);
  std::printf("library member time, cached %6d lookups  %8.3f ms   %10.0f lookups/s\n", kModules, warm * 1e3,
              kModules / warm);
  FreeSymTab(ctx);
}

void zip() {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    std::printf("zip last member: python3 is not installed, skipped\n");
    return;
  }
  // The entries are stored uncompressed, zipfile's default, with 100 bytes of data each.
  std::string script = "import zipfile\nz = zipfile.ZipFile('big.zip', 'w')\nfor i in range(" +
                       std::to_string(kZipEntries) +
                       "):\n    z.writestr(zipfile.ZipInfo('dir/member%05d.c' % i, (1994, 3, 5, 7, 3, 8)), 'x' * 100)\nz.close()\n";
  FILE *f = std::fopen("mkzip.py", "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  if (std::system("python3 mkzip.py") != 0) return;
  char buf[32];
  // Gives dir/member09999.c, the entry written last.
  std::snprintf(buf, sizeof buf, "dir/member%05d.c", kZipEntries - 1);
  std::string last = buf;
  constexpr int kRounds = 20;
  DosTime t = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) GetZipMemberTime("big.zip", last.c_str(), 0, &t);
  double sec = seconds_since(t0) / kRounds;
  // t starts at 0, so "yes" needs a lookup that delivered exactly kT1.
  std::printf("zip last member             %6d entries  %8.3f ms per lookup   (found: %s)\n", kZipEntries,
              sec * 1e3, t == kT1 ? "yes" : "no");
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/efootXXXXXX";
  // mkdtemp fills in tmpl and returns a pointer to it, so dir is valid only as long as tmpl.
  const char *dir = mkdtemp(tmpl);
  if (dir == nullptr) return 1;
  fs::path old = fs::current_path();
  // The benchmarks use bare file names, so the working directory must change before they run.
  fs::current_path(dir);
  setenv("TMP", dir, 1);
  checks();
  library();
  zip();
  fs::current_path(old);
  fs::remove_all(dir);
  return 0;
}
