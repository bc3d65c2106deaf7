#pragma once

#include <cstdlib>

namespace platform::win {

// Environment variable that asks the programs for the notes a normal start keeps to itself: the
// kernel's socket-buffer limits, the toolkit's notes about the session's folders, registration
// results. Any value but empty or "0" turns them on.
inline constexpr const char* kVerboseVariable = "SUITE_VERBOSE";

inline bool Verbose() {
  const char* value = std::getenv(kVerboseVariable);
  return value != nullptr && *value != '\0' && !(value[0] == '0' && value[1] == '\0');
}

}  // namespace platform::win
