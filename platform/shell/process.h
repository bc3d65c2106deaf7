#pragma once

#include <chrono>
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
  // RunProgram only: where the program's standard output goes (empty: discarded).
  std::filesystem::path output_file;
};

// Starts the program and returns at once; the child is reaped in the background so it leaves
// no zombie. The child gets no descriptor of ours beyond 0-2 and default signal handling.
// False when the program could not be started.
bool StartProgram(const ProgramStart& start);

inline constexpr int kNotStarted = -1;
inline constexpr int kTimedOut = -2;

// Starts the program with its output discarded and waits for it: its exit status, kNotStarted,
// or kTimedOut when it ran past the limit (it is then killed) or died of a signal.
int RunProgram(const ProgramStart& start, std::chrono::milliseconds limit);

// Opens a URL with the desktop's handler (xdg-open from PATH), as its one argument.
bool OpenUrl(std::string_view url);

}  // namespace platform::shell
