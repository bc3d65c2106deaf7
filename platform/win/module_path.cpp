#include "platform/win/module_path.h"

#include <cstdlib>
#include <system_error>

namespace platform::win {

std::filesystem::path ProgramFolder() {
  if (const char* over = std::getenv(kProgramFolderVariable); over != nullptr && *over != '\0') {
    return std::filesystem::path(over);
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace platform::win
