#pragma once

#include <filesystem>
#include <string>

namespace platform::win {

// What another user may have planted on the way to a file the program writes for the user, so that
// nothing is written through it or into it. Looked at entry by entry from the root down to `path`
// itself (without following its last part), an entry is planted when
// - it is a symbolic link that neither the user nor root owns (a link the user made, say to a
//   dotfiles folder, is followed), or
// - it lies inside the user's own folders (the program-folder override, the user's settings and
//   data folders) and neither the user nor root owns it.
// Entries that do not exist yet are the program's to make. Empty when nothing is planted, else a
// message naming the entry and its owner.
std::string FindPlantedEntry(const std::filesystem::path& path);

// Says on stderr that `path` was not written and why (the message of FindPlantedEntry).
void ReportPlantedEntry(const std::filesystem::path& path, const std::string& why);

}  // namespace platform::win
