#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::shell {

// A program to start: always an argument vector, never a command line for a shell, so no field
// of a record can turn into a second command or a switch.
struct ProgramStart {
  std::filesystem::path program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> arguments;       // what follows the program's own name
  std::filesystem::path working_folder;     // empty: the caller's
  // Variables set for the child only (secrets travel here, not in the argument list, which any
  // user can read in the process table).
  std::vector<std::pair<std::string, std::string>> environment;
};

// Starts the program and returns at once; the child is reaped in the background so it leaves
// no zombie. The child gets no descriptor of ours beyond 0-2 and default signal handling.
// False when the program could not be started.
bool StartProgram(const ProgramStart& start);

// Opens a URL with the desktop's handler (xdg-open from PATH), as its one argument.
bool OpenUrl(std::string_view url);

}  // namespace platform::shell
