#pragma once

#include <filesystem>
#include <string>

namespace platform::win {

// Environment variable that points every program at one folder for everything it reads and
// writes (tests, the demonstration sessions). Unset, a program reads what is installed with it
// from its executable's folder and writes into the user's folders below.
inline constexpr const char* kProgramFolderVariable = "SUITE_PROGRAM_FOLDER";

// The override folder, empty when none is set.
std::filesystem::path ProgramFolderOverride();

// The running executable's file (never a library's that asks); empty when it cannot be found.
std::filesystem::path ExecutablePath();

// The folder of the running executable (never of a library that asks): where the program's
// read-only files (logo, language files, P2P library) and the programs it starts are installed.
// Empty when it cannot be found (then so are the two below without an override holding the file).
std::filesystem::path InstallFolder();

// The folder holding `relative` for reading: the program-folder override when it is set and holds
// it, else the executable's folder. Read-only files need not be copied into an override folder.
std::filesystem::path InstalledFolder(const std::filesystem::path& relative);
std::filesystem::path InstalledFile(const std::filesystem::path& relative);

// The user's base folders: $XDG_CONFIG_HOME for settings and $XDG_DATA_HOME for data when they
// name absolute folders, else ~/.config and ~/.local/share of the user's home (HOME when it names
// one, else the password database's). Empty when the user has no home; never a shared folder
// such as /tmp, nor the current one.
enum class UserBase { kSettings, kData };
std::filesystem::path UserBaseFolder(UserBase base);

// A folder of the suite's own below a base folder, ready to keep files in, or why it is not
// (then `folder` may be empty).
struct UserFolder {
  std::filesystem::path folder;
  std::string error;
};

// Makes `below` in the user's base folder and checks it as MakeOwnFolders does.
UserFolder PrepareUserFolder(UserBase base, const std::filesystem::path& below);

// Makes base/below (every missing folder with mode 0700) and checks each folder of `below` as one
// the suite keeps for the user: a folder of the user's own, made private (0700) whatever mode an
// older copy left, and writable. A folder the user linked to one elsewhere is used as it is, and
// the folder it names keeps its mode. `base` is not the suite's and keeps its mode. Empty when
// all can be used, else a message naming the folder and what is wrong.
std::string MakeOwnFolders(const std::filesystem::path& base, const std::filesystem::path& below);

// Where the program keeps its settings: the override, else $XDG_CONFIG_HOME/suite/NAME (NAME is
// the executable's name in lower case). Made with mode 0700 when missing; empty without an
// override, an XDG folder or a home folder.
std::filesystem::path SettingsFolder();

// Where the program keeps its lists, logs and media: the override, else
// $XDG_DATA_HOME/suite/NAME. Made with mode 0700 when missing; empty as SettingsFolder.
std::filesystem::path DataFolder();

// Makes every missing folder on the way to `folder` with mode 0700 (what the suite keeps holds
// settings, device passwords and recordings). Empty when the folder is there, else why not.
std::string MakePrivateFolders(const std::filesystem::path& folder);

// Makes both folders and checks that the program can keep what it writes there: each is a folder
// of the user's own, private (0700, unless the user linked it to a folder elsewhere) and
// writable. Empty when both can be used, else a message naming the folder and what is wrong; a
// program then says so and ends rather than run on without saving.
std::string CheckUserFolders();

}  // namespace platform::win
