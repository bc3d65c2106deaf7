/*
 * Tests IsSafeHostText against a table of accepted and rejected strings. Also checks that the
 * password handover returns the value once and leaves nothing in the environment.
 */
#include "common/host_text.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/password_handover.h"

namespace common {
namespace {

// One table row: the text, and whether IsSafeHostText must accept it.
struct HostCase {
  std::string host;
  bool safe;
};

class HostText : public testing::TestWithParam<HostCase> {};

TEST_P(HostText, AcceptsOnlyHostCharacters) {
  EXPECT_EQ(IsSafeHostText(GetParam().host), GetParam().safe) << GetParam().host;
}

// Covers the 253/254 length limit, leading switches and dots, doubled dots, path, URL and shell
// characters, and a NUL kept inside the string by the explicit length 3.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostText,
    testing::Values(HostCase{"127.0.0.1", true}, HostCase{"cam-1.example", true},
                    HostCase{"ABCDEFGHJ", true}, HostCase{std::string(253, 'a'), true},
                    HostCase{"", false}, HostCase{std::string(254, 'a'), false},
                    HostCase{"-o", false}, HostCase{"--help", false}, HostCase{".hidden", false},
                    HostCase{"a..b", false}, HostCase{"a/b", false}, HostCase{"a\\b", false},
                    HostCase{"a b", false}, HostCase{"a;b", false}, HostCase{"a@b", false},
                    HostCase{"a:21", false}, HostCase{"a%2fb", false}, HostCase{"a\nb", false},
                    HostCase{std::string("a\0b", 3), false}, HostCase{"a?b#c", false}));

TEST(PasswordHandover, IsTakenOnceAndLeavesNoTrace) {
  ::setenv(kPasswordVariable, "se cret", 1);
  EXPECT_EQ(TakeHandedOverPassword(), "se cret");
  EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
  // The second take finds no variable and returns empty.
  EXPECT_EQ(TakeHandedOverPassword(), "");
}

}  // namespace
}  // namespace common
