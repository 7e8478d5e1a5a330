#pragma once
// The console table of Google Benchmark, followed by lines of ratios that each driver works
// out from the measured times (real time per iteration, keyed by benchmark name). A run that
// failed (SkipWithError), ours or a reference, fails the whole bench: a ratio against a run that
// did not do its work would be a figure of nothing, so none is printed and the driver exits 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvetail::bench {

using BenchTimes = std::map<std::string, double>;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::function<void(const BenchTimes&)> summary) : summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) {
        failed_.push_back(run.benchmark_name() + ": " + run.error_message);
      } else if (run.run_type == Run::RT_Iteration) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!failed_.empty()) {
      for (const auto& why : failed_) std::printf("a run failed (%s): no ratio\n", why.c_str());
      return;
    }
    summary_(times_);
  }

  bool failed() const { return !failed_.empty(); }

 private:
  std::function<void(const BenchTimes&)> summary_;
  BenchTimes times_;
  std::vector<std::string> failed_;
};

/// The body of a driver's main: runs the registered benchmarks, then prints the summary.
inline int run_with_ratios(int argc, char** argv, std::function<void(const BenchTimes&)> summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(summary));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}

}  // namespace corvetail::bench
