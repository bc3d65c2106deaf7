#include "center/tvwall/tv_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "center/tvwall/tv_layout.h"
#include "testing/harness/program_folder_fixture.h"

namespace center::tvwall {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::protocol::SetText;
using engine::protocol::TextOf;

// Offsets written out by hand, apart from the codec, so a misplaced field is caught.
constexpr std::size_t ScreenAt(std::size_t k) { return k * 452; }

void PutI32(Bytes& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 1x1 group at screen 26 of a 6 x 6 wall whose fields hold 0x0A and 0x1A bytes: the file's
// two troublesome bytes in text mode.
Bytes PlanWithNewlines() {
  Bytes b(kTvFileSize, 0);
  const std::size_t at = ScreenAt(26);
  PutI32(b, at, 26);
  PutI32(b, at + 4, kLayout1x1);
  b[at + 9] = 1;
  PutI32(b, at + 12, 0x0A);            // a type whose low byte is 0x0A
  PutI32(b, at + 16, 1);
  std::memcpy(&b[at + 20], "10.0.0.10", 9);
  std::memcpy(&b[at + 52], "cam\x1a\x0a", 5);
  std::memcpy(&b[at + 180], "10.10.0.26", 10);
  b[at + 180 + 64] = 0x0A;             // stream port 0x150A
  b[at + 180 + 65] = 0x15;
  b[at + 180 + 66] = 1;
  for (std::size_t k = 0; k < kTvScreens; ++k) {
    if (k != 26) PutI32(b, ScreenAt(k), -1);
  }
  return b;
}

class TvFileTest : public testing_support::ProgramFolderTest {
 protected:
  std::filesystem::path path() const { return TvFilePath(); }
};

TEST_F(TvFileTest, PlanSurvivesWriteAndReadByteForByte) {
  const Bytes original = PlanWithNewlines();
  const auto image = DecodeTvFileImage(original, 6);
  const TvScreenRecord& r = image->screens[26];
  EXPECT_EQ(r.master, 26);
  EXPECT_EQ(r.code, kLayout1x1);
  EXPECT_EQ(r.decoder_bound, 1);
  EXPECT_EQ(TextOf(r.decoder_address), "10.0.0.10");
  EXPECT_EQ(TextOf(r.camera_names[0]), "cam\x1a\x0a");
  EXPECT_EQ(TextOf(r.cameras[0].address), "10.10.0.26");
  EXPECT_EQ(r.cameras[0].stream_port, 0x150A);
  EXPECT_EQ(image->screens[0].master, -1);

  ASSERT_TRUE(SaveTvFile(path(), *image));
  EXPECT_EQ(ReadBytes(path()), original);
  TvFileImage loaded;
  ASSERT_TRUE(LoadTvFile(path(), 6, &loaded));
  EXPECT_EQ(loaded, *image);
}

TEST_F(TvFileTest, TextModeFormLosesItsCarriageReturns) {
  const Bytes original = PlanWithNewlines();
  Bytes text_mode;
  std::size_t added = 0;
  for (std::uint8_t byte : original) {
    if (byte == 0x0A) {
      text_mode.push_back(0x0D);
      ++added;
    }
    text_mode.push_back(byte);
  }
  ASSERT_GT(added, 0u);
  ASSERT_EQ(text_mode.size(), kTvFileSize + added);
  WriteBytes(path(), text_mode);
  TvFileImage loaded;
  ASSERT_TRUE(LoadTvFile(path(), 6, &loaded));
  const auto written = Encode(loaded);
  EXPECT_EQ(Bytes(written->begin(), written->end()), original);
}

TEST_F(TvFileTest, LoneCarriageReturnOfALongFileStays) {
  Bytes b = PlanWithNewlines();
  b[ScreenAt(26) + 60] = 0x0D;  // in the first camera name after its text, before no 0x0A
  Bytes text_mode = b;
  text_mode.push_back(0x0D);    // one more pair at the end makes the file long
  text_mode.push_back(0x0A);
  WriteBytes(path(), text_mode);
  TvFileImage loaded;
  ASSERT_TRUE(LoadTvFile(path(), 6, &loaded));
  EXPECT_EQ(loaded.screens[26].camera_names[0][8], 0x0D);
}

TEST_F(TvFileTest, MissingFileLeavesThePlanAsItWas) {
  TvFileImage image;
  image.screens[3].master = 3;
  image.screens[3].code = kLayout1x1;
  const TvFileImage before = image;
  EXPECT_FALSE(LoadTvFile(path(), 2, &image));
  EXPECT_EQ(image, before);
}

TEST_F(TvFileTest, ShortFileFillsOnlyItsOwnLength) {
  Bytes b(ScreenAt(1) + 8, 0);
  PutI32(b, 0, 0);
  PutI32(b, 4, kLayout1x1);
  PutI32(b, ScreenAt(1), 0);
  PutI32(b, ScreenAt(1) + 4, kLayout1x2);  // screen 1 claims the 1x2 group at 0
  WriteBytes(path(), b);
  TvFileImage loaded;
  ASSERT_TRUE(LoadTvFile(path(), 2, &loaded));
  EXPECT_EQ(loaded.screens[0].code, kLayout1x1);
  EXPECT_EQ(loaded.screens[1].code, kLayout1x2);
  EXPECT_EQ(loaded.screens[2], TvScreenRecord{});
}

// Records a tool or a crash may leave behind: each must load without harm and be dropped or
// made safe, and the rest of the plan must stay.
TEST_F(TvFileTest, DamagedRecordsAreDroppedOrMadeSafe) {
  Bytes b(kTvFileSize, 0);
  auto group = [&](std::size_t k, std::int32_t master, std::int32_t code) {
    PutI32(b, ScreenAt(k), master);
    PutI32(b, ScreenAt(k) + 4, code);
  };
  group(0, 0, kLayout1x1);          // sound
  group(1, 7000, kLayout1x1);       // master far outside
  group(2, -5, kLayout1x1);         // negative master
  group(3, 3, 99);                  // no such layout
  group(4, 4, kLayout3x3);          // 3x3 at screen 4 of a 4 x 4 grid: fits
  group(7, 7, kLayout1x2);          // column 3 + 1 leaves the grid
  group(12, 12, kLayout2x1);        // row 3 + 1 leaves the grid
  group(13, 4, kLayout2x2);         // not one of the 2x2 at 4's screens
  PutI32(b, ScreenAt(0) + 16, 9);   // camera windows above 4
  PutI32(b, ScreenAt(5) + 16, -3);
  std::fill_n(&b[ScreenAt(0) + 20], 32, 'A');                // decoder address unterminated
  std::fill_n(&b[ScreenAt(0) + 52 + 32], 32, 'B');           // second camera name
  std::fill_n(&b[ScreenAt(0) + 180 + 68 * 3], 64, '9');      // fourth camera address
  group(40, 70, 55);                // outside a 4 x 4 grid: unused, kept as it is

  const auto image = DecodeTvFileImage(b, 4);
  const auto& s = image->screens;
  EXPECT_EQ(s[0].code, kLayout1x1);
  EXPECT_EQ(s[0].camera_windows, 4);
  EXPECT_EQ(s[5].camera_windows, 0);
  EXPECT_EQ(TextOf(s[0].decoder_address), std::string(31, 'A'));
  EXPECT_EQ(TextOf(s[0].camera_names[1]), std::string(31, 'B'));
  EXPECT_EQ(TextOf(s[0].cameras[3].address), std::string(63, '9'));
  for (std::size_t k : {1, 2, 3, 7, 12, 13}) EXPECT_EQ(s[k], TvScreenRecord{}) << k;
  EXPECT_EQ(s[4].code, kLayout3x3);
  EXPECT_EQ(s[40].master, 70);

  // What was made safe writes back and loads unchanged.
  const auto once = Encode(*image);
  EXPECT_EQ(*Encode(*DecodeTvFileImage(*once, 4)), *once);
}

TEST_F(TvFileTest, WrittenForTheOwnerOnlyAndFailuresAreReported) {
  WriteBytes(path(), Bytes(10, 0));
  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  ASSERT_TRUE(SaveTvFile(path(), TvFileImage{}));
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadBytes(path()).size(), kTvFileSize);

  EXPECT_FALSE(SaveTvFile(folder() / "missing" / kTvFileName, TvFileImage{}));
}

}  // namespace
}  // namespace center::tvwall
