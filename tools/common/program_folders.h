#pragma once
// The folders a tool works with: what it writes goes to its settings or data folder, what it
// only reads (language files, the programs it starts) comes from where it is installed.

#include <filesystem>

namespace tools {

struct ProgramFolders {
  std::filesystem::path settings;   // the "cfg" file and the single-instance lock
  std::filesystem::path data;       // file lists, logs and backups
  std::filesystem::path installed;  // language files and the programs it starts

  // The running program's folders: the program-folder override for all of them when it is set
  // (read-only files it lacks, named by `installed_marker`, still come from the install), else
  // the user's folders and the executable's folder.
  static ProgramFolders OfThisProgram(const std::filesystem::path& installed_marker);
};

}  // namespace tools
