/*
 * Checks the bitmap writer byte by byte on small pictures, and checks headers and sizes for full
 * pictures. It also runs a round trip through a drawn frame number, and checks how names already
 * in use are kept, the refusals, and snapshot naming. File tests run in a temporary folder named
 * after the process and the test. Expected pixel values are worked out from the conversion's
 * coefficients, with truncation and clamping.
 */
#include "engine/media/bmp_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/harness/allocation_limit.h"
#include "testing/media/frame_pattern.h"

namespace engine {
namespace {

// Little-endian reads, matching how the writer stores header fields.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

class BmpFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bmp_writer_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::uint8_t> Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::filesystem::path dir_;
};

TEST_F(BmpFile, NoMemoryForThePictureIsAFailedSaveAndNoFile) {
  const std::vector<std::uint8_t> yuy2(704 * 576 * 2, 0x80);
  const auto path = dir_ / "big.bmp";
  // The bitmap needs 54 + 1,216,512 bytes, more than the 1 << 20 = 1,048,576 allowed here. The
  // test expects one refused allocation, a 0 result and no file.
  testing_support::AllocationLimit limit(1 << 20);
  EXPECT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), 704, 576, yuy2.data()), 0);
  EXPECT_EQ(limit.refused(), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BmpInfoHeader, FieldsOfA704x576Picture) {
  std::array<std::uint8_t, CBmpWriter::kInfoHeaderSize> h;
  h.fill(0xEE);
  CBmpWriter::FillInfoHeader(h, 704, 576);
  const std::vector<std::uint8_t> b(h.begin(), h.end());
  EXPECT_EQ(Le32(b, 0), 40u);
  EXPECT_EQ(Le32(b, 4), 704u);
  EXPECT_EQ(Le32(b, 8), 576u);
  EXPECT_EQ(Le16(b, 12), 1u);
  EXPECT_EQ(Le16(b, 14), 24u);
  EXPECT_EQ(Le32(b, 16), 0u);
  // 704 x 3 = 2112 is already a multiple of 4, so the image is 2112 x 576 = 1,216,512 bytes.
  EXPECT_EQ(Le32(b, 20), 1216512u);
  for (std::size_t i = 24; i < 40; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(BmpFile, KnownPictureBytesBottomRowFirst) {
  // 4 x 2: top row black/white pair and a reddish pair; bottom row mid grey and clamped pairs.
  const std::vector<std::uint8_t> yuy2 = {
      16, 128, 235, 128, 81, 90, 81, 240,   // top
      128, 128, 128, 128, 255, 0, 0, 255,   // bottom
  };
  const auto path = dir_ / "known.bmp";
  // Rows of 4 x 3 = 12 bytes need no padding, giving 54 + 24 = 78 bytes in all.
  ASSERT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), 4, 2, yuy2.data()), 1);
  const auto b = Read(path);
  ASSERT_EQ(b.size(), 54u + 2 * 12);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(Le32(b, 2), 78u);
  // The reserved bytes must stay zero; byte 22 holds the height field (14 + 8).
  EXPECT_EQ(Le32(b, 6), 0u);
  EXPECT_EQ(Le32(b, 10), 54u);
  EXPECT_EQ(Le32(b, 14), 40u);
  EXPECT_EQ(Le32(b, 22), 2u);
  // The bottom picture row is stored first, right after the 54-byte headers.
  const std::vector<std::uint8_t> bottom(b.begin() + 54, b.begin() + 66);
  const std::vector<std::uint8_t> top(b.begin() + 66, b.end());
  // Y 255 U -128 V 127: blue 28.2 -> 28, green 208.35 -> 208, red 433 -> 255;
  // Y 0: blue -226.8 -> 0, green -46.6 -> 0, red 178.1 -> 178.
  EXPECT_EQ(bottom, (std::vector<std::uint8_t>{128, 128, 128, 128, 128, 128, 28, 208, 255, 0, 0,
                                               178}));
  // Y 81 U -38 V 112: blue 13.66 -> 13, green 14.09 -> 14, red 238.02 -> 238 (truncated).
  EXPECT_EQ(top, (std::vector<std::uint8_t>{16, 16, 16, 235, 235, 235, 13, 14, 238, 13, 14,
                                            238}));
}

TEST_F(BmpFile, RowsArePaddedToFourBytesAndOddWidthsEndInHalfAPair) {
  // 3 x 2: rows of 9 pixel bytes padded to 12. The third pixel's V is its neighbour pair's.
  const std::vector<std::uint8_t> yuy2 = {
      100, 128, 100, 228, 50, 128,  // top: V +100 on the pair, last pixel (Y 50, U 128)
      200, 128, 200, 128, 90, 28,   // bottom: last pixel U -100, V from the pair (0)
  };
  const auto path = dir_ / "odd.bmp";
  // Width 3 gives 9 pixel bytes, padded to 12.
  ASSERT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), 3, 2, yuy2.data()), 1);
  const auto b = Read(path);
  ASSERT_EQ(b.size(), 54u + 2 * 12);
  EXPECT_EQ(Le32(b, 2), 78u);
  // Byte 34 holds the image-size field (14 + 20) and byte 18 the width (14 + 4).
  EXPECT_EQ(Le32(b, 34), 24u);
  EXPECT_EQ(Le32(b, 18), 3u);
  const std::vector<std::uint8_t> bottom(b.begin() + 54, b.begin() + 66);
  const std::vector<std::uint8_t> top(b.begin() + 66, b.end());
  // Y 90 U -100 V 0: blue -87.2 -> 0, green 124.4 -> 124, red 90.
  EXPECT_EQ(bottom, (std::vector<std::uint8_t>{200, 200, 200, 200, 200, 200, 0, 124, 90, 0, 0, 0}));
  // Y 100 V 100: blue 100, green 28.6 -> 28, red 240.2 -> 240; Y 50 V 100: 50, -21.4 -> 0, 190.
  EXPECT_EQ(top, (std::vector<std::uint8_t>{100, 28, 240, 100, 28, 240, 50, 0, 190, 0, 0, 0}));
}

TEST_F(BmpFile, SizesOfTheSystemsPictures) {
  // 352, 704 and 1920 times 3 are all multiples of 4, so these files carry no padding.
  const std::pair<int, int> sizes[] = {{352, 288}, {704, 576}, {1920, 1080}};
  for (const auto& [w, h] : sizes) {
    const std::vector<std::uint8_t> yuy2(static_cast<std::size_t>(w) * h * 2, 128);
    const auto path = dir_ / ("size-" + std::to_string(w) + ".bmp");
    ASSERT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), w, h, yuy2.data()), 1);
    EXPECT_EQ(std::filesystem::file_size(path), 54u + static_cast<std::uintmax_t>(w) * h * 3);
  }
}

TEST_F(BmpFile, NumberedPictureReadsBackFromTheBitmap) {
  const int w = 352, h = 288;
  std::vector<std::uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  test_media::DrawFrameNumber(4321, w, h, y.data(), w, u.data(), w / 2, v.data(), w / 2);
  std::vector<std::uint8_t> yuy2(static_cast<std::size_t>(w) * h * 2);
  // Only luma is copied. Chroma 128 is neutral, so each pixel comes out grey at its Y value.
  for (std::size_t i = 0; i < y.size(); ++i) {
    yuy2[i * 2] = y[i];
    yuy2[i * 2 + 1] = 128;
  }
  const auto path = dir_ / "numbered.bmp";
  ASSERT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), w, h, yuy2.data()), 1);
  const auto b = Read(path);
  const std::ptrdiff_t stride = w * 3;
  ASSERT_EQ(b.size(), 54u + static_cast<std::size_t>(stride) * h);
  // The top picture row is the last one stored, so reading starts there and steps back by -stride.
  EXPECT_EQ(test_media::ReadFrameNumberRgb(&b[54 + (h - 1) * stride], w, h, -stride, 3), 4321);
}

// A name in use, whatever holds it, keeps what it holds: the picture takes the next free name.
TEST_F(BmpFile, AnExistingNameKeepsItsFileAndThePictureTakesTheNextFreeName) {
  const auto path = dir_ / "again.bmp";
  const auto elsewhere = dir_ / "elsewhere.txt";
  // again.bmp holds a regular file and again_1.bmp is a symbolic link to another file. Both names
  // count as taken, so the save must land in again_2.bmp and leave both targets as they were.
  std::ofstream(path) << std::string(100000, 'x');
  std::ofstream(elsewhere) << "mine";
  std::filesystem::create_symlink(elsewhere, dir_ / "again_1.bmp");
  const std::vector<std::uint8_t> yuy2(16 * 16 * 2, 128);
  std::string written;
  ASSERT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), 16, 16, yuy2.data(), &written), 1);
  EXPECT_EQ(written, (dir_ / "again_2.bmp").string());
  EXPECT_EQ(std::filesystem::file_size(written), 54u + 16 * 16 * 3);
  EXPECT_EQ(std::filesystem::file_size(path), 100000u);
  EXPECT_EQ(Read(elsewhere).size(), 4u);
}

TEST_F(BmpFile, RefusalsWriteNothing) {
  const std::vector<std::uint8_t> yuy2(16 * 16 * 2, 128);
  const auto path = (dir_ / "refused.bmp").string();
  const auto missing_folder = (dir_ / "no" / "such" / "x.bmp").string();
  // One refusal each: a null name, a null picture, zero width, negative height, a width past
  // kMaxSide (16384), and a folder that does not exist.
  EXPECT_EQ(CBmpWriter::SaveYuy2Frame(nullptr, 16, 16, yuy2.data()), 0);
  EXPECT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), 16, 16, nullptr), 0);
  EXPECT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), 0, 16, yuy2.data()), 0);
  EXPECT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), 16, -1, yuy2.data()), 0);
  EXPECT_EQ(CBmpWriter::SaveYuy2Frame(path.c_str(), 16385, 1, yuy2.data()), 0);
  EXPECT_EQ(CBmpWriter::SaveYuy2Frame(missing_folder.c_str(), 16, 16, yuy2.data()), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SnapshotFileName, UtcDateTimeAndMilliseconds) {
  using namespace std::chrono;
  const sys_days day = year{2024} / March / 7;
  // Milliseconds are printed without padding (7 -> "-7", 42 -> "-42"), and a folder that already
  // ends in '/' gets no second one.
  const struct {
    const char* folder;
    system_clock::time_point at;
    const char* name;
  } cases[] = {
      {"photo", day + 9h + 5min + 2s + 7ms, "photo/20240307-090502-7.bmp"},
      {"photo", day + 23h + 59min + 59s + 999ms, "photo/20240307-235959-999.bmp"},
      {"photo", sys_days{year{2001} / January / 1}, "photo/20010101-000000-0.bmp"},
      {"/data/photo/", day + 9h + 5min + 4s + 42ms, "/data/photo/20240307-090504-42.bmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(SnapshotFileName(c.folder, c.at), c.name) << c.folder;
}

}  // namespace
}  // namespace engine
