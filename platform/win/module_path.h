#pragma once

#include <filesystem>

namespace platform::win {

// Environment variable that points every program at another folder than its own (tests,
// read-only installs). Unset, the program folder is the folder of the running executable.
inline constexpr const char* kProgramFolderVariable = "SUITE_PROGRAM_FOLDER";

// The folder of the running program (never of a library that asks), or the override above.
std::filesystem::path ProgramFolder();

}  // namespace platform::win
