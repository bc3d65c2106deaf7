/*
 * Checks GetPrivateProfileString, GetPrivateProfileInt, GetPrivateProfileSection and
 * WritePrivateProfileString on a settings file in the fixture's folder. Reads fold the case of
 * names, trim blanks and fall back to a default. Null names turn a read into a zero-separated list
 * of sections, keys or entries, cut to fit the buffer. Writes replace, add or delete entries,
 * refuse what would not read back, make the file private and keep concurrent writers from losing
 * keys.
 */
#include "platform/win/private_profile.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/harness/program_folder_fixture.h"

namespace platform::win {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A failed stat counts as a test failure, and the zeroed mode is returned.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class PrivateProfile : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    file_ = folder() / "CenterFile.cfg";
  }
  std::filesystem::path file_;
};

const char kSettings[] =
    "[path]\n"
    "photo = /srv/photo \n"
    "[Model]\n"
    "ModeShow=3\n"
    "quoted=\"  spaced  \"\n"
    "single='x'\n"
    "lone=\"x\n"
    "blank=\n"
    "[useset]\n"
    "user=admin\n";

TEST_F(PrivateProfile, StringReadsValuesOrTheDefault) {
  WriteFile(file_, kSettings);
  struct Case {
    const char* section;
    const char* key;
    const char* default_value;
    std::string expected;
  } cases[] = {
      {"PATH", "Photo", "none", "/srv/photo"},
      {"Model", "ModeShow", "2", "3"},
      {"Model", "quoted", "", "  spaced  "},  // one pair of enclosing quotes goes, nothing else
      {"Model", "single", "", "x"},
      {"Model", "lone", "", "\"x"},
      {"Model", "blank", "5", ""},            // present but empty: not the default
      {"Model", "bAutoPlay", "1", "1"},
      {"Model", "TvShowModel", "4  ", "4"},   // trailing blanks of a default go
      {"Model", "x", nullptr, ""},
      {"nosection", "user", "admin", "admin"},
  };
  for (const Case& c : cases) {
    char buffer[260];
    // Filling the buffer with 'X' proves the call writes its closing zero, since
    // std::string(buffer) would otherwise run into the filler.
    std::memset(buffer, 'X', sizeof buffer);
    const std::uint32_t n =
        GetPrivateProfileString(c.section, c.key, c.default_value, buffer, sizeof buffer, file_);
    EXPECT_EQ(std::string(buffer), c.expected) << c.section << "/" << c.key;
    // The count returned leaves out the closing zero.
    EXPECT_EQ(n, c.expected.size()) << c.section << "/" << c.key;
  }
}

TEST_F(PrivateProfile, StringFromAMissingFileIsTheDefault) {
  char buffer[16];
  EXPECT_EQ(GetPrivateProfileString("inter", "inter", "5", buffer, sizeof buffer, file_), 1u);
  EXPECT_STREQ(buffer, "5");
  // A read from a missing file must not create it.
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(PrivateProfile, StringIsCutToTheBuffer) {
  WriteFile(file_, "[useset]\nuser=administrator\n");
  struct Case {
    std::uint32_t size;
    std::string expected;
    std::uint32_t returned;
  } cases[] = {
      {14, "administrator", 13}, {13, "administrato", 12}, {12, "administrat", 11},
      {2, "a", 1},               {1, "", 0},
  };
  for (const Case& c : cases) {
    char buffer[32];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileString("useset", "user", "", buffer, c.size, file_), c.returned);
    EXPECT_EQ(std::string(buffer), c.expected) << c.size;
    // A size of at most 13, the text's length, keeps size - 1 characters and a zero: 13 gives
    // "administrato" and returns 12. The byte at the buffer's size must still be 'X'.
    EXPECT_EQ(buffer[c.size], 'X') << "wrote past the buffer of " << c.size;
  }
  char untouched = 'X';
  // With size 0 nothing may be written, not even a zero.
  EXPECT_EQ(GetPrivateProfileString("useset", "user", "", &untouched, 0, file_), 0u);
  EXPECT_EQ(untouched, 'X');
}

// A zero-separated list as the tests spell it, with its closing zero.
std::string List(std::initializer_list<const char*> items) {
  // Every item ends in a zero and one more zero closes the list, so List({"a", "b"}) is the five
  // bytes a, zero, b, zero, zero.
  std::string out;
  for (const char* item : items) {
    out += item;
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

TEST_F(PrivateProfile, NullNamesListSectionsKeysAndEntries) {
  WriteFile(file_, kSettings);
  enum Kind { kSections, kKeys, kEntries };
  struct Case {
    Kind kind;
    const char* section;
    std::uint32_t size;
    std::string expected;  // every byte the call should write
    std::uint32_t returned;
  } cases[] = {
      {kSections, nullptr, 64, List({"path", "Model", "useset"}), 18},
      {kKeys, "model", 64, List({"ModeShow", "quoted", "single", "lone", "blank"}), 34},
      {kKeys, "none", 64, std::string(2, '\0'), 0},
      {kEntries, "PATH", 64, List({"photo=/srv/photo"}), 17},
      {kEntries, "useset", 64, List({"user=admin"}), 11},
      // Too small: cut, closed with two zeros, size - 2 returned.
      {kSections, nullptr, 8, std::string("path\0M\0\0", 8), 6},
      {kKeys, "Model", 10, std::string("ModeShow\0\0", 10), 8},
      {kEntries, "useset", 6, std::string("user\0\0", 6), 4},
      {kSections, nullptr, 2, std::string(2, '\0'), 0},
  };
  for (const Case& c : cases) {
    char buffer[80];
    std::memset(buffer, 'X', sizeof buffer);
    const std::uint32_t n =
        c.kind == kEntries ? GetPrivateProfileSection(c.section, buffer, c.size, file_)
        : c.kind == kKeys  ? GetPrivateProfileString(c.section, nullptr, "", buffer, c.size, file_)
                           : GetPrivateProfileString(nullptr, nullptr, "", buffer, c.size, file_);
    // The count leaves out only the final zero: path, Model and useset with their zeros make 5 + 6
    // + 7 = 18.
    EXPECT_EQ(n, c.returned) << c.kind << " " << (c.section ? c.section : "-") << " " << c.size;
    // When cut, the list ends in two zeros and size - 2 is returned. So 8 bytes hold "path", a
    // zero, "M" and two zeros, and the call returns 6.
    EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected)
        << c.kind << " " << (c.section ? c.section : "-") << " " << c.size;
    // Nothing is written past size, even when the list is cut.
    EXPECT_EQ(buffer[c.size], 'X');
  }
}

TEST_F(PrivateProfile, EmptyNamesDoNotEndAListEarly) {
  WriteFile(file_, "[]\n=1\n[a]\n=2\nk=3\n[b]\n");
  char buffer[32];
  std::memset(buffer, 'X', sizeof buffer);
  // Sections and keys with empty names are skipped rather than ending the list, so "a" and "b"
  // with their zeros return 4.
  EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, file_), 4u);
  EXPECT_EQ(std::string(buffer, 5), List({"a", "b"}));
  EXPECT_EQ(GetPrivateProfileString("a", nullptr, "", buffer, sizeof buffer, file_), 2u);
  EXPECT_EQ(std::string(buffer, 3), List({"k"}));
}

TEST_F(PrivateProfile, IntReadsLeadingDecimalDigits) {
  WriteFile(file_,
            "[n]\nplain=42\nsigned=-7\nplus=+8\nblanks=  15  \ntrailing=12abc\ntext=abc\n"
            "empty=\nhex=0x10\nquoted=\"9\"\nhuge=4294967297\nminus=-\n");
  struct Case {
    const char* key;
    int expected;
  } cases[] = {
      {"plain", 42},  {"signed", -7}, {"plus", 8},   {"blanks", 15},  {"trailing", 12},
      {"text", 0},    // present but not a number: 0, not the default
      {"empty", 255},  // present but empty: the default
      {"hex", 0},     {"quoted", 9},  {"huge", 1},   // wraps at 32 bits
      {"minus", 0},   {"missing", 255},
  };
  for (const Case& c : cases) {
    // Digits are read after blanks, quotes and an optional sign, up to the first non-digit: "0x10"
    // gives 0 and "12abc" gives 12. 4294967297 is 2^32 + 1 and wraps to 1. A present value without
    // digits gives 0, while an empty or missing one gives the default.
    EXPECT_EQ(GetPrivateProfileInt("N", c.key, 255, file_), c.expected) << c.key;
  }
  // A null key gives the default rather than a listing.
  EXPECT_EQ(GetPrivateProfileInt("n", nullptr, 3, file_), 3);
}

TEST_F(PrivateProfile, WriteCreatesTheFileReadableOnlyByItsOwner) {
  ASSERT_TRUE(WritePrivateProfileString("useset", "pwd", "hash", file_));
  EXPECT_EQ(ReadFile(file_), "[useset]\npwd=hash\n");
  // Only the owner may read or write the new file.
  EXPECT_EQ(ModeOf(file_), 0600u);
}

TEST_F(PrivateProfile, WriteReplacesAddsAndDeletes) {
  struct Case {
    const char* what;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"replace, trimmed spelling of the key kept", "PATH", "PHOTO", "/x", "[path]\nphoto=/x\n[Model]\nModeShow=3\n; keep\n"},
      {"add to a section", "model", "bAutoPlay", "0", "[path]\nphoto = /a\n[Model]\nModeShow=3\nbAutoPlay=0\n; keep\n"},
      {"add a section", "trans", "Supportonvif", "1", "[path]\nphoto = /a\n[Model]\nModeShow=3\n; keep\n[trans]\nSupportonvif=1\n"},
      {"null value deletes the key", "model", "modeshow", nullptr, "[path]\nphoto = /a\n[Model]\n; keep\n"},
      {"null key deletes the section", "Path", nullptr, nullptr, "[Model]\nModeShow=3\n; keep\n"},
      {"deleting what is missing changes nothing", "model", "none", nullptr, "[path]\nphoto = /a\n[Model]\nModeShow=3\n; keep\n"},
  };
  for (const Case& c : cases) {
    WriteFile(file_, "[path]\nphoto = /a\n[Model]\nModeShow=3\n; keep\n");
    EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, file_)) << c.what;
    // Replacing rewrites the line as key=value, dropping the blanks around '=' but keeping the
    // file's spelling of the key.
    EXPECT_EQ(ReadFile(file_), c.after) << c.what;
  }
}

TEST_F(PrivateProfile, WriteRefusesAndLeavesTheFileAlone) {
  const std::string text = "[a]\nk=1\n";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {nullptr, "k", "v"}, {nullptr, nullptr, nullptr}, {"a", "k", "1\n[evil]\nx=1"}, {"a]", "k", "v"},
      {"a", "k=", "v"},
  };
  for (const Case& c : cases) {
    WriteFile(file_, text);
    // A null section, a value whose line break would start a new section, a ']' in a section or an
    // '=' in a key is refused before the file is touched.
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, file_));
    EXPECT_EQ(ReadFile(file_), text);
  }
}

TEST_F(PrivateProfile, DeletingFromAMissingFileCreatesNothing) {
  EXPECT_TRUE(WritePrivateProfileString("a", "k", nullptr, file_));
  EXPECT_TRUE(WritePrivateProfileString("a", nullptr, nullptr, file_));
  // Deleting from a file that doesn't exist succeeds without creating it.
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// A settings file an older copy left open to others is private again after its next write.
TEST_F(PrivateProfile, WriteMakesAnOpenFilePrivateAndWritesThroughALink) {
  const auto real = folder() / "real.ini";
  WriteFile(real, "[a]\nk=1\n");
  ::chmod(real.c_str(), 0644);
  std::filesystem::create_symlink(real, file_);
  ASSERT_TRUE(WritePrivateProfileString("a", "k", "2", file_));
  // The link stays a link: the new text goes into its target, which is tightened to 0600.
  EXPECT_TRUE(std::filesystem::is_symlink(file_));
  EXPECT_EQ(ReadFile(real), "[a]\nk=2\n");
  EXPECT_EQ(ModeOf(real), 0600u);
}

TEST_F(PrivateProfile, WriteFailsWhenTheFolderIsMissing) {
  // The write doesn't create missing folders; it reports failure instead.
  EXPECT_FALSE(WritePrivateProfileString("a", "k", "v", folder() / "nope" / "x.ini"));
}

TEST_F(PrivateProfile, WritersOnSeveralThreadsLoseNoKey) {
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
        // The return value is ignored here. The check below reads back all 4 x 25 = 100 keys,
        // which fails if two writers' read-modify-write of the file overlap and one drops the
        // other's key.
        WritePrivateProfileString("s", key.c_str(), std::to_string(k).c_str(), file_);
      }
    });
  }
  for (auto& w : writers) w.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
      EXPECT_EQ(GetPrivateProfileInt("s", key.c_str(), -1, file_), k) << key;
    }
  }
}

}  // namespace
}  // namespace platform::win
