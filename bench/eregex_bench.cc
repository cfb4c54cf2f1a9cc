// Regular-expression figures: the engine's editor-style matcher against std::regex (ECMAScript)
// finding include lines in 100,000 lines of C-like source; printed as a ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/base/eregex.h"

namespace {

const char kEditorPattern[] = "^[ \t]*#[ \t]*include[ \t]*[<\"]\\([^>\"]*\\)[>\"]";
const char kEcmaPattern[] = "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]";

const std::vector<std::string> &Lines() {
  static const std::vector<std::string> lines = [] {
    const char *shapes[] = {
        "#include <stdio.h>",
        "  # include \"engine/base/mem.h\"",
        "static int count_%d = %d;",
        "    if (x > %d && y < %d) return include_%d;",
        "/* include nothing here %d */",
        "#define LIMIT_%d %d",
        "",
        "\treturn value_%d + %d;  // #include in a comment",
    };
    std::vector<std::string> out;
    out.reserve(100000);
    char buf[128];
    for (int i = 0; i < 100000; i++) {
      std::snprintf(buf, sizeof buf, shapes[(i * 7 + i / 13) % 8], i, i * 3, i % 97);
      out.emplace_back(buf);
    }
    return out;
  }();
  return lines;
}

long CountEditor() {
  long hits = 0;
  for (const std::string &l : Lines()) hits += regex_exec_static(l.c_str()) == 1;
  return hits;
}

long CountEcma(const std::regex &re) {
  long hits = 0;
  std::smatch m;
  for (const std::string &l : Lines()) hits += std::regex_search(l, m, re);
  return hits;
}

void BM_eregex_include_lines(benchmark::State &state) {
  if (regex_comp(kEditorPattern) != nullptr) {
    state.SkipWithError("pattern did not compile");
    return;
  }
  long hits = 0;
  for (auto _ : state) benchmark::DoNotOptimize(hits = CountEditor());
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_eregex_include_lines)->Unit(benchmark::kMillisecond);

void BM_std_regex_include_lines(benchmark::State &state) {
  std::regex re(kEcmaPattern, std::regex::ECMAScript);
  long hits = 0;
  for (auto _ : state) benchmark::DoNotOptimize(hits = CountEcma(re));
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_std_regex_include_lines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio ours / std::regex, lower is faster:\n");
  TimeReporter::print_heading(44, "eregex", "std::regex");
  reporter.print_ratio(44, 3, "regex_exec_static / std::regex_search", "BM_eregex_include_lines",
                       "BM_std_regex_include_lines");
  benchmark::Shutdown();
  return 0;
}
