// Rewindra and Stowbox run as the programs they are, in processes of their own, logged in to the
// simulated recorder: told to end (SIGTERM, SIGINT) they close as their window does and leave no
// lock file, and a start while the last copy is still closing waits for it and then runs.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/single_instance.h"
#include "testing/harness/child_process.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/scoped_variable.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win::SingleInstanceLock;

// The programs' bound, and what a sanitizer build (several times slower) is given for it.
constexpr std::chrono::milliseconds kExitBound = 2000ms * SUITE_TIME_SCALE;
constexpr auto kStartBound = 60s * SUITE_TIME_SCALE;
constexpr const char* kPassword = "Secr3tPw";

struct Program {
  const char* name;
  const char* path;
  const char* lock;  // the name of its single-instance lock
};
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }
const Program kPrograms[] = {{"Rewindra", REWINDRA_PROGRAM, "REWINDRA"},
                             {"Stowbox", STOWBOX_PROGRAM, "Stowkit"}};

class ProgramEnd : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // A runtime folder of the test's own holds the lock files the copies share.
    runtime_ = folder() / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    runtime_variable_ = std::make_unique<testing_support::ScopedVariable>(
        "XDG_RUNTIME_DIR", runtime_.string());
    sim::SimRecorderOptions options;
    options.password = kPassword;
    options.channels = 2;
    recorder_ = std::make_unique<sim::SimRecorder>(options);
    ASSERT_TRUE(recorder_->listening());
  }
  void TearDown() override {
    recorder_.reset();
    runtime_variable_.reset();
    ProgramFolderTest::TearDown();
  }

  // The program started with the recorder on its command line, as Rewindra's and Center's
  // buttons start it; it logs in as soon as its window is up.
  std::unique_ptr<testing_support::ChildProcess> Start(const Program& program) {
    std::vector<std::pair<std::string, std::string>> environment = {
        {"SUITE_PROGRAM_FOLDER", folder().string()},
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"SUITE_DEVICE_PASSWORD", kPassword},
        {"QT_QPA_PLATFORM", "offscreen"}};
    for (auto& entry : testing_support::NoLeakCheckAtExit()) environment.push_back(entry);
    return std::make_unique<testing_support::ChildProcess>(
        program.path,
        std::vector<std::string>{"-c", "1", "127.0.0.1", std::to_string(recorder_->port()), "admin"},
        environment);
  }

  // Logins the recorder accepted: a copy's window is up and running its loop.
  std::size_t AcceptedLogins() const { return recorder_->AcceptedLogins(); }

  fs::path LockFile(const Program& program) const {
    return platform::win::LockFilePath(folder(), program.lock);
  }

  // Ends the copy with `signal_number` and checks that it closed as its window does.
  void ExpectEndsOn(testing_support::ChildProcess& copy, int signal_number, const Program& program) {
    ASSERT_NO_FATAL_FAILURE(testing_support::ExpectEndsOn(copy, signal_number, program.name,
                                                           kExitBound, 30s * SUITE_TIME_SCALE));
    EXPECT_FALSE(fs::exists(LockFile(program))) << "the lock file stayed";
  }

  fs::path runtime_;
  std::unique_ptr<testing_support::ScopedVariable> runtime_variable_;
  std::unique_ptr<sim::SimRecorder> recorder_;
};

class ToldToEnd : public ProgramEnd,
                  public testing::WithParamInterface<std::tuple<Program, int>> {};

TEST_P(ToldToEnd, ClosesAsItsWindowDoesAndRemovesItsLockFile) {
  const auto& [program, signal_number] = GetParam();
  auto copy = Start(program);
  ASSERT_TRUE(copy->started());
  ASSERT_TRUE(testing_support::WaitUntil([&] { return AcceptedLogins() == 1; }, kStartBound))
      << program.name << " never logged in";
  ASSERT_TRUE(fs::exists(LockFile(program)));
  ExpectEndsOn(*copy, signal_number, program);
}

INSTANTIATE_TEST_SUITE_P(Table, ToldToEnd,
                         testing::Combine(testing::ValuesIn(kPrograms),
                                          testing::Values(SIGTERM, SIGINT)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == SIGTERM ? "Sigterm" : "Sigint");
                         });

// What the recorder leaves hanging when the program is told to end.
struct Hang {
  const char* name;
  bool login;                // the login is never answered
  sim::SimListFault list;    // how a request for the day's lists is answered
  std::uint8_t request;      // the request the program is in when told to end
};
void PrintTo(const Hang& hang, std::ostream* os) { *os << hang.name; }
const Hang kHangs[] = {{"LoginUnanswered", true, sim::SimListFault::kNone, 0},
                       {"ListUnanswered", false, sim::SimListFault::kUnanswered, 200}};

class ToldToEndWhileWaiting : public ProgramEnd,
                              public testing::WithParamInterface<std::tuple<Program, Hang>> {};

// Told to end while its login or its day's list fetch waits on a recorder that never answers,
// the program cancels it and ends within the bound, as it does otherwise.
TEST_P(ToldToEndWhileWaiting, CancelsTheWaitAndEndsAtOnce) {
  const auto& [program, hang] = GetParam();
  sim::SimRecorderOptions options;
  options.password = kPassword;
  options.channels = 2;
  options.unanswered_login = hang.login;
  options.list_fault = hang.list;
  recorder_ = std::make_unique<sim::SimRecorder>(options);
  ASSERT_TRUE(recorder_->listening());
  auto copy = Start(program);
  ASSERT_TRUE(copy->started());
  const auto asked = [&] {
    for (const auto& r : recorder_->Requests()) {
      if (r.command == hang.request) return true;
    }
    return false;
  };
  ASSERT_TRUE(testing_support::WaitUntil(asked, kStartBound))
      << program.name << " never sent request " << int{hang.request};
  ExpectEndsOn(*copy, SIGTERM, program);
}

// Stowbox fetches a day's lists only for a backup (see the backup window's tests).
INSTANTIATE_TEST_SUITE_P(
    Table, ToldToEndWhileWaiting,
    testing::Values(std::make_tuple(kPrograms[0], kHangs[0]), std::make_tuple(kPrograms[0], kHangs[1]),
                    std::make_tuple(kPrograms[1], kHangs[0])),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

class SecondStart : public ProgramEnd, public testing::WithParamInterface<Program> {};

// The last copy holds its lock while it closes (its window gone): a new start waits for it,
// trying the lock again and again, and runs once it has gone.
TEST_P(SecondStart, WhileTheLastCopyClosesWaitsForItAndRuns) {
  const Program& program = GetParam();
  auto closing = std::make_unique<SingleInstanceLock>(folder(), program.lock);
  ASSERT_EQ(closing->state(), SingleInstanceLock::State::kOwned);
  closing->MarkEnding();
  testing_support::FileOpenCount opens(LockFile(program).string());
  auto copy = Start(program);
  ASSERT_TRUE(copy->started());
  // A start that gave up at its first look (and ended) never looks a second time.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return opens.Read() >= 2; }, kStartBound))
      << "the new start did not wait for the closing copy";
  EXPECT_EQ(AcceptedLogins(), 0u);
  closing.reset();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return AcceptedLogins() == 1; }, kStartBound))
      << program.name << " never started";
  ExpectEndsOn(*copy, SIGTERM, program);
}

INSTANTIATE_TEST_SUITE_P(Table, SecondStart, testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
