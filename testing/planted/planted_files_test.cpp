// A second local user (uid 1002) planted a link or a file of their own, while a folder was open,
// where one of the programs writes: the settings and device files, the logs, a recording's folder,
// a snapshot's name. Whatever the place, nothing is written through the link or into the file
// (the user's file the link points at keeps its text), and the program either writes a new file
// under a fresh name or refuses and names the planted entry.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browsercontrol/config_file.h"
#include "center/app_settings.h"
#include "center/devicefile/device_file.h"
#include "center/tvwall/tv_file.h"
#include "common/snapshot_tool.h"
#include "engine/log/log_file.h"
#include "engine/media/bmp_writer.h"
#include "engine/record/dvf_writer.h"
#include "testing/harness/program_folder_fixture.h"
#include "tools/backup/backup_log.h"

namespace {

namespace fs = std::filesystem;

// Owner given to every planted entry. The test only runs as root (euid 0), so this uid is never
// the running user.
constexpr uid_t kStranger = 1002;
// Written both to the user's notes.txt and into the stranger's file, so any write through a link
// or into the file shows up as a change of this text.
constexpr char kNotes[] = "the user's own notes\n";

// Reads the whole file as bytes. A missing file reads as an empty string.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Lists files and folders at every depth, so any new entry under the folder makes the list differ.
// Errors are swallowed, so a missing folder gives an empty list.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) files.push_back(e.path());
  return files;
}

enum class Planted { kLinkToNotes, kLinkToFolder, kStrangersFile };
enum class Outcome { kRefusedAndNamed, kFreshName };

struct Place {
  const char* what;
  const char* entry;  // below the program folder
  Planted planted;
  // Writes as the program does, the program folder given; true when the program says it wrote.
  std::function<bool(const fs::path& folder)> write;
  // Decides which checks apply after the write: refusal with the entry named on stderr, or a new
  // file at `fresh_name`.
  Outcome outcome;
  // Null for rows that expect a refusal.
  const char* fresh_name;  // for kFreshName: where the new file lands, below the program folder
};

// A 16×16 YUY2 frame at 2 bytes per pixel is 512 bytes, with 128 in every byte.
std::vector<std::uint8_t> GreyPicture() { return std::vector<std::uint8_t>(16 * 16 * 2, 128); }

const std::vector<Place>& Places() {
  // Built once and reused. Each row's lambda recreates the program object it writes with, so no
  // state carries between rows.
  static const std::vector<Place> places = {
      {"Center's settings file", "CenterFile.cfg", Planted::kLinkToNotes,
       [](const fs::path& folder) {
         center::AppSettings settings;
         settings.settings_path = (folder / "CenterFile.cfg").string();
         return center::WriteSetting(settings, "path", "photo", "/elsewhere");
       },
       Outcome::kRefusedAndNamed, nullptr},
      {"Center's settings file", "CenterFile.cfg", Planted::kStrangersFile,
       [](const fs::path& folder) {
         center::AppSettings settings;
         settings.settings_path = (folder / "CenterFile.cfg").string();
         return center::WriteSetting(settings, "Model", "ModeShow", 3);
       },
       Outcome::kRefusedAndNamed, nullptr},
      {"Center's device file", "DeviceFile.cfg", Planted::kLinkToNotes,
       [](const fs::path& folder) {
         return center::SaveDeviceFile(folder / "DeviceFile.cfg", center::DeviceFileImage{});
       },
       Outcome::kRefusedAndNamed, nullptr},
      {"Center's TV-wall file", "TvFile.cfg", Planted::kStrangersFile,
       [](const fs::path& folder) {
         return center::tvwall::SaveTvFile(folder / "TvFile.cfg", center::tvwall::TvFileImage{});
       },
       Outcome::kRefusedAndNamed, nullptr},
      {"Center's log", "Center_log.txt", Planted::kStrangersFile,
       [](const fs::path& folder) {
         engine::CLogFile log;
         // `Open` signals failure with a negative value, and the row counts as written only if
         // both the open and the write succeed.
         return log.Open((folder / "Center_log.txt").string()) >= 0 && log.Write("exit center!!");
       },
       Outcome::kRefusedAndNamed, nullptr},
      {"vantor's dvrcfg.ini", "dvrcfg.ini", Planted::kLinkToNotes,
       [](const fs::path& folder) {
         return vantor::CConfigFile(folder).WriteStringAnsi("server", "server0",
                                                            "192.168.1.9:5000");
       },
       Outcome::kRefusedAndNamed, nullptr},
      {"Stowbox's log folder", "backup-log", Planted::kLinkToFolder,
       [](const fs::path& folder) {
         backup::CBackupLog log;
         // Stops as soon as `Open` refuses, so `WriteLine` is only reached on a log the program
         // accepted.
         if (log.Open(folder / "backup-log") != backup::CBackupLog::kOk) return false;
         log.WriteLine("录像备份完成!");
         return true;
       },
       Outcome::kRefusedAndNamed, nullptr},
      {"a recording's device folder", "record/127.0.0.1", Planted::kLinkToFolder,
       [](const fs::path& folder) {
         fs::create_directories(folder / "record");
         CDvfFileWriter writer(0, 3, "127.0.0.1", (folder / "record").string(), [] {
           return engine::protocol::DateTime{2014, 7, 9, 13, 5, 59};
         });
         return writer.Create();
       },
       Outcome::kRefusedAndNamed, nullptr},
      {"Center's next snapshot", "photo/20240307-090502-7.bmp", Planted::kLinkToNotes,
       [](const fs::path& folder) {
         const auto picture = GreyPicture();
         return engine::CBmpWriter::SaveYuy2Frame(
                    (folder / "photo/20240307-090502-7.bmp").c_str(), 16, 16,
                    picture.data()) == 1;
       },
       Outcome::kFreshName, "photo/20240307-090502-7_1.bmp"},
      {"vantor's snapshot saved as", "shots/snap.bmp", Planted::kLinkToNotes,
       [](const fs::path& folder) {
         const auto picture = GreyPicture();
         return common::CSnapshotTool::WriteBmpFile((folder / "shots/snap.bmp").c_str(), 16, 16,
                                                    picture.data()) == 1;
       },
       Outcome::kRefusedAndNamed, nullptr},
  };
  return places;
}

class PlantedFiles : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // An ASSERT in SetUp ends the test before any row runs.
    ASSERT_FALSE(home_.empty());
    std::ofstream(home_ / "notes.txt") << kNotes;
  }

  // What the stranger leaves at `entry`, owned by them.
  void Plant(const fs::path& entry, Planted planted) {
    fs::create_directories(entry.parent_path());
    switch (planted) {
      case Planted::kLinkToNotes:
        fs::create_symlink(home_ / "notes.txt", entry);
        break;
      case Planted::kLinkToFolder:
        // Points at the home folder itself, so anything written into the link lands under `home_`
        // and is caught by `FilesBelow`.
        fs::create_directory_symlink(home_, entry);
        break;
      case Planted::kStrangersFile:
        std::ofstream(entry) << kNotes;
        ::chmod(entry.c_str(), 0600);
        break;
    }
    // `lchown` changes the owner of a link itself, not its target, so notes.txt keeps the test's
    // owner. On failure this ASSERT only returns from `Plant`.
    ASSERT_EQ(::lchown(entry.c_str(), kStranger, kStranger), 0);
  }

  // Must be declared before `home_`, which is initialised from its path.
  const testing_support::TempFolder home_folder_{"suite-home"};
  const fs::path home_ = home_folder_.path();
};

TEST_F(PlantedFiles, NothingIsWrittenThroughOrIntoWhatAnotherUserPlanted) {
  // Without root, `lchown` to another uid fails, so the test skips instead of failing.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file or link to another user";
  for (const Place& place : Places()) {
    SCOPED_TRACE(std::string(place.what) + " at " + place.entry);
    // Each row starts from an empty program folder, so entries left by an earlier row cannot
    // change the outcome.
    fs::remove_all(folder());
    fs::create_directories(folder());
    const fs::path entry = folder() / place.entry;
    Plant(entry, place.planted);
    // `symlink_status` does not follow links, so this is the type of the planted entry itself. The
    // later comparison shows the entry was not replaced.
    const auto before = fs::symlink_status(entry).type();

    // Captured so a refusal can be checked for naming the planted path.
    testing::internal::CaptureStderr();
    const bool written = place.write(folder());
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Contents(home_ / "notes.txt"), kNotes);
    // Home must still hold only notes.txt. This catches files written through a planted folder
    // link.
    EXPECT_EQ(FilesBelow(home_), std::vector<fs::path>{home_ / "notes.txt"});
    EXPECT_EQ(fs::symlink_status(entry).type(), before);
    struct stat st {};
    // `lstat` reads the entry itself, so the owner checked is the link's or file's, not the
    // target's.
    ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kStranger);
    if (place.planted == Planted::kStrangersFile) {
      EXPECT_EQ(Contents(entry), kNotes);
    }
    if (place.outcome == Outcome::kRefusedAndNamed) {
      EXPECT_FALSE(written);
      EXPECT_NE(said.find(entry.string()), std::string::npos) << said;
    } else {
      EXPECT_TRUE(written);
      // 54 bytes is the size of the BMP file and info headers (14 + 40), so a larger file carries
      // picture data.
      EXPECT_GT(fs::file_size(folder() / place.fresh_name), 54u);
    }
  }
}

// A link the user made, say to a dotfiles folder, is followed as before.
TEST_F(PlantedFiles, TheUsersOwnLinksAreFollowed) {
  // These links stay owned by the running user, so the program is expected to follow them. This
  // test runs without root as well.
  fs::create_directory_symlink(home_, folder() / "backup-log");
  fs::create_symlink(home_ / "notes.txt", folder() / "CenterFile.cfg");
  backup::CBackupLog log;
  ASSERT_EQ(log.Open(folder() / "backup-log"), backup::CBackupLog::kOk);
  log.WriteLine("录像备份完成!");
  // The backup log wrote through the folder link, creating "log" inside the home folder.
  EXPECT_TRUE(fs::exists(home_ / "log"));
  center::AppSettings settings;
  settings.settings_path = (folder() / "CenterFile.cfg").string();
  ASSERT_TRUE(center::WriteSetting(settings, "Model", "ModeShow", 3));
  // The setting reached the user's notes through the file link.
  EXPECT_NE(Contents(home_ / "notes.txt").find("ModeShow=3"), std::string::npos);
}

}  // namespace
