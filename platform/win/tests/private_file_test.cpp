/*
 * Checks OpenPrivateFile, which opens a file for writing so that only its owner can read it. New
 * files get mode 0600 whatever the umask, and files left open to others are tightened. A link, a
 * folder or a read-only mode is refused.
 */
#include "platform/win/private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "testing/harness/program_folder_fixture.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  // lstat is used, so a link reports its own mode rather than its target's. A missing path reads
  // as 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool Write(const fs::path& path, const char* mode, const std::string& text) {
  std::FILE* file = OpenPrivateFile(path, mode);
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The file is closed even when the write fell short, and both the write and the close must
  // succeed.
  return std::fclose(file) == 0 && written;
}

using PrivateFile = testing_support::ProgramFolderTest;

TEST_F(PrivateFile, NewFilesAreTheUsersAloneWhateverTheUmask) {
  // A zero umask would leave a plain create open to everyone, so the 0600 seen here comes from
  // OpenPrivateFile itself.
  const mode_t old = ::umask(0);
  for (const char* mode : {"a", "ae", "w+", "wb+"}) {
    const fs::path path = folder() / (std::string("new-") + mode);
    EXPECT_TRUE(Write(path, mode, "line\n")) << mode;
    EXPECT_EQ(ModeOf(path), 0600u) << mode;
    EXPECT_EQ(Contents(path), "line\n") << mode;
  }
  ::umask(old);
}

TEST_F(PrivateFile, AnOpenFileLeftByAnOlderCopyIsTightenedAndKeptOrEmptiedAsAsked) {
  const fs::path log = folder() / "log.txt";
  std::ofstream(log) << "old\n";
  ::chmod(log.c_str(), 0644);
  ASSERT_TRUE(Write(log, "a", "new\n"));
  EXPECT_EQ(Contents(log), "old\nnew\n");
  EXPECT_EQ(ModeOf(log), 0600u);
  ::chmod(log.c_str(), 0666);
  // Mode w+ empties the file while a keeps it, but both leave it at 0600.
  ASSERT_TRUE(Write(log, "w+", "fresh\n"));
  EXPECT_EQ(Contents(log), "fresh\n");
  EXPECT_EQ(ModeOf(log), 0600u);
}

TEST_F(PrivateFile, ALinkOrAFolderInThePlaceOfTheFileIsRefused) {
  const fs::path target = folder() / "elsewhere";
  std::ofstream(target) << "keep";
  ::chmod(target.c_str(), 0644);
  fs::create_symlink(target, folder() / "link");
  fs::create_directory(folder() / "folder");
  EXPECT_EQ(OpenPrivateFile(folder() / "link", "a"), nullptr);
  // ELOOP shows the link was refused rather than followed. The target's text and mode stay as they
  // were.
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(OpenPrivateFile(folder() / "folder", "r+"), nullptr);
  EXPECT_EQ(Contents(target), "keep");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(OpenPrivateFile(folder() / "x", "r"), nullptr);  // a read needs no private file
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace platform::win
