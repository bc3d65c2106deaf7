#include "platform/win/module_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's duration and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class UserFolders : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "suite-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  fs::path home_;
  // The folders are named after the running program: this test binary.
  const std::string name_ = "platform_win_tests";
};

TEST_F(UserFolders, WithoutOverrideSettingsAndDataGoToTheXdgFoldersMadePrivate) {
  ScopedVariable over(kProgramFolderVariable, std::nullopt);
  ScopedVariable config("XDG_CONFIG_HOME", (home_ / "config").string());
  ScopedVariable data("XDG_DATA_HOME", std::nullopt);
  ScopedVariable home("HOME", home_.string());
  ::umask(022);

  EXPECT_EQ(SettingsFolder(), home_ / "config" / "suite" / name_);
  EXPECT_EQ(DataFolder(), home_ / ".local" / "share" / "suite" / name_);
  for (const fs::path& folder :
       {home_ / "config", home_ / "config" / "suite", home_ / "config" / "suite" / name_,
        home_ / ".local" / "share" / "suite", home_ / ".local" / "share" / "suite" / name_}) {
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
}

TEST_F(UserFolders, AnOpenFolderLeftByAnOlderCopyIsMadePrivate) {
  ScopedVariable over(kProgramFolderVariable, std::nullopt);
  ScopedVariable config("XDG_CONFIG_HOME", home_.string());
  fs::create_directories(home_ / "suite" / name_);
  ::chmod((home_ / "suite").c_str(), 0755);
  ::chmod((home_ / "suite" / name_).c_str(), 0777);
  EXPECT_EQ(SettingsFolder(), home_ / "suite" / name_);
  EXPECT_EQ(ModeOf(home_ / "suite"), 0700u);
  EXPECT_EQ(ModeOf(home_ / "suite" / name_), 0700u);
}

TEST_F(UserFolders, ARelativeXdgValueIsIgnoredAsTheRulesSay) {
  ScopedVariable over(kProgramFolderVariable, std::nullopt);
  ScopedVariable config("XDG_CONFIG_HOME", "relative/config");
  ScopedVariable home("HOME", home_.string());
  EXPECT_EQ(SettingsFolder(), home_ / ".config" / "suite" / name_);
}

TEST_F(UserFolders, AMissingOverrideFolderIsMadePrivate) {
  // A session's Center hands its playback program a part of its folder that may not exist yet.
  ScopedVariable over(kProgramFolderVariable, (home_ / "session" / "playback").string());
  ::umask(022);
  EXPECT_EQ(SettingsFolder(), home_ / "session" / "playback");
  EXPECT_EQ(ModeOf(home_ / "session" / "playback"), 0700u);
  EXPECT_EQ(DataFolder(), home_ / "session" / "playback");
}

TEST_F(UserFolders, TheOverrideTakesEverythingAndReadOnlyFilesFallBackToTheInstall) {
  ScopedVariable over(kProgramFolderVariable, home_.string());
  ScopedVariable config("XDG_CONFIG_HOME", (home_ / "config").string());
  EXPECT_EQ(SettingsFolder(), home_);
  EXPECT_EQ(DataFolder(), home_);
  EXPECT_FALSE(fs::exists(home_ / "config"));

  const fs::path install = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(InstallFolder(), install);
  // Not in the override folder: the installed one.
  EXPECT_EQ(InstalledFile("logo.bmp"), install / "logo.bmp");
  EXPECT_EQ(InstalledFolder("language"), install);
  // A copy in the override folder wins.
  std::ofstream(home_ / "logo.bmp") << "BM";
  fs::create_directories(home_ / "language");
  EXPECT_EQ(InstalledFile("logo.bmp"), home_ / "logo.bmp");
  EXPECT_EQ(InstalledFolder("language"), home_);
}

}  // namespace
}  // namespace platform::win
