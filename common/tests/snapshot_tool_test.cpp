#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <QPrinter>
#include <gtest/gtest.h>

#include "common/snapshot_tool.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/media/frame_pattern.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Answers the dialogs as a test says and records what was asked.
class ScriptedDialogs : public SnapshotDialogs {
 public:
  std::optional<std::string> save_answer;
  std::optional<fs::path> pdf_answer;
  int asked = 0;
  std::string extension;

  std::optional<std::string> AskSaveFileName(const std::string& default_extension,
                                             const std::string&) override {
    ++asked;
    extension = default_extension;
    return save_answer;
  }
  bool AskPrinter(QPrinter& printer) override {
    ++asked;
    if (!pdf_answer) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf_answer->string()));
    return true;
  }
};

// A numbered YUY2 picture with neutral chroma.
std::vector<std::uint8_t> NumberedPicture(int number, int width, int height) {
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height);
  std::vector<std::uint8_t> uv(static_cast<std::size_t>(width / 2) * (height / 2));
  test_media::DrawFrameNumber(number, width, height, y.data(), width, uv.data(), width / 2,
                              uv.data(), width / 2);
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

class SnapshotToolTest : public testing_support::ProgramFolderTest {
 protected:
  SnapshotToolTest() {
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs_ = dialogs.get();
    tool_ = std::make_unique<CSnapshotTool>(std::move(dialogs));
  }
  ScriptedDialogs* dialogs_;
  std::unique_ptr<CSnapshotTool> tool_;
};

TEST_F(SnapshotToolTest, SavedBitmapHoldsThePictureBottomUp) {
  const struct {
    std::string answer;
    std::string written;
  } cases[] = {{"shot.bmp", "shot.bmp"}, {"typed-without-extension", "typed-without-extension.bmp"}};
  const auto picture = NumberedPicture(321, 352, 288);
  for (const auto& c : cases) {
    dialogs_->save_answer = (folder() / c.answer).string();
    ASSERT_EQ(tool_->SaveSnapshotAs(352, 288, picture.data()), 1) << c.answer;
    EXPECT_EQ(dialogs_->extension, "bmp");
    const auto bytes = ReadFile(folder() / c.written);
    ASSERT_EQ(bytes.size(), 54u + 304128u) << c.answer;
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(bytes[10], 54);
    EXPECT_EQ(bytes[28], 24);
    const std::uint8_t* last_row = bytes.data() + 54 + 287 * 352 * 3;
    EXPECT_EQ(test_media::ReadFrameNumberRgb(last_row, 352, 288, -352 * 3, 3), 321);
  }
}

TEST_F(SnapshotToolTest, CancelOrNullPictureWritesNothing) {
  const auto picture = NumberedPicture(1, 64, 32);
  dialogs_->save_answer.reset();
  EXPECT_EQ(tool_->SaveSnapshotAs(64, 32, picture.data()), 0);
  EXPECT_EQ(dialogs_->asked, 1);
  dialogs_->save_answer = (folder() / "never.bmp").string();
  EXPECT_EQ(tool_->SaveSnapshotAs(64, 32, nullptr), 0);
  EXPECT_EQ(tool_->PrintFrame(64, 32, nullptr), 0);
  EXPECT_EQ(tool_->SaveSnapshotAs(0, 32, picture.data()), 0);
  EXPECT_EQ(dialogs_->asked, 1);
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_EQ(CSnapshotTool::WriteBmpFile(nullptr, 64, 32, picture.data()), 0);
}

TEST_F(SnapshotToolTest, PrintingToAPdfPrinterMakesOnePage) {
  const auto picture = NumberedPicture(5, 352, 288);
  dialogs_->pdf_answer = folder() / "print.pdf";
  EXPECT_EQ(tool_->PrintFrame(352, 288, picture.data()), 1);
  const auto pdf = ReadFile(folder() / "print.pdf");
  const std::string text(pdf.begin(), pdf.end());
  ASSERT_GT(pdf.size(), 1000u);
  EXPECT_EQ(text.rfind("%PDF", 0), 0u);
  EXPECT_NE(text.find("/Count 1"), std::string::npos);
  EXPECT_NE(text.find("/Subtype /Image"), std::string::npos);
}

TEST_F(SnapshotToolTest, CancelledPrintReportsDoneAndPrintsNothing) {
  const auto picture = NumberedPicture(5, 64, 32);
  dialogs_->pdf_answer.reset();
  EXPECT_EQ(tool_->PrintFrame(64, 32, picture.data()), 1);
  EXPECT_EQ(dialogs_->asked, 1);
  EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace
}  // namespace common
