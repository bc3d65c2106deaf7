#include "platform/win/single_instance.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "testing/harness/program_folder_fixture.h"

extern char** environ;

namespace platform::win {
namespace {

using State = SingleInstanceLock::State;
constexpr char kName[] = "0xd4df162b,0xaa28";

class SingleInstance : public testing_support::ProgramFolderTest {
 protected:
  // Runs a second copy in a child process: it takes the lock, reports what it got through a pipe
  // and then either ends (releasing the lock) or keeps running until it is killed.
  struct Copy {
    pid_t pid = -1;
    State state = State::kUnavailable;
  };
  Copy StartCopy(bool keep_running) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      SingleInstanceLock lock(folder(), kName);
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
  SingleInstanceLock rewindra(folder(), "REWINDRA");
  SingleInstanceLock stowbox(folder(), "Stowkit");
  SingleInstanceLock slashed(folder(), "../a/b");
  EXPECT_EQ(rewindra.state(), State::kOwned);
  EXPECT_EQ(stowbox.state(), State::kOwned);
  EXPECT_EQ(slashed.state(), State::kOwned);
  EXPECT_TRUE(std::filesystem::exists(folder() / ".._a_b.lock"));
}

TEST_F(SingleInstance, AFolderThatCannotHoldTheLockSaysSo) {
  EXPECT_EQ(SingleInstanceLock(folder() / "missing", kName).state(), State::kUnavailable);
}

}  // namespace
}  // namespace platform::win
