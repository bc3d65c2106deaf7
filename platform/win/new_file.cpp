/*
 * Creates a file that did not exist before, refusing when FindPlantedEntry objects to the parent
 * folder, and otherwise trying the given name and then numbered variants until an exclusive open
 * succeeds.
 */
#include "platform/win/new_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/win/planted_entry.h"

namespace platform::win {

NewFile CreateNewFile(const std::filesystem::path& path, mode_t mode, int most_suffix) {
  if (const std::string why = FindPlantedEntry(path.parent_path()); !why.empty()) {
    ReportPlantedEntry(path, why);
    errno = EPERM;
    return {};
  }
  const std::string stem = (path.parent_path() / path.stem()).string();
  const std::string extension = path.extension().string();
  for (int suffix = 0; suffix <= most_suffix; ++suffix) {
    // For "out/shot.png" with most_suffix 2, the names tried are out/shot.png, out/shot_1.png and
    // out/shot_2.png.
    const std::filesystem::path name =
        suffix == 0 ? path.string() : stem + "_" + std::to_string(suffix) + extension;
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return {fd, name};
    // Only a taken name moves on to the next suffix; any other failure ends the search with open's
    // errno kept.
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

}  // namespace platform::win
