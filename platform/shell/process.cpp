/*
 * Starts child programs with posix_spawn from an argument vector, never through a shell. Spawn
 * collects the child's file actions and signal attributes in a SpawnSetup, builds argv and envp
 * from ProgramStart, and uses posix_spawnp for a bare name or posix_spawn for a path. StartProgram
 * reaps the child on a detached thread, RunProgram polls it until it exits or a deadline kills it,
 * and OpenUrl hands a single URL to xdg-open.
 */
#include "platform/shell/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform::shell {
namespace {

// The parent's environment with the start's own variables in place of any of the same name.
std::vector<std::string> ChildEnvironment(const ProgramStart& start) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : start.environment) {
      // An entry matches only when the name is followed by '=', so FOO does not replace
      // FOOBAR=.... Matched entries are dropped here, and the start's own pairs are appended after
      // the loop.
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : start.environment) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into the strings held by texts, so that vector must outlive the returned
// array and must not be resized in the meantime. The final null ends the list, as argv and envp
// require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attr_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool Prepare(const std::filesystem::path& folder, bool discard_output,
               const std::filesystem::path& output) {
    if (!folder.empty() && ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()) != 0) {
      return false;
    }
    // When output is discarded, descriptor 1 goes to output_file (created or truncated with mode
    // 0600), or to /dev/null if none is given, and descriptor 2 always goes to /dev/null.
    if (discard_output &&
        (::posix_spawn_file_actions_addopen(
             &actions_, 1, output.empty() ? "/dev/null" : output.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC, 0600) != 0 ||
         ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) != 0)) {
      return false;
    }
    // Closes every descriptor from 3 upward in the child, so only descriptors 0 to 2 reach it.
    if (::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) != 0) return false;
    // The program ignores SIGPIPE for its sockets; the child must not inherit that.
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    ::sigemptyset(&none);
    return ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
           ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The child's id, or -1 when it could not be started.
pid_t Spawn(const ProgramStart& start, bool discard_output) {
  if (start.program.empty()) return -1;
  SpawnSetup setup;
  if (!setup.Prepare(start.working_folder, discard_output, start.output_file)) return -1;

  std::vector<std::string> argv_texts;
  argv_texts.push_back(start.program.string());
  argv_texts.insert(argv_texts.end(), start.arguments.begin(), start.arguments.end());
  std::vector<std::string> env_texts = ChildEnvironment(start);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  pid_t pid = -1;
  // A program name without a slash is looked up on PATH by posix_spawnp; a name with a slash is
  // used as given by posix_spawn.
  const bool bare_name = start.program.string().find('/') == std::string::npos;
  const int rc = bare_name ? ::posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(),
                                            argv.data(), envp.data())
                           : ::posix_spawn(&pid, argv[0], setup.actions(), setup.attr(),
                                           argv.data(), envp.data());
  return rc == 0 ? pid : -1;
}

}  // namespace

bool StartProgram(const ProgramStart& start) {
  const pid_t pid = Spawn(start, false);
  if (pid < 0) return false;
  // The detached thread waits for this one pid only, and retries whenever a signal interrupts the
  // wait.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

int RunProgram(const ProgramStart& start, std::chrono::milliseconds limit) {
  const pid_t pid = Spawn(start, true);
  if (pid < 0) return kNotStarted;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polls every 5 ms with WNOHANG so the deadline can be checked between polls. At the deadline
  // the child is killed and then reaped with a blocking wait.
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return kNotStarted;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only a normal exit yields the program's own status; any other end returns kTimedOut.
  return WIFEXITED(status) ? WEXITSTATUS(status) : kTimedOut;
}

bool OpenUrl(std::string_view url) {
  if (url.empty()) return false;
  return StartProgram({.program = "xdg-open", .arguments = {std::string(url)}});
}

}  // namespace platform::shell
