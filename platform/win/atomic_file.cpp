/*
 * Replaces a file's contents atomically. It refuses when something is planted on the path, and
 * follows a symlink to its target. The bytes go into a hidden temporary file in the same folder,
 * which gets the mode and, best effort, the old owner, is synced and renamed over the target; then
 * the folder is synced.
 */
#include "platform/win/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/win/planted_entry.h"

namespace platform::win {
namespace {

// Loops because write may take only part of the buffer; EINTR retries, while zero or an error
// fails.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// False, naming the entry on stderr, when another user planted something on the way to `path`.
bool NothingPlanted(const std::filesystem::path& path) {
  const std::string why = FindPlantedEntry(path);
  if (why.empty()) return true;
  ReportPlantedEntry(path, why);
  errno = EPERM;
  return false;
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  if (!NothingPlanted(path)) return false;
  std::error_code ec;
  std::filesystem::path target = path;
  // A symlink is resolved so the rename replaces its target, not the link; the resolved target is
  // checked again.
  if (std::filesystem::is_symlink(path, ec)) {
    target = std::filesystem::weakly_canonical(path, ec);
    if (ec || !NothingPlanted(target)) return false;
  }

  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;

  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  // For target a/b.conf this gives a/.b.conf.XXXXXX, kept in one folder so rename stays within one
  // filesystem.
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;

  bool ok = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0;
  if (ok && existed) {
    // Best effort: only root may hand a file to another owner.
    [[maybe_unused]] int ignored = ::fchown(fd, old.st_uid, old.st_gid);
  }
  ok = ok && ::fsync(fd) == 0;
  // Close runs even after an earlier failure, so the descriptor is released.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable.
  SyncFolder(folder);
  return true;
}

}  // namespace platform::win
