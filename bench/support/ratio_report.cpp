#include "bench/support/ratio_report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace bench {
namespace {

// Prints as usual and keeps each benchmark's real and CPU time per iteration, in nanoseconds:
// the least of its repetitions, where it has several (on a machine whose speed changes from
// one moment to the next, the least is what the work costs, and interleaved repetitions give
// both sides of a ratio the same chances at it).
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double n = static_cast<double>(run.iterations);
      const Times t{run.real_accumulated_time * 1e9 / n, run.cpu_accumulated_time * 1e9 / n};
      const auto [kept, first] = times_ns_.try_emplace(run.run_name.str(), t);
      if (first) continue;
      kept->second.real_ns = std::min(kept->second.real_ns, t.real_ns);
      kept->second.cpu_ns = std::min(kept->second.cpu_ns, t.cpu_ns);
    }
  }
  struct Times {
    double real_ns;
    double cpu_ns;
  };
  const std::map<std::string, Times>& times_ns() const { return times_ns_; }

 private:
  std::map<std::string, Times> times_ns_;
};

}  // namespace

std::string FormatRatio(std::string_view name, double ours_ns, double reference_ns) {
  char line[256];
  if (reference_ns > 0) {
    std::snprintf(line, sizeof line, "%.*s: ours %.1f ns, reference %.1f ns, ratio %.2f",
                  static_cast<int>(name.size()), name.data(), ours_ns, reference_ns,
                  ours_ns / reference_ns);
  } else {
    std::snprintf(line, sizeof line, "%.*s: ours %.1f ns, reference %.1f ns, ratio n/a",
                  static_cast<int>(name.size()), name.data(), ours_ns, reference_ns);
  }
  return line;
}

int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& times = reporter.times_ns();
  for (const RatioPair& pair : pairs) {
    const auto ours = times.find(pair.ours);
    const auto reference = times.find(pair.reference);
    if (ours == times.end() || reference == times.end()) {
      std::printf("%s: not measured in this run\n", pair.name.c_str());
      continue;
    }
    const auto pick = [&](const CollectingReporter::Times& t) {
      return pair.cpu_time ? t.cpu_ns : t.real_ns;
    };
    std::printf("%s\n",
                FormatRatio(pair.name, pick(ours->second), pick(reference->second)).c_str());
  }
  return 0;
}

}  // namespace bench
