#include "platform/win/module_path.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace platform::win {
namespace {

// The user's home: HOME when it names one, else the user's entry in the password database, so a
// program started without HOME still keeps its files in the user's own folders.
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

// Checks a folder of the suite's own: it must be a folder of this user's that the user can write
// into, and it is tightened to 0700 if an older copy left it open. A symbolic link the user put in
// its place is followed for use but not for the mode change: the folder it names keeps its mode.
// A link another user put there is refused.
std::string CheckOwnFolder(const std::filesystem::path& folder) {
  struct stat entry {};
  const bool linked = ::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  if (linked && entry.st_uid != ::geteuid() && entry.st_uid != 0) {
    // Put there by someone else while the folder above was open: never followed.
    return "the folder " + folder.string() + " is a link made by another user (uid " +
           std::to_string(entry.st_uid) + ")";
  }
  // Not a link when looked at: then none is followed, should one be put there meanwhile.
  const int fd =
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (linked ? 0 : O_NOFOLLOW));
  if (fd < 0) return "cannot use the folder " + folder.string() + ": " + std::strerror(errno);
  std::string error;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "cannot use the folder " + folder.string() + ": " + std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    error = "the folder " + folder.string() + " belongs to another user";
  } else if (!linked && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    error = "cannot make the folder " + folder.string() + " private: " + std::strerror(errno);
  } else if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error = "cannot write into the folder " + folder.string() + ": " + std::strerror(errno);
  }
  ::close(fd);
  return error;
}

// The program's folder below the user's base folder: the suite's folder, and in it one named
// after the executable in lower case.
UserFolder ProgramUserFolder(UserBase base) {
  std::string name = ExecutablePath().filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.empty()) name = "suite";
  return PrepareUserFolder(base, std::filesystem::path("suite") / name);
}

// The override folder, made when missing (a program hands its part of a session's folder to a
// program it starts before anything was written there).
UserFolder MadeOverride() {
  const std::filesystem::path over = ProgramFolderOverride();
  if (over.empty()) return {};
  std::string error = MakePrivateFolders(over);
  if (error.empty()) error = CheckOwnFolder(over);
  return {over, error};
}

UserFolder PreparedSettingsFolder() {
  UserFolder over = MadeOverride();
  return over.folder.empty() ? ProgramUserFolder(UserBase::kSettings) : over;
}

UserFolder PreparedDataFolder() {
  UserFolder over = MadeOverride();
  return over.folder.empty() ? ProgramUserFolder(UserBase::kData) : over;
}

}  // namespace

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path UserBaseFolder(UserBase base) {
  // Only an absolute value counts, as the XDG rules say.
  const bool settings = base == UserBase::kSettings;
  const char* value = std::getenv(settings ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
  if (value != nullptr && *value == '/') return value;
  const std::filesystem::path home = HomeFolder();
  if (home.empty()) return {};
  return home / (settings ? ".config" : ".local/share");
}

std::string MakeOwnFolders(const std::filesystem::path& base, const std::filesystem::path& below) {
  std::filesystem::path folder;
  const auto make = [&folder] {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return std::string();
    return "cannot make the folder " + folder.string() + ": " + std::strerror(errno);
  };
  for (const auto& part : base) {
    if (part.empty()) continue;
    folder /= part;
    if (std::string error = make(); !error.empty()) return error;
  }
  // Each of the suite's folders is checked before anything is made in it: nothing is made
  // through a link another user put in the way.
  for (const auto& part : below) {
    folder /= part;
    if (std::string error = make(); !error.empty()) return error;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return folder.string() + " is not a folder";
    if (std::string error = CheckOwnFolder(folder); !error.empty()) return error;
  }
  return {};
}

UserFolder PrepareUserFolder(UserBase base, const std::filesystem::path& below) {
  const std::filesystem::path top = UserBaseFolder(base);
  if (top.empty()) {
    return {{}, std::string("no folder for the settings and data: ") +
                    (base == UserBase::kSettings ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME") +
                    " is not set, and the user has no home folder"};
  }
  return {top / below, MakeOwnFolders(top, below)};
}

std::string MakePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return "cannot make the folder " + made.string() + ": " + std::strerror(errno);
    }
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return folder.string() + " is not a folder";
  return {};
}

std::filesystem::path ProgramFolderOverride() {
  const char* over = std::getenv(kProgramFolderVariable);
  if (over == nullptr || *over == '\0') return {};
  return std::filesystem::path(over);
}

std::filesystem::path InstallFolder() {
  // Unknown, it stays empty: the folder the program was started in is nobody's install.
  return ExecutablePath().parent_path();
}

std::filesystem::path InstalledFolder(const std::filesystem::path& relative) {
  const std::filesystem::path over = ProgramFolderOverride();
  std::error_code ec;
  if (!over.empty() && std::filesystem::exists(over / relative, ec)) return over;
  return InstallFolder();
}

std::filesystem::path InstalledFile(const std::filesystem::path& relative) {
  const std::filesystem::path folder = InstalledFolder(relative);
  return folder.empty() ? folder : folder / relative;
}

std::filesystem::path SettingsFolder() { return PreparedSettingsFolder().folder; }

std::filesystem::path DataFolder() { return PreparedDataFolder().folder; }

std::string CheckUserFolders() {
  const UserFolder settings = PreparedSettingsFolder();
  if (!settings.error.empty()) return settings.error;
  return PreparedDataFolder().error;
}

}  // namespace platform::win
