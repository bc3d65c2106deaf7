#pragma once
// The login record and the command line the playback and backup programs are started with:
//   PROGRAM -c TYPE ADDRESS PORT [USER [PASSWORD]]
// A password typed on the command line is accepted (users start the programs so), but the
// suite's own programs hand it over in the environment (common/password_handover.h).

#include <string>
#include <vector>

namespace tools {

struct LoginRecord {
  int type = 0;  // 0 control centre, 1 record server; the playback program passes it on
  std::string ip;
  int port = 0;
  std::string user;
  std::string password;

  bool HasAddress() const { return !ip.empty(); }
};

inline constexpr std::size_t kIpChars = 127;
inline constexpr std::size_t kUserChars = 63;
inline constexpr std::size_t kPasswordChars = 63;
// What the recorder's login message carries of a password.
inline constexpr std::size_t kProtocolPasswordChars = 12;

// The arguments include the program's own path first.
LoginRecord ParseCommandLine(const std::vector<std::string>& arguments);

// Overwrites the password argument in place, so the process table no longer shows it.
void ScrubPasswordArgument(int argc, char** argv);

}  // namespace tools
