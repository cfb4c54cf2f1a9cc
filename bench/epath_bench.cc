// Path canonicalisation and wildcard expansion over a directory of 10,000 files: the engine's
// full_path and can_path against the C library's realpath, and a name list built from a wildcard
// word (add_words_namelist, which searches the directory) against glob. Prints the times and, at
// the end, the ratios (engine time / C library time).
#include <benchmark/benchmark.h>
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/base/mem.h"
#include "engine/base/namelist.h"
#include "engine/base/paths.h"

namespace {

constexpr int kFiles = 10000;

// The test directory: root/files holds f00000.c ... f09999.c and as many .h files, and root/sub
// is an empty directory that the paths walk through.
struct Tree {
  std::string root;
  std::vector<std::string> paths;  // one per .c file, with "." and ".." to resolve
  Tree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "epath_bench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      perror("mkdtemp");
      exit(1);
    }
    root = std::filesystem::canonical(tmpl).string();
    std::filesystem::create_directories(root + "/files");
    std::filesystem::create_directories(root + "/sub");
    char name[32];
    for (int i = 0; i < kFiles; i++) {
      snprintf(name, sizeof name, "f%05d", i);
      std::ofstream(root + "/files/" + name + ".c");
      std::ofstream(root + "/files/" + name + ".h");
      paths.push_back(root + "/sub/./../files/" + name + ".c");
    }
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Tree &tree() {
  static Tree t;
  return t;
}

void BM_full_path(benchmark::State &state) {
  const Tree &t = tree();
  for (auto _ : state)
    for (const std::string &p : t.paths) {
      char *r = full_path(p.c_str());
      benchmark::DoNotOptimize(r);
      mem_free(r);
    }
}

void BM_can_path(benchmark::State &state) {
  const Tree &t = tree();
  std::vector<char> buf(PATH_MAX);
  for (auto _ : state)
    for (const std::string &p : t.paths) {
      memcpy(buf.data(), p.c_str(), p.size() + 1);
      benchmark::DoNotOptimize(can_path(buf.data()));
    }
}

void BM_realpath(benchmark::State &state) {
  const Tree &t = tree();
  char out[PATH_MAX];
  for (auto _ : state)
    for (const std::string &p : t.paths) benchmark::DoNotOptimize(realpath(p.c_str(), out));
}

void BM_namelist_wild(benchmark::State &state) {
  const Tree &t = tree();
  std::string word = t.root + "/files/*.c";
  size_t n = 0;
  for (auto _ : state) {
    NameList list = add_words_namelist(nullptr, word.c_str(), 0);
    n = namelist_count(list);
    FREE_NAMELIST(&list);
  }
  if (n != kFiles) state.SkipWithError("wrong number of names");
}

void BM_glob(benchmark::State &state) {
  const Tree &t = tree();
  std::string word = t.root + "/files/*.c";
  size_t n = 0;
  for (auto _ : state) {
    glob_t g;
    glob(word.c_str(), 0, nullptr, &g);
    n = g.gl_pathc;
    globfree(&g);
  }
  if (n != kFiles) state.SkipWithError("wrong number of names");
}

}  // namespace

int main(int argc, char **argv) {
  tree();
  benchmark::RegisterBenchmark("full_path", BM_full_path)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("can_path", BM_can_path)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("realpath", BM_realpath)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("namelist_wild", BM_namelist_wild)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("glob", BM_glob)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\n");
  TimeReporter::print_heading(48);
  rep.print_ratio(48, 2, "full_path vs realpath, 10000 paths", "full_path", "realpath");
  rep.print_ratio(48, 2, "can_path vs realpath, 10000 paths", "can_path", "realpath");
  rep.print_ratio(48, 2, "namelist_wild vs glob, \"*.c\" over 20000 files", "namelist_wild", "glob");
  benchmark::Shutdown();
  return 0;
}
