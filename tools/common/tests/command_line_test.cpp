/*
 * Checks ParseCommandLine on sample argument lists, each case giving the fields expected, and that
 * ScrubPasswordArgument blanks the password text in place.
 */
#include "tools/common/command_line.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tools {
namespace {

struct LineCase {
  std::vector<std::string> arguments;
  int type;
  std::string ip;
  int port;
  std::string user;
  std::string password;
};

class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, FillsTheLoginRecord) {
  const LoginRecord r = ParseCommandLine(GetParam().arguments);
  EXPECT_EQ(r.type, GetParam().type);
  EXPECT_EQ(r.ip, GetParam().ip);
  EXPECT_EQ(r.port, GetParam().port);
  EXPECT_EQ(r.user, GetParam().user);
  EXPECT_EQ(r.password, GetParam().password);
}

// The cases show a type "x" becoming 1, a port "abc" becoming 0, a missing password staying empty,
// too few arguments or a wrong flag giving an empty record, and long values cut to 127, 63 and 63
// characters.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLine,
    testing::Values(
        LineCase{{"Rewindra", "-c", "0", "10.1.1.1", "5500"}, 0, "10.1.1.1", 5500, "", ""},
        LineCase{{"Rewindra", "-c", "1", "127.0.0.1", "6000", "admin", "pw"}, 1, "127.0.0.1", 6000,
                 "admin", "pw"},
        LineCase{{"Rewindra", "-c", "x", "host", "abc", "u"}, 1, "host", 0, "u", ""},
        LineCase{{"Rewindra", "-c", "0", "host"}, 0, "", 0, "", ""},
        LineCase{{"Rewindra", "-x", "0", "host", "5500"}, 0, "", 0, "", ""},
        LineCase{{"Rewindra", "-c", "1", std::string(200, 'a'), "1", std::string(80, 'u'),
                  std::string(80, 'p')},
                 1, std::string(127, 'a'), 1, std::string(63, 'u'), std::string(63, 'p')}));

TEST(PasswordArgument, IsWipedInPlace) {
  char a0[] = "Rewindra", a1[] = "-c", a2[] = "1", a3[] = "h", a4[] = "1", a5[] = "u",
       a6[] = "secret";
  // argv ends in nullptr as a real one does; argc 7 makes argv[6] the password, and argv[5] must
  // stay untouched.
  char* argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
  ScrubPasswordArgument(7, argv);
  EXPECT_EQ(std::strlen(argv[6]), 0u);
  EXPECT_STREQ(argv[5], "u");
}

}  // namespace
}  // namespace tools
