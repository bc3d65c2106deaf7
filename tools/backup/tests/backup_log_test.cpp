// The daily backup log: its folders and files, the line format, the day change, and which month
// folders are kept.

#include "tools/backup/backup_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/harness/program_folder_fixture.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// Narrows each calendar field to 16 bits, so callers pass ordinary calendar numbers; the defaults
// put a day at 10:00:00, which the written stamp in the link-folder test relies on.
platform::win::SystemTime At(int year, int month, int day, int hour = 10, int minute = 0,
                             int second = 0) {
  platform::win::SystemTime t;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(month);
  t.day = static_cast<std::uint16_t>(day);
  t.hour = static_cast<std::uint16_t>(hour);
  t.minute = static_cast<std::uint16_t>(minute);
  t.second = static_cast<std::uint16_t>(second);
  return t;
}

// Reads in binary so the bytes come back exactly as written, letting the tests compare "\n"
// endings and search for NUL bytes.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class BackupLogTest : public testing_support::ProgramFolderTest {
 protected:
  // The folder the tests expect under the one passed to Open, holding one subfolder per month.
  fs::path LogFolder() const { return folder() / "backup-log" / "log"; }
  // The clock the log reads through the lambda below; tests move it between calls to carry the log
  // across time without waiting.
  platform::win::SystemTime now_ = At(2026, 12, 13);
  // Declared after now_ so that now_ is set before the log exists; the lambda reads now_ on every
  // call, so later assignments take effect.
  CBackupLog log_{[this] { return now_; }};
};

// Each line gets the stamp and two spaces before its text and ends in "\n"; an empty text still
// gives a stamped line, and no NUL bytes reach the file.
TEST_F(BackupLogTest, LinesGoIntoTheDayFileOfTheMonthFolderWithTheirStamp) {
  ASSERT_EQ(log_.Open(folder() / "backup-log"), CBackupLog::kOk);
  EXPECT_EQ(log_.GetFilePath(), LogFolder() / "2026-12" / "2026-12-13.txt");
  now_ = At(2026, 12, 13, 9, 5, 7);
  log_.WriteLine("开始备份文件!");
  log_.WriteLine("");
  const std::string text = ReadAll(log_.GetFilePath());
  EXPECT_EQ(text, "2026-12-13 09:05:07  开始备份文件!\n2026-12-13 09:05:07  \n");
  // The prefix is 19 stamp characters plus two spaces, 21 in all.
  EXPECT_EQ(std::string("2026-12-13 09:05:07  ").size(), 21u);
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(BackupLogTest, ALineIsOneLineWhateverItsText) {
  // The length 7 keeps the NUL in the string; the expected line shows line feed, carriage return
  // and NUL each turned into a space.
  EXPECT_EQ(CBackupLog::FormatLine(At(2026, 1, 2, 3, 4, 5), std::string("a\nb\rc\0d", 7)),
            "2026-01-02 03:04:05  a b c d\n");
}

// The clock crosses day, month and year at once; WriteLine alone must move to the new file, with
// no second Open.
TEST_F(BackupLogTest, ALineJustAfterMidnightGoesIntoTheNewDaysFileAndMonthFolder) {
  now_ = At(2026, 12, 31, 23, 59, 59);
  ASSERT_EQ(log_.Open(folder() / "backup-log"), CBackupLog::kOk);
  log_.WriteLine("old day");
  // Taken before the clock moves, because GetFilePath names the new day's file after the next
  // WriteLine.
  const fs::path old_file = log_.GetFilePath();
  now_ = At(2027, 1, 1, 0, 0, 1);
  log_.WriteLine("new day");
  EXPECT_EQ(log_.GetFilePath(), LogFolder() / "2027-01" / "2027-01-01.txt");
  EXPECT_EQ(ReadAll(old_file), "2026-12-31 23:59:59  old day\n");
  EXPECT_EQ(ReadAll(log_.GetFilePath()), "2027-01-01 00:00:01  new day\n");
}

// The clock at Open, the month folders made before it, and the sorted folder names expected after
// it.
struct RetentionCase {
  platform::win::SystemTime now;
  std::vector<std::string> folders;
  std::vector<std::string> kept;
};

// Names each case by its date in test output.
void PrintTo(const RetentionCase& c, std::ostream* out) {
  *out << c.now.year << "-" << c.now.month << "-" << c.now.day;
}

class Retention : public BackupLogTest, public testing::WithParamInterface<RetentionCase> {};

// Each made folder gets a file, so a removed month must go with its contents; notes.txt shows
// plain files at the top level stay.
TEST_P(Retention, KeepsTheCurrentAndPreviousMonthShortNamesAndFiles) {
  fs::create_directories(LogFolder());
  for (const std::string& name : GetParam().folders) {
    fs::create_directories(LogFolder() / name);
    std::ofstream(LogFolder() / name / "2000-01-01.txt") << "x";
  }
  std::ofstream(LogFolder() / "notes.txt") << "plain files stay";
  now_ = GetParam().now;
  ASSERT_EQ(log_.Open(folder() / "backup-log"), CBackupLog::kOk);
  std::vector<std::string> left;
  // Only folders are gathered; the current month shows up even when not made beforehand, because
  // Open creates it.
  for (const auto& entry : fs::directory_iterator(LogFolder())) {
    if (entry.is_directory()) left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, GetParam().kept);
  EXPECT_TRUE(fs::exists(LogFolder() / "notes.txt"));
}

// The first case keeps the previous month across the year change; the second removes 2025-12, so a
// month a year back does not count; names that are not months ("ab", "x") stay.
INSTANTIATE_TEST_SUITE_P(
    Months, Retention,
    testing::Values(
        // On 1 January December and January stay and November goes.
        RetentionCase{At(2027, 1, 1), {"2026-11", "2026-12", "ab"}, {"2026-12", "2027-01", "ab"}},
        RetentionCase{At(2026, 12, 13), {"2026-09", "2026-10", "2026-11", "2025-12"},
                      {"2026-11", "2026-12"}},
        RetentionCase{At(2026, 3, 1), {"2026-02", "x"}, {"2026-02", "2026-03", "x"}}));

// The month folder holding a link is removed whole, an old month's name that is a link goes, and
// the top-level file link goes, while the link named for the kept month 2026-11 stays; the
// targets' files stay in every case.
TEST_F(BackupLogTest, LinksAreRemovedAsLinksAndWhatTheyPointAtStays) {
  const fs::path outside = folder() / "outside";
  fs::create_directories(outside / "2026-01");
  std::ofstream(outside / "2026-01" / "keep.txt") << "keep";
  std::ofstream(outside / "file.txt") << "keep";
  fs::create_directories(LogFolder() / "2026-10");
  // A month folder to delete holding a link out of the log folder.
  fs::create_directory_symlink(outside, LogFolder() / "2026-10" / "inner-link");
  fs::create_directory_symlink(outside / "2026-01", LogFolder() / "2026-01");
  fs::create_symlink(outside / "file.txt", LogFolder() / "file-link");
  fs::create_directory_symlink(outside, LogFolder() / "2026-11");  // a kept month's name
  ASSERT_EQ(log_.Open(folder() / "backup-log"), CBackupLog::kOk);
  // symlink_status asks about the link itself; plain exists would follow it to the target that
  // still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(LogFolder() / "2026-10")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(LogFolder() / "2026-01")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(LogFolder() / "file-link")));
  EXPECT_TRUE(fs::is_symlink(LogFolder() / "2026-11"));
  EXPECT_EQ(ReadAll(outside / "2026-01" / "keep.txt"), "keep");
  EXPECT_EQ(ReadAll(outside / "file.txt"), "keep");
}

// With the log folder itself a link, lines go into the target, and the old month 2020-01 there is
// left in place.
TEST_F(BackupLogTest, ALogFolderThatIsALinkIsWrittenThroughButNeverPruned) {
  const fs::path elsewhere = folder() / "elsewhere";
  fs::create_directories(elsewhere / "2020-01");
  // The parent must exist before the link can be made at the log folder's path.
  fs::create_directories(folder() / "backup-log");
  fs::create_directory_symlink(elsewhere, LogFolder());
  ASSERT_EQ(log_.Open(folder() / "backup-log"), CBackupLog::kOk);
  log_.WriteLine("through the link");
  EXPECT_TRUE(fs::exists(elsewhere / "2020-01"));
  EXPECT_EQ(ReadAll(elsewhere / "2026-12" / "2026-12-13.txt"), "2026-12-13 10:00:00  through the link\n");
}

// A plain file where the folder belongs makes Open fail with kFileFailed and leave no path;
// WriteLine afterwards runs with no file open, and an empty folder path is kBadArgument.
TEST_F(BackupLogTest, AFolderThatCannotBeMadeTurnsLoggingOff) {
  std::ofstream(folder() / "backup-log") << "a file where the folder should be";
  EXPECT_EQ(log_.Open(folder() / "backup-log"), CBackupLog::kFileFailed);
  EXPECT_TRUE(log_.GetFilePath().empty());
  log_.WriteLine("nowhere");
  EXPECT_EQ(log_.Open(""), CBackupLog::kBadArgument);
}

}  // namespace
}  // namespace backup
