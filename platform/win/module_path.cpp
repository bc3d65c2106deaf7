#include "platform/win/module_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace platform::win {
namespace {

std::filesystem::path Executable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// The XDG base folder named by `variable` (only an absolute value counts, as the XDG rules say),
// else its default below the home folder.
std::filesystem::path XdgBase(const char* variable, const char* below_home) {
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') return value;
  const std::filesystem::path home = HomeFolder();
  if (home.empty()) return {};
  return home / below_home;
}

// Makes every missing folder of `folder` with mode 0700: what the programs keep there holds
// settings, device passwords and recordings.
void MakePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) break;
  }
}

// The program's folder below the user's base folder, made when missing; the suite's folder and
// the program's own are tightened if an older copy left them open.
std::filesystem::path UserFolder(const char* variable, const char* below_home) {
  const std::filesystem::path base = XdgBase(variable, below_home);
  if (base.empty()) return std::filesystem::current_path();
  std::string name = Executable().filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.empty()) name = "suite";
  const std::filesystem::path folder = base / "suite" / name;
  MakePrivateFolders(folder);
  ::chmod((base / "suite").c_str(), 0700);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

// The override folder, made when missing (a program hands its part of a session's folder to a
// program it starts before anything was written there).
std::filesystem::path MadeOverride() {
  const std::filesystem::path over = ProgramFolderOverride();
  if (!over.empty()) MakePrivateFolders(over);
  return over;
}

}  // namespace

std::filesystem::path ProgramFolderOverride() {
  const char* over = std::getenv(kProgramFolderVariable);
  if (over == nullptr || *over == '\0') return {};
  return std::filesystem::path(over);
}

std::filesystem::path InstallFolder() {
  const std::filesystem::path exe = Executable();
  if (exe.empty()) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path InstalledFolder(const std::filesystem::path& relative) {
  const std::filesystem::path over = ProgramFolderOverride();
  std::error_code ec;
  if (!over.empty() && std::filesystem::exists(over / relative, ec)) return over;
  return InstallFolder();
}

std::filesystem::path InstalledFile(const std::filesystem::path& relative) {
  return InstalledFolder(relative) / relative;
}

std::filesystem::path SettingsFolder() {
  const std::filesystem::path over = MadeOverride();
  return over.empty() ? UserFolder("XDG_CONFIG_HOME", ".config") : over;
}

std::filesystem::path DataFolder() {
  const std::filesystem::path over = MadeOverride();
  return over.empty() ? UserFolder("XDG_DATA_HOME", ".local/share") : over;
}

}  // namespace platform::win
