/*
 * Tests the path helpers inside the test folder that ProgramFolderTest provides. Covers creating
 * folder chains with existing parts, trailing or doubled separators, the root, and a file in the
 * way. Also covers refusing relative and network-style paths, finding files, folders and dangling
 * links, and the module folder with and without the override variable.
 */
#include "common/path_helpers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/module_path.h"
#include "testing/harness/program_folder_fixture.h"

namespace common {
namespace {

namespace fs = std::filesystem;

class PathHelpers : public testing_support::ProgramFolderTest {
 protected:
  // Builds an absolute path under the test folder; rest is expected to start with '/'.
  std::string At(const std::string& rest) const { return folder().string() + rest; }
};

TEST_F(PathHelpers, CreateDirectoryChainMakesEveryMissingFolder) {
  // Because "a" already exists, only the deeper parts are created; "file" blocks the "/file/g"
  // case.
  fs::create_directory(folder() / "a");
  std::ofstream(folder() / "file") << "x";
  struct Case {
    const char* what;
    std::string path;
    bool result;
    const char* must_exist;  // relative to the test folder; null: nothing to check
  } cases[] = {
      {"only the first folder exists", At("/a/b/c"), true, "a/b/c"},
      {"trailing separator behaves the same", At("/a/d/e/"), true, "a/d/e"},
      {"an existing folder", At("/a"), true, "a"},
      {"doubled separators", At("//a//f"), true, "a/f"},
      {"the root alone", "/", true, nullptr},
      {"a file is in the way", At("/file/g"), false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateDirectoryChain(c.path), c.result) << c.what;
    if (c.must_exist) {
      EXPECT_TRUE(fs::is_directory(folder() / c.must_exist)) << c.what;
    }
  }
}

TEST_F(PathHelpers, CreateDirectoryChainRefusesPathsThatAreNotAbsolute) {
  const fs::path old_cwd = fs::current_path();
  // Running inside the test folder means a wrongly accepted relative path would create something
  // there and fail the is_empty check below.
  fs::current_path(folder());
  const char* paths[] = {"", "record/2014", "record", "./record", "//host/share/record"};
  for (const char* path : paths) {
    EXPECT_FALSE(CreateDirectoryChain(path)) << path;
  }
  // The working folder is restored before the checks, so a failure does not leave it changed.
  fs::current_path(old_cwd);
  EXPECT_TRUE(fs::is_empty(folder()));
  // "//host/share/record" must not be taken as the local path "/host".
  EXPECT_FALSE(fs::exists("/host"));
}

TEST_F(PathHelpers, IsFileExistFindsFilesFoldersAndLinks) {
  fs::create_directory(folder() / "dir");
  std::ofstream(folder() / "file.cfg") << "x";
  // The link target never exists, so only lstat can find "dangling".
  fs::create_symlink(folder() / "gone", folder() / "dangling");
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {At("/dir"), true},      {At("/dir/"), true},     {At("/file.cfg"), true},
      {At("/dangling"), true}, {At("/missing"), false}, {At("/file.cfg/x"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFileExist(c.path), c.exists) << c.path;
  }
}

TEST_F(PathHelpers, GetModuleFolderEndsInOneSeparator) {
  EXPECT_EQ(GetModuleFolder(), At("/"));
  // The override already ends in '/', and the result must not gain a second one.
  setenv(platform::win::kProgramFolderVariable, At("/").c_str(), 1);
  EXPECT_EQ(GetModuleFolder(), At("/"));
}

TEST(GetModuleFolder, IsTheFolderOfTheRunningProgramWithoutOverride) {
  unsetenv(platform::win::kProgramFolderVariable);
  // /proc/self/exe links to the running test binary.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(GetModuleFolder(), exe.parent_path().string() + "/");
}

}  // namespace
}  // namespace common
