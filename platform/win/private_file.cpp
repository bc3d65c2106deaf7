/*
 * Maps an fopen-style mode to open flags, refuses the path when FindPlantedEntry names an entry on
 * the way, and opens it with O_NOFOLLOW and mode 0600. The open descriptor is then checked with
 * fstat. It must be a regular file owned by the effective user, and any group or other permission
 * bits are cleared with fchmod. Only then is it wrapped in a FILE with 'b' and 'e' stripped from
 * the mode. Each failure after the open closes the descriptor and restores its errno.
 */
#include "platform/win/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/win/planted_entry.h"

namespace platform::win {

std::FILE* OpenPrivateFile(const std::filesystem::path& path, const char* mode) {
  std::string kind;
  bool close_on_exec = false;
  // For "a+be", kind becomes "a+" and close_on_exec is true. A plain "r" matches no branch below
  // and gives EINVAL.
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c == 'e') {
      close_on_exec = true;
    } else if (*c != 'b') {
      kind.push_back(*c);
    }
  }
  int flags = O_NOFOLLOW | (close_on_exec ? O_CLOEXEC : 0);
  if (kind == "r+") {
    flags |= O_RDWR;
  } else if (kind == "w" || kind == "w+") {
    flags |= (kind == "w" ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC;
  } else if (kind == "a" || kind == "a+") {
    flags |= (kind == "a" ? O_WRONLY : O_RDWR) | O_CREAT | O_APPEND;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  if (const std::string why = FindPlantedEntry(path); !why.empty()) {
    ReportPlantedEntry(path, why);
    errno = EPERM;
    return nullptr;
  }
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_uid != ::geteuid()) {
    // Put there meanwhile by someone else: never written into.
    ReportPlantedEntry(path, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    error = EPERM;
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    error = errno;  // another user's file
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, kind.c_str());
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace platform::win
