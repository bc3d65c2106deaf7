/*
 * Reads per-thread figures from /proc/self/task and compares two readings. ReadThreads captures
 * each thread's name, run time, context switches and minor faults. GroupByName subtracts the
 * earlier reading from the later one for threads present in both and sums the results by name.
 * PrintGroups prints the groups per drawn frame, busiest first.
 */
#include "bench/support/thread_usage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// A file that cannot be opened yields an empty string, and the fields read from it come out as
// zero.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns 0 when the field is absent. The number after the tag is parsed with its leading spaces
// skipped.
long StatusField(const std::string& status, const char* field) {
  const auto at = status.find(field);
  if (at == std::string::npos) return 0;
  return std::strtol(status.c_str() + at + std::strlen(field), nullptr, 10);
}

}  // namespace

std::map<int, ThreadFigures> ReadThreads() {
  std::map<int, ThreadFigures> threads;
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, leaving an empty map.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const int tid = std::atoi(entry.path().filename().c_str());
    ThreadFigures f;
    std::string comm = ReadFile(entry.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    f.name = comm;
    // The first number in schedstat is the thread's time on a CPU in nanoseconds; strtod stops at
    // the space after it.
    f.cpu_seconds = std::strtod(ReadFile(entry.path() / "schedstat").c_str(), nullptr) * 1e-9;
    const std::string status = ReadFile(entry.path() / "status");
    f.voluntary_switches = StatusField(status, "\nvoluntary_ctxt_switches:");
    f.involuntary_switches = StatusField(status, "\nnonvoluntary_ctxt_switches:");
    // Field 10 of stat, counted after the name's closing parenthesis (field 2).
    const std::string stat = ReadFile(entry.path() / "stat");
    // The name may contain spaces or parentheses, so the last ')' is used to find where it ends.
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
      // Skipping ") " starts the stream at field 3.
      std::istringstream rest(stat.substr(close + 2));
      std::string field;
      for (int i = 3; i <= 10 && rest >> field; ++i) {
        if (i == 10) f.minor_faults = std::atol(field.c_str());
      }
    }
    threads[tid] = f;
  }
  return threads;
}

std::vector<ThreadGroup> GroupByName(const std::map<int, ThreadFigures>& before,
                                     const std::map<int, ThreadFigures>& after) {
  std::map<std::string, ThreadGroup> groups;
  for (const auto& [tid, a] : after) {
    const auto b = before.find(tid);
    // Threads started after the first reading, or whose id now carries another name, are left out.
    if (b == before.end() || b->second.name != a.name) continue;
    // BENCH_EACH_THREAD=1 keeps every thread apart, under its name and id.
    static const bool each = std::getenv("BENCH_EACH_THREAD") != nullptr;
    ThreadGroup& g = groups[each ? a.name + " " + std::to_string(tid) : a.name];
    g.name = each ? a.name + " " + std::to_string(tid) : a.name;
    ++g.threads;
    g.total.cpu_seconds += a.cpu_seconds - b->second.cpu_seconds;
    g.total.voluntary_switches += a.voluntary_switches - b->second.voluntary_switches;
    g.total.involuntary_switches += a.involuntary_switches - b->second.involuntary_switches;
    g.total.minor_faults += a.minor_faults - b->second.minor_faults;
  }
  std::vector<ThreadGroup> list;
  for (auto& [name, g] : groups) list.push_back(g);
  // Sorting by CPU time descending puts the busiest group first.
  std::sort(list.begin(), list.end(), [](const ThreadGroup& x, const ThreadGroup& y) {
    return x.total.cpu_seconds > y.total.cpu_seconds;
  });
  return list;
}

void PrintGroups(const std::vector<ThreadGroup>& groups, double frames, const char* indent) {
  // Without any frames, nothing is printed.
  if (frames <= 0) return;
  for (const ThreadGroup& g : groups) {
    // Groups that neither ran nor switched in the span are left out.
    if (g.total.cpu_seconds <= 0 && g.total.voluntary_switches == 0) continue;
    std::printf("%sthreads \"%s\" (%d): CPU %.3f ms, %.2f voluntary + %.2f involuntary switches, "
                "%.3f minor faults per drawn frame\n",
                indent, g.name.c_str(), g.threads, g.total.cpu_seconds * 1e3 / frames,
                static_cast<double>(g.total.voluntary_switches) / frames,
                static_cast<double>(g.total.involuntary_switches) / frames,
                static_cast<double>(g.total.minor_faults) / frames);
  }
}

}  // namespace bench
