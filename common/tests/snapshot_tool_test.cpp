/*
 * Tests CSnapshotTool through the window layer's own dialogs, whose answers are scripted with the
 * platform::ui::test hooks, and writes its files into the test folder. Each picture is a YUY2
 * frame with a drawn number, so a saved bitmap can be checked for the exact frame. The cases cover
 * saving with and without an extension, cancels and bad input, an allocation cap, and printing to
 * a PDF printer or cancelling the print.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "common/snapshot_tool.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/allocation_limit.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/media/frame_pattern.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// A numbered YUY2 picture with neutral chroma.
std::vector<std::uint8_t> NumberedPicture(int number, int width, int height) {
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height);
  std::vector<std::uint8_t> uv(static_cast<std::size_t>(width / 2) * (height / 2));
  // The U and V planes share one buffer because only the Y plane is kept.
  test_media::DrawFrameNumber(number, width, height, y.data(), width, uv.data(), width / 2,
                              uv.data(), width / 2);
  // Luma goes to even bytes and 128 to odd bytes, which gives neutral U and V for every pixel
  // pair.
  std::vector<std::uint8_t> packed(y.size() * 2);
  for (std::size_t i = 0; i < y.size(); ++i) {
    packed[i * 2] = y[i];
    packed[i * 2 + 1] = 128;
  }
  return packed;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tool asks through the window layer's own dialogs, answered here by its test script.
class SnapshotToolTest : public testing_support::ProgramFolderTest {
 protected:
  // Declared before tool_, so it is constructed before the tool and destroyed after it.
  platform::ui::test::UiTestScope ui_;
  CSnapshotTool tool_;
};

TEST_F(SnapshotToolTest, SavedBitmapHoldsThePictureBottomUp) {
  const struct {
    std::string answer;
    std::string written;
  } cases[] = {{"shot.bmp", "shot.bmp"}, {"typed-without-extension", "typed-without-extension.bmp"}};
  const auto picture = NumberedPicture(321, 352, 288);
  for (const auto& c : cases) {
    platform::ui::test::AnswerFileDialog((folder() / c.answer).string());
    ASSERT_EQ(tool_.SaveSnapshotAs(352, 288, picture.data()), 1) << c.answer;
    // The last recorded dialog is the one this save just showed.
    const auto& asked = platform::ui::test::FileDialogs().back();
    EXPECT_FALSE(asked.open);
    EXPECT_EQ(asked.default_ext, "bmp");
    EXPECT_EQ(asked.filter, ".bmp|*.bmp||");
    EXPECT_EQ(asked.flags & (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT),
              OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    const auto bytes = ReadFile(folder() / c.written);
    // 54 header bytes plus 288 rows of 352*3 = 1056 bytes, which is 304128.
    ASSERT_EQ(bytes.size(), 54u + 304128u) << c.answer;
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // Offset 10 holds where the pixel data starts, and offset 28 holds the bits per pixel.
    EXPECT_EQ(bytes[10], 54);
    EXPECT_EQ(bytes[28], 24);
    // Rows are stored bottom-up, so the picture's top row is the last row in the file, and a
    // stride of -1056 walks upward from it.
    const std::uint8_t* last_row = bytes.data() + 54 + 287 * 352 * 3;
    EXPECT_EQ(test_media::ReadFrameNumberRgb(last_row, 352, 288, -352 * 3, 3), 321);
  }
}

TEST_F(SnapshotToolTest, CancelOrNullPictureWritesNothing) {
  const auto picture = NumberedPicture(1, 64, 32);
  platform::ui::test::AnswerFileDialog(std::nullopt);
  EXPECT_EQ(tool_.SaveSnapshotAs(64, 32, picture.data()), 0);
  // Only the cancelled save showed a dialog.
  EXPECT_EQ(platform::ui::test::FileDialogs().size(), 1u);
  platform::ui::test::AnswerFileDialog((folder() / "never.bmp").string());
  EXPECT_EQ(tool_.SaveSnapshotAs(64, 32, nullptr), 0);
  EXPECT_EQ(tool_.PrintFrame(64, 32, nullptr), 0);
  EXPECT_EQ(tool_.SaveSnapshotAs(0, 32, picture.data()), 0);
  // The null-data and zero-width calls stop before asking anything.
  EXPECT_EQ(platform::ui::test::FileDialogs().size(), 1u);
  EXPECT_EQ(platform::ui::test::PrintDialogsShown(), 0);
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_EQ(CSnapshotTool::WriteBmpFile(nullptr, 64, 32, picture.data()), 0);
}

// Without memory for the converted picture every way out reports a failure; none ends the
// program, none leaves a file or shows a print dialog.
TEST_F(SnapshotToolTest, NoMemoryForThePictureIsAFailure) {
  const auto picture = NumberedPicture(2, 352, 288);
  const fs::path file = folder() / "big.bmp";
  // A 64 KiB cap refuses the roughly 300 KB buffers; the check below expects two refused
  // allocations.
  testing_support::AllocationLimit limit(64 * 1024);
  EXPECT_EQ(CSnapshotTool::WriteBmpFile(file.c_str(), 352, 288, picture.data()), 0);
  EXPECT_EQ(tool_.PrintFrame(352, 288, picture.data()), 0);
  EXPECT_EQ(limit.refused(), 2);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(platform::ui::test::PrintDialogsShown(), 0);
}

TEST_F(SnapshotToolTest, PrintingToAPdfPrinterMakesOnePage) {
  const auto picture = NumberedPicture(5, 352, 288);
  // true accepts the dialog, with a printer that writes PDF to this path.
  platform::ui::test::AnswerPrintDialog(true, (folder() / "print.pdf").string());
  EXPECT_EQ(tool_.PrintFrame(352, 288, picture.data()), 1);
  EXPECT_EQ(platform::ui::test::PrintDialogsShown(), 1);
  const auto pdf = ReadFile(folder() / "print.pdf");
  const std::string text(pdf.begin(), pdf.end());
  ASSERT_GT(pdf.size(), 1000u);
  EXPECT_EQ(text.rfind("%PDF", 0), 0u);
  // "/Count 1" means the PDF's page tree holds a single page.
  EXPECT_NE(text.find("/Count 1"), std::string::npos);
  EXPECT_NE(text.find("/Subtype /Image"), std::string::npos);
}

TEST_F(SnapshotToolTest, CancelledPrintReportsDoneAndPrintsNothing) {
  const auto picture = NumberedPicture(5, 64, 32);
  // false cancels the print dialog.
  platform::ui::test::AnswerPrintDialog(false, (folder() / "never.pdf").string());
  // A cancel still returns 1, and the empty folder shows nothing was printed.
  EXPECT_EQ(tool_.PrintFrame(64, 32, picture.data()), 1);
  EXPECT_EQ(platform::ui::test::PrintDialogsShown(), 1);
  EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace
}  // namespace common
