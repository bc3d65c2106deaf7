/*
 * Runs a program as a child through posix_spawn with an edited copy of the environment, then
 * signals it and waits a bounded time for it to end. A ChildProcess owns its pid until WaitExit
 * reaps it or the destructor kills and reaps it. The rest are test helpers: an entry that turns
 * off the sanitizer's leak check, a clean-exit-on-signal check, an inotify count of a file's
 * openings and a polling wait.
 */
#include "testing/harness/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env;
  auto overridden = [&](const std::string& entry) {
    for (const auto& given : environment) {
      // The '=' is compared too, so giving PATH drops an inherited PATH entry but keeps PATHX.
      if (entry.compare(0, given.first.size() + 1, given.first + "=") == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  // The pointers point into the strings' own buffers, so args and env must outlive the spawn call.
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    // A failed spawn leaves pid_ at -1, so started() is false and the other methods do nothing.
    pid_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void ChildProcess::Signal(int signal_number) const {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  // The process's descriptor becomes readable when it ends: no looking again and again.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd < 0) return std::nullopt;
  pollfd p{pidfd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  ::close(pidfd);
  // On timeout or a poll error the child is left unreaped and pid_ is kept, so the destructor
  // still kills it.
  if (ready != 1) return std::nullopt;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, pid_ of -1 keeps the destructor from signalling a pid the system may have given
  // to another process.
  pid_ = -1;
  return status;
}

std::vector<std::pair<std::string, std::string>> NoLeakCheckAtExit() {
  const char* options = std::getenv("ASAN_OPTIONS");
  if (options == nullptr) return {};
  // Appended after ':' so the options already set stay in force.
  return {{"ASAN_OPTIONS", std::string(options) + ":detect_leaks=0"}};
}

void ExpectEndsOn(ChildProcess& child, int signal_number, const std::string& name,
                  std::chrono::milliseconds bound, std::chrono::milliseconds limit) {
  const auto told = std::chrono::steady_clock::now();
  child.Signal(signal_number);
  const std::optional<int> status = child.WaitExit(limit);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - told);
  ASSERT_TRUE(status.has_value()) << name << " did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_LT(took, bound);
}

FileOpenCount::FileOpenCount(const std::string& file)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ >= 0) ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
}

FileOpenCount::~FileOpenCount() {
  if (fd_ >= 0) ::close(fd_);
}

int FileOpenCount::Read() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    // The descriptor is non-blocking, so the loop stops once the queued events are drained; opens_
    // keeps growing across calls.
    const ssize_t got = fd_ >= 0 ? ::read(fd_, buffer, sizeof buffer) : -1;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_OPEN) != 0) ++opens_;
      // Each event is followed by len bytes of name, so the next one starts past both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opens_;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testing_support
