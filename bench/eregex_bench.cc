// Regular-expression figures: the engine's editor-style matcher against std::regex (ECMAScript)
// finding include lines in 100,000 lines of C-like source, and the wildcard "*a*a*a*b" (compiled
// with regex_comp_wild, anchored) against texts of 100 and 10,000 "a" beside fnmatch(3); printed
// as ratios at the end.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/base/eregex.h"

namespace {

// Times the engine's matcher against std::regex and fnmatch on text built in memory, then prints
// the ratios. regex_exec_static takes no pattern: it works on what regex_comp or regex_comp_wild
// compiled before it, so an engine benchmark compiles first, and no other compile may come between
// that and its loop. Compiling stays outside the timed loops, and main can print ratios only after
// the runs have filled the reporter.
const char kEditorPattern[] = "^[ \t]*#[ \t]*include[ \t]*[<\"]\\([^>\"]*\\)[>\"]";
// The same expression in the other syntax: bare parentheses group here, where the editor style
// needs a backslash before them.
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
      // Shapes with fewer conversions ignore the spare arguments. The term i / 13 shifts the cycle
      // of eight: i = 5 gives 35 % 8 = 3, the line "if (x > 5 && y < 15) return include_5;", while
      // i = 13 gives 92 % 8 = 4.
      std::snprintf(buf, sizeof buf, shapes[(i * 7 + i / 13) % 8], i, i * 3, i % 97);
      out.emplace_back(buf);
    }
    return out;
  }();
  return lines;
}

long CountEditor() {
  long hits = 0;
  // Only a result of 1 counts. The two include directives among the shapes can match; the anchor
  // rejects the #include in the trailing comment.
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
  // Null means success; returning on failure keeps the loop from timing a pattern that was not
  // compiled.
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

// The texts hold no b, so nothing matches; trying all placements of the three a's in 100
// characters would mean 161,700 attempts.
const char kWildPattern[] = "*a*a*a*b";

void BM_wild_pathological_eregex(benchmark::State &state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  // Success is -1 here, not the null of regex_comp.
  if (regex_comp_wild(kWildPattern, 1, 0) != -1) {
    state.SkipWithError("pattern did not compile");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(regex_exec_static(text.c_str()));
}
BENCHMARK(BM_wild_pathological_eregex)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_wild_pathological_fnmatch(benchmark::State &state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  // fnmatch gets the raw pattern in each call, so its time includes interpreting it.
  for (auto _ : state) benchmark::DoNotOptimize(fnmatch(kWildPattern, text.c_str(), 0));
}
BENCHMARK(BM_wild_pathological_fnmatch)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio ours / std::regex, lower is faster:\n");
  TimeReporter::print_heading(44, "eregex", "std::regex");
  reporter.print_ratio(44, 3, "regex_exec_static / std::regex_search", "BM_eregex_include_lines",
                       "BM_std_regex_include_lines");
  std::printf("\nratio ours / fnmatch(3), lower is faster:\n");
  TimeReporter::print_heading(44, "wildcard", "fnmatch");
  reporter.print_ratio(44, 1, "\"*a*a*a*b\" over 100 characters", "BM_wild_pathological_eregex/100",
                       "BM_wild_pathological_fnmatch/100");
  reporter.print_ratio(44, 1, "\"*a*a*a*b\" over 10,000 characters", "BM_wild_pathological_eregex/10000",
                       "BM_wild_pathological_fnmatch/10000");
  benchmark::Shutdown();
  return 0;
}
