#include "platform/win/atomic_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "testing/harness/program_folder_fixture.h"

namespace platform::win {
namespace {

using AtomicFile = testing_support::ProgramFolderTest;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(AtomicFile, NewFileGetsTheGivenModeAndNoTemporaryStays) {
  const auto path = folder() / "a.cfg";
  ASSERT_TRUE(ReplaceFileContents(path, "one", 0600));
  EXPECT_EQ(ReadFile(path), "one");
  EXPECT_EQ(ModeOf(path), 0600u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder())) ++entries;
  EXPECT_EQ(entries, 1);
}

// An older copy's open mode does not survive a rewrite, whether the file was wider or narrower.
TEST_F(AtomicFile, ReplacementTakesTheGivenModeAndNewContentsWhateverTheOldMode) {
  const auto path = folder() / "a.cfg";
  for (const mode_t old : {0644u, 0666u, 0400u, 0600u}) {
    SCOPED_TRACE(old);
    std::ofstream(path) << "a much longer old text";
    ::chmod(path.c_str(), old);
    ASSERT_TRUE(ReplaceFileContents(path, "new", 0600));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ModeOf(path), 0600u);
  }
}

TEST_F(AtomicFile, OpenReaderKeepsTheWholeOldFile) {
  // Another reader that opened the file before the write still reads the old text in full:
  // the file is replaced, not rewritten in place.
  const auto path = folder() / "a.cfg";
  std::ofstream(path) << "old contents";
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(ReplaceFileContents(path, "new", 0600));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old contents");
  EXPECT_EQ(ReadFile(path), "new");
}

TEST_F(AtomicFile, MissingFolderFailsAndCreatesNothing) {
  EXPECT_FALSE(ReplaceFileContents(folder() / "none" / "a.cfg", "x", 0600));
  EXPECT_FALSE(std::filesystem::exists(folder() / "none"));
}

}  // namespace
}  // namespace platform::win
