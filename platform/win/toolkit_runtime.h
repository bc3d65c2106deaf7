#pragma once
// The toolkit's runtime folder where the session has none. Qt keeps its run-time files in
// $XDG_RUNTIME_DIR and, without one, makes runtime-USER in the shared temporary folder (/tmp),
// where another user could have made it first. The suite gives it a private folder of the
// user's own instead, beside the settings.

#include <string>

namespace platform::win {

// Set, with XDG_RUNTIME_DIR, to the folder GiveToolkitRuntimeFolder made; programs started from
// one inherit both.
inline constexpr const char* kToolkitRuntimeVariable = "SUITE_TOOLKIT_RUNTIME_DIR";

// When XDG_RUNTIME_DIR names no absolute folder: makes `runtime` in the suite's folder of the
// user's settings ($XDG_CONFIG_HOME/suite/runtime, or in the program-folder override), private
// (0700) and the user's own, and sets XDG_RUNTIME_DIR to it. Called before the toolkit starts.
// Empty when the session has a runtime folder or one was given, else why none could be (the
// variable is then left unset).
std::string GiveToolkitRuntimeFolder();

// True when XDG_RUNTIME_DIR is the folder given above, not a session's: the suite's lock files
// then stay beside the folders they guard, as without a runtime folder.
bool RuntimeFolderIsToolkits();

}  // namespace platform::win
