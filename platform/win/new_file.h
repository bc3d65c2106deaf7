#pragma once

#include <sys/types.h>

#include <filesystem>

namespace platform::win {

// A file just made for the program: its open descriptor (write access, closed on exec; the caller
// closes it) and the name it got. fd is -1 when none was made, with errno set.
struct NewFile {
  int fd = -1;
  std::filesystem::path path;
};

// Makes a new file (snapshot, recording, export) with `mode`: never an existing one opened, never
// one reached through a link, never one in a folder that another user planted on the way
// (FindPlantedEntry; named on stderr, errno EPERM). When the name is taken, by anything at all, the
// next free name of "<stem>_1<ext>" to "<stem>_<most_suffix><ext>" is taken instead; when all are
// taken errno is EEXIST.
NewFile CreateNewFile(const std::filesystem::path& path, mode_t mode, int most_suffix);

}  // namespace platform::win
