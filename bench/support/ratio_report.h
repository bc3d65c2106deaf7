#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bench {

// One comparison: the benchmark measuring our code and the one measuring the reference, by the
// names Google Benchmark gives them (e.g. "BM_IniFind" or "BM_Convert/64").
// `cpu_time` compares the benchmark thread's CPU time rather than the wall clock: for work done
// on that one thread it is the cost itself, where the wall clock of a shared, loaded machine
// also counts the time the thread waited for a core.
struct RatioPair {
  std::string name;
  std::string ours;
  std::string reference;
  bool cpu_time = false;
};

// "NAME: ours X ns, reference Y ns, ratio Z" for times per operation; the ratio is ours over the
// reference, so above 1 means slower than the reference.
std::string FormatRatio(std::string_view name, double ours_ns, double reference_ns);

// Runs the registered benchmarks as the command line says, then prints one ratio line per pair
// (a pair whose benchmarks were filtered out says so), each side the least of its repetitions
// where it ran several. Returns the process exit code.
int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs);

}  // namespace bench
