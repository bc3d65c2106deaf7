#include "platform/win/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::win {
namespace {

// Instance names are free text; keep them to one file name inside the folder.
std::string LockFileName(std::string_view name) {
  std::string file(name.empty() ? std::string_view("instance") : name);
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  if (file == "." || file == "..") file = "instance";
  return file + ".lock";
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& folder,
                                       std::string_view name) {
  const std::string path = (folder / LockFileName(name)).string();
  // Close-on-exec: a program this copy starts must not keep the lock after this copy ends.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) return;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = State::kOwned;
    return;
  }
  state_ = errno == EWOULDBLOCK ? State::kHeldByAnother : State::kUnavailable;
  ::close(fd_);
  fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::win
