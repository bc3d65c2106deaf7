#pragma once
// Per-thread figures of this process read from /proc/self/task: run time (nanoseconds, from
// schedstat), voluntary and involuntary context switches and minor page faults, grouped by
// thread name, so a benchmark can say which of its threads spend the time.

#include <map>
#include <string>
#include <vector>

namespace bench {

struct ThreadFigures {
  std::string name;
  double cpu_seconds = 0;
  long voluntary_switches = 0;
  long involuntary_switches = 0;
  long minor_faults = 0;
};

// Every thread alive now, by thread id.
std::map<int, ThreadFigures> ReadThreads();

struct ThreadGroup {
  std::string name;
  int threads = 0;  // alive at both readings
  ThreadFigures total;
};

// What each thread alive at both readings did between them, summed by name, busiest first.
std::vector<ThreadGroup> GroupByName(const std::map<int, ThreadFigures>& before,
                                     const std::map<int, ThreadFigures>& after);

// One line per group, figures divided by `frames`, indented by `indent`.
void PrintGroups(const std::vector<ThreadGroup>& groups, double frames, const char* indent);

}  // namespace bench
