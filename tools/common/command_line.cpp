/*
 * Turns the start-up arguments into a LoginRecord and blanks the password argument in the
 * process's own argument strings.
 */
#include "tools/common/command_line.h"

#include <cstdlib>
#include <cstring>

namespace tools {

LoginRecord ParseCommandLine(const std::vector<std::string>& arguments) {
  LoginRecord record;
  // Fewer than five arguments or no "-c" gives the default record, whose empty ip fails
  // HasAddress.
  if (arguments.size() < 5 || arguments[1] != "-c") return record;
  // Any type but "0", e.g. "x", becomes 1.
  record.type = arguments[2] == "0" ? 0 : 1;
  record.ip = arguments[3].substr(0, kIpChars);
  // atoi gives 0 for a port that is not a number.
  record.port = std::atoi(arguments[4].c_str());
  if (arguments.size() > 5) record.user = arguments[5].substr(0, kUserChars);
  if (arguments.size() > 6) record.password = arguments[6].substr(0, kPasswordChars);
  return record;
}

void ScrubPasswordArgument(int argc, char** argv) {
  if (argc > 6 && std::strcmp(argv[1], "-c") == 0) {
    std::memset(argv[6], 0, std::strlen(argv[6]));
  }
}

}  // namespace tools
