#pragma once
// A program of the suite run as a process of its own, for tests of what it does as a whole
// (told to end, its exit); killed when the test ends with it still running.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts `program` with `arguments` and this process's environment, in which `environment`
  // sets (or replaces) variables.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {},
               const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int signal_number) const;
  // Waits for the process to end, at most `limit`: its wait status, or nothing when it is still
  // running then.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
};

// What a child process of a sanitizer build is given besides: the leak check at exit of an
// address-sanitizer build is the sanitizer's own work after the program has ended, not part of
// its exit. Empty in other builds.
std::vector<std::pair<std::string, std::string>> NoLeakCheckAtExit();

// Sends `signal_number` to the child and checks that it ends with status 0 within `bound`;
// waits at most `limit` for it. `name` names the program in a failure.
void ExpectEndsOn(ChildProcess& child, int signal_number, const std::string& name,
                  std::chrono::milliseconds bound, std::chrono::milliseconds limit);

// Counts the openings of one file, whoever makes them (inotify), as a process's attempts on it.
class FileOpenCount {
 public:
  explicit FileOpenCount(const std::string& file);
  ~FileOpenCount();
  FileOpenCount(const FileOpenCount&) = delete;
  FileOpenCount& operator=(const FileOpenCount&) = delete;

  // The openings seen so far.
  int Read();

 private:
  int fd_;
  int opens_ = 0;
};

// Looks at what a process does (a file it writes, a connection it makes) every 20 ms until
// `done` answers true, for at most `limit`; whether it did.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace testing_support
