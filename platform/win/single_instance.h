#pragma once

#include <filesystem>
#include <string_view>

namespace platform::win {

// Marks the one running copy of a program: an exclusive flock on the file "<name>.lock" in a
// folder (usually the program folder). The kernel drops the lock with the process, so a copy
// that crashed never blocks the next start.
class SingleInstanceLock {
 public:
  enum class State {
    kOwned,          // this process is the running copy
    kHeldByAnother,  // another copy runs
    kUnavailable,    // the lock file could not be opened: nothing can be said, run anyway
  };

  SingleInstanceLock(const std::filesystem::path& folder, std::string_view name);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  State state() const { return state_; }

 private:
  int fd_ = -1;
  State state_ = State::kUnavailable;
};

}  // namespace platform::win
