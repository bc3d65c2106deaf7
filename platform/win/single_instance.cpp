#include "platform/win/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win/module_path.h"
#include "platform/win/toolkit_runtime.h"

namespace platform::win {
namespace {

// Lock names are free text; keep them to one file name.
std::string LockFileName(std::string_view name) {
  std::string file(name.empty() ? std::string_view("instance") : name);
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  if (file == "." || file == "..") file = "instance";
  return file + ".lock";
}

// The suite's folder in the user's runtime folder, made private; empty when there is none (the
// one the suite gave the toolkit is none) or it cannot be used.
std::filesystem::path RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/' || RuntimeFolderIsToolkits()) return {};
  const std::filesystem::path folder = std::filesystem::path(runtime) / "suite";
  if (!MakePrivateFolders(folder).empty()) return {};
  return folder;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock file's first byte while its owner ends.
constexpr char kEndingMark = 'E';

}  // namespace

std::filesystem::path LockFilePath(const std::filesystem::path& folder, std::string_view name) {
  const std::string file = LockFileName(name);
  struct stat guarded {};
  if (::stat(folder.c_str(), &guarded) != 0 || !S_ISDIR(guarded.st_mode)) return folder / file;
  const std::filesystem::path runtime = RuntimeFolder();
  if (runtime.empty()) return folder / file;
  char identity[64];
  std::snprintf(identity, sizeof identity, "%llx.%llx-",
                static_cast<unsigned long long>(guarded.st_dev),
                static_cast<unsigned long long>(guarded.st_ino));
  return runtime / (identity + file);
}

ExclusiveLockFile::ExclusiveLockFile(std::filesystem::path path, bool wait)
    : path_(std::move(path)) {
  for (;;) {
    // Close-on-exec: a program this one starts must not keep the lock after this one ends.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    int locked;
    do {
      locked = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      state_ = errno == EWOULDBLOCK ? State::kHeldByAnother : State::kUnavailable;
      char mark = 0;
      if (state_ == State::kHeldByAnother && ::pread(fd_, &mark, 1, 0) == 1 &&
          mark == kEndingMark) {
        state_ = State::kHeldByAnEndingCopy;
      }
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // The owner before may have removed the file between the open and the lock: the lock is
    // only good on the file the path still names.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && SameFile(held, named)) {
      state_ = State::kOwned;
      // A copy that crashed while ending left its mark: this one runs.
      if (held.st_size != 0) {
        [[maybe_unused]] const int cleared = ::ftruncate(fd_, 0);
      }
      return;
    }
    ::close(fd_);
  }
}

void ExclusiveLockFile::MarkEnding() {
  if (state_ != State::kOwned) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(fd_, &kEndingMark, 1, 0);
}

SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& folder, std::string_view name,
                                       std::chrono::milliseconds ending_wait) {
  const std::filesystem::path path = LockFilePath(folder, name);
  const auto deadline = std::chrono::steady_clock::now() + ending_wait;
  for (;;) {
    lock_ = std::make_unique<ExclusiveLockFile>(path, /*wait=*/false);
    if (lock_->state() != State::kHeldByAnEndingCopy ||
        std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ExclusiveLockFile::~ExclusiveLockFile() {
  if (fd_ < 0) return;
  // Removed while still held, so no one can take the old file for a valid lock.
  if (state_ == State::kOwned) ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace platform::win
