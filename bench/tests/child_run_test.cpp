/*
 * Tests RunChild and OwnProgram through /bin/sh scripts, checking which child outputs and exits
 * give back the marked line's numbers.
 */
#include "bench/support/child_run.h"

#include <gtest/gtest.h>

namespace bench {
namespace {

// The child's lines in a shell script, and what comes back of them.
TEST(RunChild, HandsBackTheMarkedLineOfAChildThatSucceeded) {
  // A bare mark gives an empty list. A mark that does not start the line, a nonzero exit, or a
  // killed shell gives nothing.
  struct Case {
    const char* script;
    std::optional<std::vector<double>> figures;
  } cases[] = {
      {"echo before; echo '@figures 1.5 42 -3'; echo after", std::vector<double>{1.5, 42, -3}},
      {"echo '@figures'", std::vector<double>{}},
      {"echo 'no mark @figures 1'", std::nullopt},
      {"echo '@figures 7'; exit 3", std::nullopt},
      {"kill -9 $$", std::nullopt},
  };
  for (const Case& c : cases) {
    // The script is streamed with a failure so the failing case can be named.
    EXPECT_EQ(RunChild("/bin/sh", {"-c", c.script}, "@figures"), c.figures) << c.script;
  }
}

TEST(RunChild, AProgramThatCannotStartGivesNothing) {
  EXPECT_EQ(RunChild("/nonexistent/program", {}, "@figures"), std::nullopt);
}

// The program path is expected to contain this test binary's name.
TEST(RunChild, OwnProgramIsThisTest) {
  EXPECT_NE(OwnProgram().find("bench_support_tests"), std::string::npos) << OwnProgram();
}

}  // namespace
}  // namespace bench
