#include "platform/win/module_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/scoped_variable.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

using testing_support::ScopedVariable;

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class UserFolders : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(home_.empty()); }
  const testing_support::TempFolder home_folder_{"suite-home"};
  const fs::path home_ = home_folder_.path();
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

// The suite's folder linked by the user to a folder elsewhere is used, and the folder it names
// keeps its mode: the link is not followed for the mode change.
TEST_F(UserFolders, ALinkedSuiteFolderIsUsedWithoutChangingItsTarget) {
  ScopedVariable over(kProgramFolderVariable, std::nullopt);
  ScopedVariable config("XDG_CONFIG_HOME", (home_ / "config").string());
  ScopedVariable data("XDG_DATA_HOME", (home_ / "data").string());
  fs::create_directories(home_ / "config");
  fs::create_directories(home_ / "shared");
  ::chmod((home_ / "shared").c_str(), 0755);
  fs::create_directory_symlink(home_ / "shared", home_ / "config" / "suite");
  EXPECT_EQ(CheckUserFolders(), "");
  EXPECT_EQ(ModeOf(home_ / "shared"), 0755u);
  EXPECT_EQ(ModeOf(home_ / "shared" / name_), 0700u);
  EXPECT_EQ(SettingsFolder(), home_ / "config" / "suite" / name_);
}

// Each folder the suite keeps below a base folder is made private, however deep and whatever an
// older copy left; the base is not the suite's and keeps its mode.
TEST_F(UserFolders, OwnFoldersBelowABaseArePrivateAndTheBaseKeepsItsMode) {
  ::umask(022);
  const fs::path below = fs::path("filelist") / "127.0.0.1-5000" / "20261212";
  fs::create_directories(home_ / "filelist" / "127.0.0.1-5000");
  for (const fs::path& open : {home_, home_ / "filelist", home_ / "filelist" / "127.0.0.1-5000"}) {
    ::chmod(open.c_str(), 0755);
  }
  EXPECT_EQ(MakeOwnFolders(home_, below / "01"), "");
  EXPECT_EQ(ModeOf(home_), 0755u);
  for (fs::path folder = home_ / below / "01"; folder != home_; folder = folder.parent_path()) {
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  std::ofstream(home_ / below / "02") << "x";
  EXPECT_NE(MakeOwnFolders(home_, below / "02").find((home_ / below / "02").string()),
            std::string::npos);
}

// Without HOME (or with one that names no folder) the user's base folders are below the home
// the password database gives, never in the current or a shared folder.
TEST_F(UserFolders, WithoutHomeTheBaseFoldersAreInThePasswordDatabasesHome) {
  const fs::path passwd_home = ::getpwuid(::getuid())->pw_dir;
  ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
  ScopedVariable data("XDG_DATA_HOME", std::nullopt);
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("relative")}) {
    SCOPED_TRACE(value.value_or("(no HOME)"));
    ScopedVariable home("HOME", value);
    EXPECT_EQ(UserBaseFolder(UserBase::kSettings), passwd_home / ".config");
    EXPECT_EQ(UserBaseFolder(UserBase::kData), passwd_home / ".local" / "share");
  }
}

struct UnusableCase {
  const char* what;
  std::function<void(const fs::path& home)> arrange;
  const char* message;  // a part of what the program is told
};

// Folders the program cannot keep its files in are named with the reason, so it can say so
// instead of running on as if it saved.
TEST_F(UserFolders, AnUnusableFolderIsNamedWithTheReason) {
  const UnusableCase cases[] = {
      {"a file where the suite's folder belongs",
       [](const fs::path& home) {
         fs::create_directories(home / "config");
         std::ofstream(home / "config" / "suite") << "x";
       },
       "config/suite"},
      {"a file where the program's folder belongs",
       [](const fs::path& home) {
         fs::create_directories(home / "data" / "suite");
         std::ofstream(home / "data" / "suite" / "platform_win_tests") << "x";
       },
       "data/suite/platform_win_tests is not a folder"},
      {"a link to nowhere",
       [](const fs::path& home) {
         fs::create_directories(home / "config");
         fs::create_directory_symlink(home / "gone", home / "config" / "suite");
       },
       "config/suite"},
  };
  for (const UnusableCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = home_ / c.what;
    fs::create_directories(home);
    ScopedVariable over(kProgramFolderVariable, std::nullopt);
    ScopedVariable config("XDG_CONFIG_HOME", (home / "config").string());
    ScopedVariable data("XDG_DATA_HOME", (home / "data").string());
    c.arrange(home);
    EXPECT_NE(CheckUserFolders().find(c.message), std::string::npos) << CheckUserFolders();
  }
}

TEST_F(UserFolders, AFolderOfAnotherUserIsRefused) {
  ScopedVariable over(kProgramFolderVariable, std::nullopt);
  ScopedVariable config("XDG_CONFIG_HOME", (home_ / "config").string());
  ScopedVariable data("XDG_DATA_HOME", (home_ / "data").string());
  fs::create_directories(home_ / "config" / "suite" / name_);
  if (::chown((home_ / "config" / "suite" / name_).c_str(), ::geteuid() + 1, -1) != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
  ::chmod((home_ / "config" / "suite" / name_).c_str(), 0755);
  EXPECT_NE(CheckUserFolders().find("belongs to another user"), std::string::npos);
  EXPECT_EQ(ModeOf(home_ / "config" / "suite" / name_), 0755u);
}

// A link put in the suite folder's place by another user, even to a folder of the user's own, is
// refused and named: the stranger chose where the user's files would go.
TEST_F(UserFolders, ALinkOfAnotherUserInTheSuiteFoldersPlaceIsRefused) {
  ScopedVariable over(kProgramFolderVariable, std::nullopt);
  ScopedVariable config("XDG_CONFIG_HOME", (home_ / "config").string());
  ScopedVariable data("XDG_DATA_HOME", (home_ / "data").string());
  fs::create_directories(home_ / "config");
  fs::create_directories(home_ / "chosen");
  const fs::path link = home_ / "config" / "suite";
  fs::create_directory_symlink(home_ / "chosen", link);
  if (::lchown(link.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "only root can give a link to another user";
  }
  const std::string said = CheckUserFolders();
  EXPECT_NE(said.find(link.string() + " is a link made by another user"), std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(home_ / "chosen" / name_));
}

// A home folder that cannot hold folders is said so; nothing falls back to wherever the program
// was started.
TEST_F(UserFolders, AnUnusableHomeFolderIsSaidSo) {
  ScopedVariable over(kProgramFolderVariable, std::nullopt);
  ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
  ScopedVariable data("XDG_DATA_HOME", std::nullopt);
  std::ofstream(home_ / "file") << "x";
  ScopedVariable home("HOME", (home_ / "file").string());
  const std::string unmade = "cannot make the folder " + (home_ / "file" / ".config").string();
  EXPECT_NE(CheckUserFolders().find(unmade), std::string::npos) << CheckUserFolders();
  EXPECT_EQ(SettingsFolder(), home_ / "file" / ".config" / "suite" / name_);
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
