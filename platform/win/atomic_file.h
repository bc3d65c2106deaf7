#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace platform::win {

// Replaces a file's contents so that a reader, or the next start after a crash, sees either the
// whole old file or the whole new one: a temporary file beside it, fsync, rename. The file gets
// `mode` whatever mode an older one had (what the suite writes for a user is the user's alone);
// an existing file keeps its owner where allowed. A path that is a symbolic link the user made
// writes the file it points at; a link or file another user planted on the way (FindPlantedEntry)
// is never written through nor replaced: it is named on stderr and errno is EPERM. False when
// nothing was replaced.
bool ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace platform::win
