/*
 * Checks FindPlantedEntry, which names an entry on a path that another user made where it could
 * steer the program's writes. Also checks CreateNewFile, which picks the next free numbered name
 * without following a link. The fixture supplies the user's own folder and a separate shared one.
 */
#include "platform/win/planted_entry.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/new_file.h"
#include "testing/harness/program_folder_fixture.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// This number must appear in the message for a planted entry.
constexpr uid_t kStranger = 1002;

// `folder()` stands for the user's own folders (the program-folder override); `shared_` for a
// folder outside them, as /tmp or a folder the user chose is.
class PlantedEntry : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    ASSERT_FALSE(shared_.empty());
  }
  const testing_support::TempFolder shared_folder_{"suite-shared"};
  const fs::path shared_ = shared_folder_.path();
};

TEST_F(PlantedEntry, AnotherUsersLinkAnywhereAndAnotherUsersEntryInTheUsersFolders) {
  // Handing an entry to kStranger needs lchown as root, so ordinary runs skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file or link to another user";
  enum Kind { kFolder, kLink };
  const struct {
    const char* name;
    bool inside;  // in the user's own folders
    Kind kind;
    bool strangers;
    const char* below;  // what the program writes below the entry
    bool planted;
  } cases[] = {
      {"user's folder inside", true, kFolder, false, "a.cfg", false},
      {"user's link inside", true, kLink, false, "a.cfg", false},
      {"stranger's folder inside", true, kFolder, true, "a.cfg", true},
      {"stranger's link inside", true, kLink, true, "a.cfg", true},
      {"stranger's folder outside (a shared photo folder)", false, kFolder, true, "x.bmp", false},
      {"stranger's link outside", false, kLink, true, "x.bmp", true},
      {"stranger's entry itself, looked at last", true, kFolder, true, "", true},
      {"missing below the user's folder", true, kFolder, false, "new/deeper/a.cfg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = c.inside ? folder() : shared_;
    const fs::path entry = base / "entry";
    // Each case starts from a fresh entry, since the previous case may have left a link or a
    // stranger's folder there.
    fs::remove_all(entry);
    if (c.kind == kFolder) {
      fs::create_directory(entry);
    } else {
      // Every link points at the shared folder, so only the owner and the location decide each
      // case.
      fs::create_directory_symlink(shared_, entry);
    }
    if (c.strangers) {
      ASSERT_EQ(::lchown(entry.c_str(), kStranger, kStranger), 0);
    }
    const fs::path path = std::string(c.below).empty() ? entry : entry / c.below;
    const std::string why = FindPlantedEntry(path);
    // A stranger's link counts anywhere, but a stranger's folder counts only inside the user's
    // folders. A path whose lower parts don't exist yet is not planted.
    EXPECT_EQ(!why.empty(), c.planted) << why;
    if (c.planted) {
      EXPECT_NE(why.find(entry.string()), std::string::npos) << why;
      EXPECT_NE(why.find("1002"), std::string::npos) << why;
    }
  }
}

TEST_F(PlantedEntry, ANewFileTakesTheNextFreeNameAndNeverFollowsALink) {
  const fs::path notes = shared_ / "notes.txt";
  std::ofstream(notes) << "notes";
  fs::create_symlink(notes, folder() / "shot.bmp");
  std::ofstream(folder() / "shot_1.bmp") << "earlier";
  // shot.bmp is a link and shot_1.bmp exists, so the new file is shot_2.bmp. The link's target and
  // the earlier file keep their 5 and 7 bytes.
  const NewFile made = CreateNewFile(folder() / "shot.bmp", 0600, 2);
  ASSERT_GE(made.fd, 0);
  ::close(made.fd);
  EXPECT_EQ(made.path, folder() / "shot_2.bmp");
  EXPECT_EQ(fs::file_size(notes), 5u);
  EXPECT_EQ(fs::file_size(folder() / "shot_1.bmp"), 7u);

  // Every name taken, the first file of shot_2.bmp included.
  const NewFile none = CreateNewFile(folder() / "shot.bmp", 0600, 2);
  // With the limit 2 and every name up to shot_2.bmp taken, no file is made.
  EXPECT_EQ(none.fd, -1);
  EXPECT_EQ(errno, EEXIST);
}

}  // namespace
}  // namespace platform::win
