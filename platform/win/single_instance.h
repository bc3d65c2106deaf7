#pragma once

#include <filesystem>
#include <string_view>

namespace platform::win {

// Where the lock named `name` guarding `folder` lives: in the user's runtime folder
// ($XDG_RUNTIME_DIR/suite, private, emptied at log-out) under a name made of the folder's device
// and inode and `name`, or, without a usable runtime folder, as "<name>.lock" in `folder` itself.
// A '/' in the name becomes '_', so the file stays where it belongs.
std::filesystem::path LockFilePath(const std::filesystem::path& folder, std::string_view name);

// An exclusive flock on a lock file, removed again when the lock is released, so a program that
// ends leaves no lock file behind. The kernel drops the lock with the process: a copy that
// crashed never blocks the next one (its file is taken over).
class ExclusiveLockFile {
 public:
  enum class State {
    kOwned,          // this process holds the lock
    kHeldByAnother,  // another holds it (only when not waiting)
    kUnavailable,    // the lock file could not be opened: nothing can be said
  };

  // Waits for the lock when `wait`, else gives up at once when another holds it.
  ExclusiveLockFile(std::filesystem::path path, bool wait);
  ~ExclusiveLockFile();
  ExclusiveLockFile(const ExclusiveLockFile&) = delete;
  ExclusiveLockFile& operator=(const ExclusiveLockFile&) = delete;

  State state() const { return state_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  State state_ = State::kUnavailable;
};

// Marks the one running copy of a program: the lock file LockFilePath(folder, name), not waited
// for. `folder` is the one the copies share (usually the program's settings folder).
class SingleInstanceLock {
 public:
  using State = ExclusiveLockFile::State;

  SingleInstanceLock(const std::filesystem::path& folder, std::string_view name)
      : lock_(LockFilePath(folder, name), /*wait=*/false) {}

  State state() const { return lock_.state(); }

 private:
  ExclusiveLockFile lock_;
};

}  // namespace platform::win
