#include "platform/shell/trusted_program.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/scoped_variable.h"

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

using TrustedProgramTest = testing_support::ProgramFolderTest;

// A program is taken only where no other user could have put or changed it: the modes of the
// file and its folders decide, and a link is judged (and run) as the file it names.
TEST_F(TrustedProgramTest, OnlyWhatNoOtherUserCouldChangeIsTaken) {
  struct Case {
    const char* what;
    fs::perms folder_mode;
    fs::perms file_mode;
    bool through_link;  // the program named by a link in a folder anyone may write
    bool taken;
  } cases[] = {
      {"the user's folder and program", fs::perms(0755), fs::perms(0755), false, true},
      {"a private folder", fs::perms(0700), fs::perms(0700), false, true},
      {"a sticky folder anyone may write, as /tmp", fs::perms(01777), fs::perms(0755), false, true},
      {"a link to it from a folder anyone may write", fs::perms(0755), fs::perms(0755), true, true},
      {"a folder anyone may write", fs::perms(0777), fs::perms(0755), false, false},
      {"a folder its group may write", fs::perms(0775), fs::perms(0755), false, false},
      {"a program anyone may write", fs::perms(0755), fs::perms(0757), false, false},
      {"a program its group may write", fs::perms(0755), fs::perms(0775), false, false},
      {"a file that does not run", fs::perms(0755), fs::perms(0644), false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path top = folder() / std::to_string(++n);
    const fs::path program = top / "bin" / "tool";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, c.file_mode);
    fs::permissions(program.parent_path(), c.folder_mode);
    fs::path named = program;
    if (c.through_link) {
      fs::create_directories(top / "open");
      fs::permissions(top / "open", fs::perms::all);
      named = top / "open" / "tool";
      fs::create_symlink(program, named);
    }
    EXPECT_EQ(TrustedProgram(named), c.taken ? fs::canonical(program) : fs::path());
    fs::permissions(program.parent_path(), fs::perms(0755));
  }
  EXPECT_EQ(TrustedProgram(folder() / "missing"), fs::path());
}

// The given folder first, then PATH's absolute folders in their order; a relative entry (the
// current folder) and a folder others may write are passed over.
TEST_F(TrustedProgramTest, TheFolderFirstThenTheAbsoluteFoldersOfPath) {
  const auto make = [&](const fs::path& file, fs::perms folder_mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms(0755));
    fs::permissions(file.parent_path(), folder_mode);
    return fs::canonical(file);
  };
  const fs::path beside = make(folder() / "beside" / "tool", fs::perms(0755));
  make(folder() / "open" / "tool", fs::perms(0777));
  const fs::path second = make(folder() / "second" / "other", fs::perms(0755));
  const fs::path third = make(folder() / "third" / "tool", fs::perms(0755));
  make(folder() / "tool", fs::perms(0755));
  const fs::path cwd = fs::current_path();
  fs::current_path(folder());
  const testing_support::ScopedVariable path(
      "PATH", "." + std::string(":") + ":" + (folder() / "open").string() + ":" +
                  (folder() / "second").string() + ":" + (folder() / "third").string());
  EXPECT_EQ(FindTrustedProgram({"tool"}, folder() / "beside"), beside);
  EXPECT_EQ(FindTrustedProgram({"tool"}, {}), third);
  EXPECT_EQ(FindTrustedProgram({"tool", "other"}, {}), second);
  EXPECT_EQ(FindTrustedProgram({"tool"}, folder() / "nothing-here"), third);
  EXPECT_EQ(FindTrustedProgram({"none"}, {}), fs::path());
  fs::current_path(cwd);
  fs::permissions(folder() / "open", fs::perms(0755));
}

}  // namespace
}  // namespace platform::shell
