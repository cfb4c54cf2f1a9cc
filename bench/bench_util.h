// What the benchmark programs share: a console reporter that prints the usual table and keeps
// each benchmark's time per iteration, so that main can print ratios after it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  explicit TimeReporter(OutputOptions opts = OO_Defaults) : ConsoleReporter(opts) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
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

 private:
  std::map<std::string, double> times_;
};
