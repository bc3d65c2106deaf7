#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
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
    kOwned,               // this process holds the lock
    kHeldByAnother,       // another holds it (only when not waiting)
    kHeldByAnEndingCopy,  // another holds it and has marked itself ending (MarkEnding)
    kUnavailable,         // the lock file could not be opened: nothing can be said
  };

  // Waits for the lock when `wait`, else gives up at once when another holds it.
  ExclusiveLockFile(std::filesystem::path path, bool wait);
  ~ExclusiveLockFile();
  ExclusiveLockFile(const ExclusiveLockFile&) = delete;
  ExclusiveLockFile& operator=(const ExclusiveLockFile&) = delete;

  State state() const { return state_; }
  // The owner is ending (its window gone, its teardown under way): from now on another finds
  // the lock kHeldByAnEndingCopy. The mark lives in the lock file and goes with it.
  void MarkEnding();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  State state_ = State::kUnavailable;
};

// Marks the one running copy of a program: the lock file LockFilePath(folder, name). `folder` is
// the one the copies share (usually the program's settings folder). A running copy is not
// waited for; a copy that is ending (MarkEnding) is, up to `ending_wait`, so that a start while
// the last copy closes starts once it has gone instead of finding it still there.
class SingleInstanceLock {
 public:
  using State = ExclusiveLockFile::State;
  static constexpr std::chrono::milliseconds kEndingWait{5000};

  // Waits (sleeping, before any window exists) only for an ending copy; kHeldByAnEndingCopy
  // when that copy was still there after the wait.
  SingleInstanceLock(const std::filesystem::path& folder, std::string_view name,
                     std::chrono::milliseconds ending_wait = kEndingWait);

  State state() const { return lock_->state(); }
  // This copy ends: a start from now on waits for it.
  void MarkEnding() { lock_->MarkEnding(); }

 private:
  std::unique_ptr<ExclusiveLockFile> lock_;
};

}  // namespace platform::win
