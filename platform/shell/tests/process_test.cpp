/*
 * Runs real child processes through StartProgram, RunProgram and OpenUrl. Most tests point the
 * argument recorder at a file in the fixture's folder, name the variables it should report, start
 * it, and then wait for its record of the arguments, working folder, environment and inherited
 * descriptors it saw.
 */
#include "platform/shell/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/harness/program_folder_fixture.h"
#include "testing/tools/arg_recorder/arg_record.h"

namespace platform::shell {
namespace {

using namespace std::chrono_literals;
using testing_support::ArgRecorderProgram;
using testing_support::WaitForArgRecord;

class StartProgramTest : public testing_support::ProgramFolderTest {
 protected:
  std::filesystem::path Out() const { return folder() / "record"; }
};

TEST_F(StartProgramTest, ArgumentsArriveVerbatimWithoutAShell) {
  // Texts that a shell would split, expand or chain must reach the program as they are.
  const std::vector<std::string> args = {"-c",          "1",          "a b",  "$(touch x)",
                                         "; rm -rf /", "'quoted\"", "*",    "",
                                         "line\nbreak", "\\back"};
  // If a shell had run the command, "$(touch x)" would have created x in the folder. The identical
  // vector and the missing x show that each text, including the empty one and the one with a
  // newline, arrived as a single argument.
  testing_support::AimArgRecorder(Out(), "");
  ASSERT_TRUE(StartProgram({.program = ArgRecorderProgram(), .arguments = args}));
  const auto record = WaitForArgRecord(Out(), 10s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, args);
  EXPECT_FALSE(std::filesystem::exists(folder() / "x"));
}

TEST_F(StartProgramTest, WorkingFolderAndChildOnlyEnvironment) {
  const auto work = folder() / "work";
  std::filesystem::create_directory(work);
  ::setenv("SHELL_TEST_REPLACED", "parent", 1);
  testing_support::AimArgRecorder(Out(), "SHELL_TEST_SECRET,SHELL_TEST_REPLACED,SHELL_TEST_NONE");
  ASSERT_TRUE(StartProgram({.program = ArgRecorderProgram(),
                            .working_folder = work,
                            .environment = {{"SHELL_TEST_SECRET", "pa ss"},
                                            {"SHELL_TEST_REPLACED", "child"}}}));
  const auto record = WaitForArgRecord(Out(), 10s);
  ::unsetenv("SHELL_TEST_REPLACED");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->working_folder, work.string());
  EXPECT_EQ(record->environment.at("SHELL_TEST_SECRET"), "pa ss");
  EXPECT_EQ(record->environment.at("SHELL_TEST_REPLACED"), "child");
  EXPECT_EQ(record->environment.at("SHELL_TEST_NONE"), std::nullopt);
  // The secret was given only to the child, so the parent's own environment never gained it.
  EXPECT_EQ(std::getenv("SHELL_TEST_SECRET"), nullptr);
}

TEST_F(StartProgramTest, ChildInheritsNoDescriptors) {
  // Opened without O_CLOEXEC, so it would reach the child unless the spawn closes it. The
  // descriptor is closed right after the start, whether or not the start succeeded.
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  testing_support::AimArgRecorder(Out(), "");
  const bool started = StartProgram({.program = ArgRecorderProgram()});
  ::close(leaked);
  ASSERT_TRUE(started);
  const auto record = WaitForArgRecord(Out(), 10s);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->inherited_descriptors.empty());
}

struct FailCase {
  const char* what;
  std::filesystem::path program;
  std::filesystem::path folder;
};

class StartFailures : public StartProgramTest, public testing::WithParamInterface<FailCase> {};

TEST_P(StartFailures, AreReported) {
  std::filesystem::path folder = GetParam().folder;
  EXPECT_FALSE(StartProgram({.program = GetParam().program, .working_folder = folder}));
}

// The cases fail in different places: an empty program before any spawn, a missing path in
// posix_spawn, a bare name absent from PATH in posix_spawnp, and a missing folder when the spawn
// changes into it.
INSTANTIATE_TEST_SUITE_P(
    Shell, StartFailures,
    testing::Values(FailCase{"empty", "", ""},
                    FailCase{"missing_path", "/nonexistent/program", ""},
                    FailCase{"missing_on_path", "no-such-program-here", ""},
                    FailCase{"missing_folder", ArgRecorderProgram(), "/nonexistent/folder"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(StartProgramTest, OpenUrlHandsTheUrlToTheOpenerAsOneArgument) {
  const auto bin = folder() / "bin";
  std::filesystem::create_directory(bin);
  // A link named xdg-open to the recorder, in a folder that becomes the whole PATH, is what
  // posix_spawnp finds. PATH is restored before any assertion can return early.
  std::filesystem::create_symlink(ArgRecorderProgram(), bin / "xdg-open");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.c_str(), 1);
  testing_support::AimArgRecorder(Out(), "");
  const bool opened = OpenUrl("ftp://127.0.0.1/sdcard");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened);
  const auto record = WaitForArgRecord(Out(), 10s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{"ftp://127.0.0.1/sdcard"});
  EXPECT_FALSE(OpenUrl(""));
}

}  // namespace
}  // namespace platform::shell

// true and false give exit statuses 0 and 1, and a missing path gives kNotStarted. sleep 30 under
// a 100 ms limit is killed and gives kTimedOut.
TEST(RunProgramTest, WaitsForTheExitStatusAndEndsAnOverrunningChild) {
  using platform::shell::RunProgram;
  EXPECT_EQ(RunProgram({.program = "true"}, std::chrono::seconds(10)), 0);
  EXPECT_EQ(RunProgram({.program = "false"}, std::chrono::seconds(10)), 1);
  EXPECT_EQ(RunProgram({.program = "/nonexistent/program"}, std::chrono::seconds(10)),
            platform::shell::kNotStarted);
  EXPECT_EQ(RunProgram({.program = "sleep", .arguments = {"30"}}, std::chrono::milliseconds(100)),
            platform::shell::kTimedOut);
}
