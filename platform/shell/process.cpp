#include "platform/shell/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : start.environment) env.push_back(name + "=" + value);
  return env;
}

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

  bool Prepare(const std::filesystem::path& folder) {
    if (!folder.empty() && ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()) != 0) {
      return false;
    }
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

}  // namespace

bool StartProgram(const ProgramStart& start) {
  if (start.program.empty()) return false;
  SpawnSetup setup;
  if (!setup.Prepare(start.working_folder)) return false;

  std::vector<std::string> argv_texts;
  argv_texts.push_back(start.program.string());
  argv_texts.insert(argv_texts.end(), start.arguments.begin(), start.arguments.end());
  std::vector<std::string> env_texts = ChildEnvironment(start);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  pid_t pid = -1;
  const bool bare_name = start.program.string().find('/') == std::string::npos;
  const int rc = bare_name ? ::posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(),
                                            argv.data(), envp.data())
                           : ::posix_spawn(&pid, argv[0], setup.actions(), setup.attr(),
                                           argv.data(), envp.data());
  if (rc != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool OpenUrl(std::string_view url) {
  if (url.empty()) return false;
  return StartProgram({.program = "xdg-open", .arguments = {std::string(url)}});
}

}  // namespace platform::shell
