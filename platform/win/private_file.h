#pragma once

#include <cstdio>
#include <filesystem>

namespace platform::win {

// Opens a file the program keeps for the user alone (a log, a list) as std::fopen would, with
// `mode` one of "r+", "w", "w+", "a", "a+" (a 'b' or 'e' anywhere is allowed and 'e' closes it
// on exec): a new file is made with mode 0600, an existing one of the user's own is tightened to
// 0600, a symbolic link in its place is refused. A file that is not the user's own, and anything
// another user planted on the way to it (FindPlantedEntry), is refused and named on stderr (errno
// EPERM). Null with errno set when it cannot be opened.
std::FILE* OpenPrivateFile(const std::filesystem::path& path, const char* mode);

}  // namespace platform::win
