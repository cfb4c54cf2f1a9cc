// What the benchmark programs share: a console reporter that prints the usual table (in colour
// only on a terminal) and keeps each benchmark's time per iteration, so that main can print each
// figure beside its peer's with the ratio; numbered keys in an order that is shuffled the same way
// on every run; rates of timed loops and the table that sets our rates beside another engine's.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Console output options: colour only when standard output is a terminal.
inline benchmark::ConsoleReporter::OutputOptions bench_output_options() {
  return isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular;
}

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  explicit TimeReporter(OutputOptions opts = bench_output_options()) : ConsoleReporter(opts) {}

  // The context block without the library's "built as DEBUG" warning, which is about the benchmark
  // library's own build (Debian's package is compiled without NDEBUG); the code measured is built
  // with the project's optimisation, and the timing loop's overhead is the same for both sides of
  // every comparison.
  bool ReportContext(const Context &context) override {
    std::ostream &err = GetErrorStream();
    std::ostringstream held;
    SetErrorStream(&held);
    bool ok = ConsoleReporter::ReportContext(context);
    SetErrorStream(&err);
    std::istringstream lines(held.str());
    bool debug_library = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Library was built as DEBUG") != std::string::npos) {
        debug_library = true;
        continue;
      }
      err << line << "\n";
    }
    if (debug_library)
      err << "(The benchmark library itself is a debug build; the code measured is optimised, and both sides of\n"
             " each comparison run under the same library, so the ratios hold.)\n";
    return ok;
  }

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        units_[r.benchmark_name()] = benchmark::GetTimeUnitString(r.time_unit);
      }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time per iteration of `name` in its display unit; 0 when it did not run.
  double time(const std::string &name) const {
    auto i = times_.find(name);
    return i == times_.end() ? 0 : i->second;
  }

  // Sets *r to a's time over b's; false when either did not run or b's time is not positive.
  bool ratio(const std::string &a, const std::string &b, double *r) const {
    auto ia = times_.find(a), ib = times_.find(b);
    if (ia == times_.end() || ib == times_.end() || ib->second <= 0) return false;
    *r = ia->second / ib->second;
    return true;
  }

  // The heading of the comparison lines.
  static void print_heading(int width, const char *ours = "ours", const char *theirs = "peer") {
    std::printf("%-*s %14s %14s %8s\n", width, "comparison (time per iteration)", ours, theirs, "ratio");
  }

  // Prints "what" left-aligned in width columns, our time and the peer's time per iteration with
  // their units, and the ratio ours / theirs with precision decimals; nothing when the ratio cannot
  // be had.
  void print_ratio(int width, int precision, const char *what, const char *ours, const char *theirs) const {
    double r;
    if (!ratio(ours, theirs, &r)) return;
    std::string a = figure(ours), b = figure(theirs);
    std::printf("%-*s %14s %14s %8.*f\n", width, what, a.c_str(), b.c_str(), precision, r);
  }

 private:
  std::string figure(const std::string &name) const {
    char buf[48];
    auto u = units_.find(name);
    std::snprintf(buf, sizeof buf, "%.3f %s", time(name), u == units_.end() ? "" : u->second.c_str());
    return buf;
  }

  std::map<std::string, double> times_;
  std::map<std::string, std::string> units_;
};

// The texts that format makes of 0, 7, 14, ... (count of them), shuffled with a fixed seed.
inline std::vector<std::string> shuffled_keys(const char *format, int count) {
  std::vector<std::string> v(static_cast<size_t>(count));
  char buf[32];
  for (int i = 0; i < count; i++) {
    std::snprintf(buf, sizeof buf, format, i * 7);
    v[static_cast<size_t>(i)] = buf;
  }
  uint32_t s = 12345;
  for (int i = count - 1; i > 0; i--) {
    s = s * 1664525u + 1013904223u;
    std::swap(v[static_cast<size_t>(i)], v[(s >> 8) % static_cast<uint32_t>(i + 1)]);
  }
  return v;
}

// Operations per second: count of them done since from.
inline double ops_per_second(std::chrono::steady_clock::time_point from, int count) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  return s > 0 ? count / s : 0;
}

// One workload's rates: ours and the other engine's.
struct RateRow {
  const char *name;
  double ours, theirs;
};

// The table of rates, workload names in width columns, with the ratio ours / theirs; "-" for
// theirs and the ratio when the other engine did not run (have false).
inline void print_rate_table(int width, const char *ours, const char *theirs,
                             const std::vector<RateRow> &rows, bool have) {
  std::printf("%-*s %14s %14s %8s\n", width, "workload", ours, theirs, "ratio");
  for (const RateRow &r : rows) {
    if (have)
      std::printf("%-*s %14.0f %14.0f %8.2f\n", width, r.name, r.ours, r.theirs,
                  r.theirs > 0 ? r.ours / r.theirs : 0.0);
    else
      std::printf("%-*s %14.0f %14s %8s\n", width, r.name, r.ours, "-", "-");
  }
}
