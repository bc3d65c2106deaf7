/*
 * Checks FormatRatio against three cases: ours above the reference (300 over 100 gives 3.00), ours
 * below it (0.25), and a zero reference, whose ratio prints as n/a.
 */
#include "bench/support/ratio_report.h"

#include <gtest/gtest.h>

namespace bench {
namespace {

TEST(FormatRatio, OursOverTheReference) {
  struct Case {
    double ours, reference;
    const char* line;
  } cases[] = {
      {300, 100, "lookup: ours 300.0 ns, reference 100.0 ns, ratio 3.00"},
      {50, 200, "lookup: ours 50.0 ns, reference 200.0 ns, ratio 0.25"},
      {12.5, 0, "lookup: ours 12.5 ns, reference 0.0 ns, ratio n/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRatio("lookup", c.ours, c.reference), c.line);
  }
}

}  // namespace
}  // namespace bench
