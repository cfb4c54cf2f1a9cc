// Script reader figures: a generated build script of 20,000 targets with 3 dependents and 2
// operation lines each, read into a fresh context, beside GNU make reading the same file (make -n
// of a target that has nothing to do) when GNU make is installed, with the ratio; the expansion
// of a 60,000-byte text holding 3,000 macro references; 100,000 macro definitions and look-ups.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/make/globsym.h"
#include "engine/make/outwin.h"
#include "engine/make/qarnapi.h"
#include "engine/script/macros.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTargets = 20000;
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

GlobalSymTab *fresh_context() {
  GlobalSymTab *ctx = nullptr;
  ALLOCATESYMTAB(&ctx);
  INITSYM(ctx);
  return ctx;
}

void write_script(const char *name) {
  std::ofstream f(name);
  f << "bench_none:\n\n";
  for (int i = 0; i < kTargets; ++i) {
    f << "t" << i << ".obj: d" << i << "_a.c d" << i << "_b.h d" << i << "_c.h\n";
    f << "\tcc -c -o $@ d" << i << "_a.c\n";
    f << "\techo built t" << i << "\n";
  }
}

double best_of(double (*fn)()) {
  double best = 1e99;
  for (int r = 0; r < kRounds; ++r) best = std::min(best, fn());
  return best;
}

double read_ours() {
  GlobalSymTab *ctx = fresh_context();
  auto t0 = std::chrono::steady_clock::now();
  READMF(ctx, "bench.mk", 1, 1, 0);
  double s = seconds_since(t0);
  if (looksym(ctx, ("t" + std::to_string(kTargets - 1) + ".obj").c_str(), 10, nullptr) == nullptr) {
    std::fprintf(stderr, "the script was not read\n");
    std::exit(1);
  }
  // The context is left to the end of the process: giving 100,000 swap-file nodes back one by
  // one costs the swap file's free-room search far more than the read itself.
  return s;
}

double read_gnu_make() {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system("make -n -f bench.mk bench_none >/dev/null 2>&1");
  double s = seconds_since(t0);
  return rc == 0 ? s : -1;
}

bool have_gnu_make() { return std::system("make --version >/dev/null 2>&1") == 0; }

}  // namespace

int main() {
  char tmpl[] = "/tmp/escriptbenchXXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::current_path(dir);
  setenv("TMP", dir.c_str(), 1);
  outwin_set_interactive(0);
  QARNSAVEWINMAINPARAMS(1, 0, "escript_bench", 1);
  write_script("bench.mk");

  std::printf("%-44s %10s %10s %8s\n", "workload (best of 3)", "tev s", "make s", "ratio");
  std::fflush(stdout);
  double ours = best_of(read_ours);
  if (have_gnu_make()) {
    double theirs = best_of(read_gnu_make);
    if (theirs > 0)
      std::printf("%-44s %10.3f %10.3f %8.2f\n", "read 20,000 targets x 3 deps x 2 op lines", ours,
                  theirs, ours / theirs);
    else
      std::printf("%-44s %10.3f %10s %8s\n", "read 20,000 targets x 3 deps x 2 op lines", ours,
                  "failed", "-");
  } else {
    std::printf("%-44s %10.3f %10s %8s\n", "read 20,000 targets x 3 deps x 2 op lines", ours, "-",
                "-");
  }

  // Expansion: 3,000 references in 60,000 bytes.
  GlobalSymTab *ctx = fresh_context();
  // Each value is as long as its reference, so the text keeps its length.
  for (int i = 0; i < 1000; ++i) {
    std::string ref = "$(M" + std::to_string(i) + ")";
    std::string value = "v" + std::to_string(i);
    value.resize(ref.size(), '_');
    PUTMACRO(ctx, ("M" + std::to_string(i)).c_str(), mem_strdup(value.c_str()), 5);
  }
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    std::string ref = "$(M" + std::to_string(i % 1000) + ")";
    text += ref + std::string(20 - ref.size(), 'x');
  }
  int refs = 0;
  for (size_t p = text.find("$(M"); p != std::string::npos; p = text.find("$(M", p + 1)) ++refs;
  constexpr int kExpansions = 50;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kExpansions; ++i) mem_free(ExpandMacros(ctx, text.c_str(), 1));
  double s = seconds_since(t0) / kExpansions;
  std::printf("%-44s %10.6f s per text %10.1f MB/s  (%d references)\n",
              "expand 60,000 bytes with 3,000 references", s, 60000 / s / 1e6, refs);

  // 100,000 definitions and look-ups.
  std::vector<std::string> names;
  for (int i = 0; i < 100000; ++i) names.push_back("NAME_" + std::to_string(i * 7919 % 100003));
  t0 = std::chrono::steady_clock::now();
  for (const std::string &n : names) PUTMACRO(ctx, n.c_str(), mem_strdup("v"), 5);
  double def = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  int found = 0;
  for (const std::string &n : names) found += looksym(ctx, n.c_str(), 1, nullptr) != nullptr;
  double look = seconds_since(t0);
  std::printf("%-44s %10.3f s %12.0f per second\n", "100,000 macro definitions", def, 100000 / def);
  std::printf("%-44s %10.3f s %12.0f per second  (%d found)\n", "100,000 macro look-ups", look,
              100000 / look, found);
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
