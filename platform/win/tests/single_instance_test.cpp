#include "platform/win/single_instance.h"
#include "platform/win/module_path.h"
#include "platform/win/toolkit_runtime.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/scoped_variable.h"

extern char** environ;

namespace platform::win {
namespace {

using State = SingleInstanceLock::State;
constexpr char kName[] = "0xd4df162b,0xaa28";

// Sets or clears XDG_RUNTIME_DIR for its life and puts back what was there.
class RuntimeFolder : public testing_support::ScopedVariable {
 public:
  explicit RuntimeFolder(const std::optional<std::string>& value)
      : ScopedVariable("XDG_RUNTIME_DIR", value) {}
};

class SingleInstance : public testing_support::ProgramFolderTest {
 protected:
  // Runs a second copy in a child process: it takes the lock, reports what it got through a pipe
  // and then either ends (releasing the lock) or keeps running until it is killed.
  struct Copy {
    pid_t pid = -1;
    State state = State::kUnavailable;
  };
  Copy StartCopy(bool keep_running) { return StartCopy(keep_running, folder()); }
  Copy StartCopy(bool keep_running, const std::filesystem::path& guarded) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      SingleInstanceLock lock(guarded, kName);
      const char got = static_cast<char>(lock.state());
      if (::write(fds[1], &got, 1) != 1) ::_exit(2);
      while (keep_running) ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    char got = -1;
    EXPECT_EQ(::read(fds[0], &got, 1), 1);
    ::close(fds[0]);
    return {pid, static_cast<State>(got)};
  }
  static void Reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST_F(SingleInstance, SecondCopyFindsTheFirstRunning) {
  SingleInstanceLock first(folder(), kName);
  ASSERT_EQ(first.state(), State::kOwned);
  const Copy second = StartCopy(false);
  Reap(second.pid);
  EXPECT_EQ(second.state, State::kHeldByAnother);
}

TEST_F(SingleInstance, ReleasedWhenTheOwnerEnds) {
  {
    SingleInstanceLock first(folder(), kName);
    ASSERT_EQ(first.state(), State::kOwned);
  }
  const Copy next = StartCopy(false);
  Reap(next.pid);
  EXPECT_EQ(next.state, State::kOwned);
}

TEST_F(SingleInstance, ACrashedCopyDoesNotBlockTheNextStart) {
  const Copy running = StartCopy(true);
  ASSERT_EQ(running.state, State::kOwned);
  EXPECT_EQ(SingleInstanceLock(folder(), kName).state(), State::kHeldByAnother);
  ::kill(running.pid, SIGKILL);
  Reap(running.pid);
  EXPECT_EQ(SingleInstanceLock(folder(), kName).state(), State::kOwned);
}

// A copy whose window has gone holds its lock while it ends: a start waits for it (bounded)
// instead of finding it there and ending, and runs once it has gone.
TEST_F(SingleInstance, AStartWaitsForACopyThatIsEndingAndRunsOnceItHasGone) {
  auto ending = std::make_unique<SingleInstanceLock>(folder(), kName);
  ASSERT_EQ(ending->state(), State::kOwned);
  ending->MarkEnding();
  // A thread: a forked child would share the first one's lock.
  auto start = std::async(std::launch::async, [this] {
    return SingleInstanceLock(folder(), kName, std::chrono::minutes(1)).state();
  });
  EXPECT_EQ(start.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the start did not wait";
  ending.reset();
  EXPECT_EQ(start.get(), State::kOwned);
}

TEST_F(SingleInstance, AStartSaysWhenTheEndingCopyIsStillThereAfterTheWait) {
  SingleInstanceLock ending(folder(), kName);
  ASSERT_EQ(ending.state(), State::kOwned);
  ending.MarkEnding();
  EXPECT_EQ(SingleInstanceLock(folder(), kName, std::chrono::milliseconds(100)).state(),
            State::kHeldByAnEndingCopy);
}

// A copy that crashed while ending leaves its mark in the file; the next one clears it, so a
// start while that one runs finds it running, not ending.
TEST_F(SingleInstance, TheMarkOfACopyThatCrashedWhileEndingIsCleared) {
  const pid_t crashed = ::fork();
  if (crashed == 0) {
    SingleInstanceLock lock(folder(), kName);
    lock.MarkEnding();
    ::_exit(lock.state() == State::kOwned ? 0 : 1);
  }
  int status = 0;
  ::waitpid(crashed, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SingleInstanceLock next(folder(), kName);
  ASSERT_EQ(next.state(), State::kOwned);
  EXPECT_EQ(SingleInstanceLock(folder(), kName, std::chrono::minutes(1)).state(),
            State::kHeldByAnother);
}

TEST_F(SingleInstance, AProgramStartedByTheOwnerDoesNotInheritTheLock) {
  auto owner = std::make_unique<SingleInstanceLock>(folder(), kName);
  ASSERT_EQ(owner->state(), State::kOwned);
  pid_t child = -1;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  owner.reset();
  EXPECT_EQ(SingleInstanceLock(folder(), kName).state(), State::kOwned);
  ::kill(child, SIGKILL);
  Reap(child);
}

TEST_F(SingleInstance, NamesAreSeparateAndStayInsideTheFolder) {
  const RuntimeFolder none(std::nullopt);
  SingleInstanceLock rewindra(folder(), "REWINDRA");
  SingleInstanceLock stowbox(folder(), "Stowkit");
  SingleInstanceLock slashed(folder(), "../a/b");
  EXPECT_EQ(rewindra.state(), State::kOwned);
  EXPECT_EQ(stowbox.state(), State::kOwned);
  EXPECT_EQ(slashed.state(), State::kOwned);
  EXPECT_TRUE(std::filesystem::exists(folder() / ".._a_b.lock"));
}

// Lock files never stay behind in the folders a program keeps: they live in the runtime folder
// when there is one, and a released lock removes its file wherever it lives.
TEST_F(SingleInstance, LockFilesGoIntoTheRuntimeFolderAndLeaveWithTheLock) {
  const std::filesystem::path runtime = folder() / "runtime";
  std::filesystem::create_directory(runtime);
  for (const bool with_runtime : {true, false}) {
    const RuntimeFolder variable(with_runtime ? std::optional(runtime.string()) : std::nullopt);
    const std::filesystem::path guarded = folder() / (with_runtime ? "a" : "b");
    std::filesystem::create_directory(guarded);
    const std::filesystem::path path = LockFilePath(guarded, kName);
    EXPECT_EQ(path.parent_path(), with_runtime ? runtime / "suite" : guarded);
    {
      SingleInstanceLock lock(guarded, kName);
      ASSERT_EQ(lock.state(), State::kOwned);
      EXPECT_TRUE(std::filesystem::exists(path)) << path;
      EXPECT_EQ(StartCopy(false, guarded).state, State::kHeldByAnother);
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_empty(guarded)) << guarded;
  }
  // Two folders, two locks: the runtime folder tells them apart.
  const RuntimeFolder variable(runtime.string());
  SingleInstanceLock a(folder() / "a", kName);
  SingleInstanceLock b(folder() / "b", kName);
  EXPECT_EQ(a.state(), State::kOwned);
  EXPECT_EQ(b.state(), State::kOwned);
}

// Without a session's runtime folder the GUI programs give Qt one of their own (and their child
// programs inherit it): a lock taken before or after that, or by a program started from one, is
// the same file beside the folder it guards.
TEST_F(SingleInstance, TheRuntimeFolderGivenToTheToolkitLeavesLocksBesideTheirFolder) {
  const testing_support::ScopedVariable given(kToolkitRuntimeVariable, std::nullopt);
  const RuntimeFolder none(std::nullopt);
  const testing_support::ScopedVariable config("XDG_CONFIG_HOME", (folder() / "config").string());
  const testing_support::ScopedVariable over(kProgramFolderVariable, std::nullopt);
  const std::filesystem::path before = LockFilePath(folder(), kName);
  EXPECT_EQ(before, folder() / (std::string(kName) + ".lock"));
  ASSERT_EQ(GiveToolkitRuntimeFolder(), "");
  const std::filesystem::path runtime = folder() / "config" / "suite" / "runtime";
  EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), runtime.string());
  EXPECT_EQ(LockFilePath(folder(), kName), before);
  // A session's own runtime folder stays the lock files' place.
  const RuntimeFolder session((folder() / "session").string());
  std::filesystem::create_directory(folder() / "session");
  EXPECT_EQ(LockFilePath(folder(), kName).parent_path(), folder() / "session" / "suite");
  EXPECT_EQ(GiveToolkitRuntimeFolder(), "");
  EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), (folder() / "session").string());
}

TEST_F(SingleInstance, AWaitingLockGetsItWhenTheOwnerLetsGo) {
  const std::filesystem::path path = folder() / "com-registry.lock";
  auto first = std::make_unique<ExclusiveLockFile>(path, /*wait=*/true);
  ASSERT_EQ(first->state(), State::kOwned);
  EXPECT_EQ(ExclusiveLockFile(path, /*wait=*/false).state(), State::kHeldByAnother);
  // Another waits for it (a thread: a forked child would share the first one's lock): its answer
  // comes only once the first lets go.
  auto waiting = std::async(std::launch::async, [&path] {
    return ExclusiveLockFile(path, /*wait=*/true).state();
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the second lock did not wait";
  first.reset();
  const State got = waiting.get();
  EXPECT_EQ(got, State::kOwned);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SingleInstance, AFolderThatCannotHoldTheLockSaysSo) {
  EXPECT_EQ(SingleInstanceLock(folder() / "missing", kName).state(), State::kUnavailable);
}

}  // namespace
}  // namespace platform::win
