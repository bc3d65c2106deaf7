/*
 * Gives the toolkit a runtime folder of the user's own when the session has none, and tells
 * afterwards whether XDG_RUNTIME_DIR is that given folder.
 */
#include "platform/win/toolkit_runtime.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "platform/win/module_path.h"

namespace platform::win {

std::string GiveToolkitRuntimeFolder() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path counts as the session's folder; an unset, empty or relative value falls
  // through and is replaced.
  if (runtime != nullptr && *runtime == '/') return {};
  const std::filesystem::path over = ProgramFolderOverride();
  std::filesystem::path folder;
  std::string error;
  if (!over.empty()) {
    folder = over / "runtime";
    error = MakeOwnFolders(over, "runtime");
  } else {
    const UserFolder made = PrepareUserFolder(UserBase::kSettings, std::filesystem::path("suite") / "runtime");
    folder = made.folder;
    error = made.error;
  }
  // On failure both variables are left as they were and the reason is returned.
  if (!error.empty()) return error;
  ::setenv(kToolkitRuntimeVariable, folder.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  return {};
}

bool RuntimeFolderIsToolkits() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  const char* given = ::getenv(kToolkitRuntimeVariable);
  return runtime != nullptr && given != nullptr && std::strcmp(runtime, given) == 0;
}

}  // namespace platform::win
