#pragma once

#include <string>

namespace common {

// When one of the suite's programs starts another with a device's login (Center the playback
// program, the playback program the backup program), the password travels in this environment
// variable of the child, never in its argument list, which every user can read.
inline constexpr const char* kPasswordVariable = "SUITE_DEVICE_PASSWORD";

// The handed-over password, removed from the environment so the programs this one starts do not
// inherit it. Empty when none was handed over.
std::string TakeHandedOverPassword();

}  // namespace common
