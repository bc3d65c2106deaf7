/*
 * Saves or prints a packed YUY2 picture, checking the picture before it asks the user anything
 * through a SnapshotDialogs object, so a bad picture never opens a dialog. Saving encodes the
 * frame to BMP bytes with CBmpWriter and replaces the chosen file with mode 0600. Printing
 * converts the frame to bottom-up 24-bit BGR rows, describes those rows in a BITMAPINFO and
 * stretches them onto the printer context. WindowSnapshotDialogs keeps that context alive in its
 * printer_ member until the next question is asked.
 */
#include "common/snapshot_tool.h"

#include <filesystem>
#include <new>
#include <vector>

#include "engine/media/bmp_writer.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/gdi.h"
#include "platform/win/atomic_file.h"

namespace common {

namespace {

using engine::CBmpWriter;

// Each picture pixel becomes a 6x6 block of printer dots, so a 352x288 picture prints as 2112x1728
// dots.
constexpr int kPrintScale = 6;

// Rejects a null buffer or a size CBmpWriter cannot encode, before any dialog is shown or any
// memory is allocated.
bool PictureUsable(int width, int height, const std::uint8_t* yuy2) {
  return yuy2 != nullptr && width > 0 && height > 0 && width <= CBmpWriter::kMaxSide &&
         height <= CBmpWriter::kMaxSide;
}

// Bitmap files only; the dialog adds the extension to a name typed without one.
constexpr char kFilter[] = ".bmp|*.bmp||";

class WindowSnapshotDialogs : public SnapshotDialogs {
 public:
  explicit WindowSnapshotDialogs(CWnd* parent) : parent_(parent) {}

  std::optional<std::string> AskSaveFileName(const std::string& default_extension,
                                             const std::string& filter) override {
    CFileDialog dialog(FALSE, default_extension.c_str(), nullptr,
                       OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str(), parent_);
    if (dialog.DoModal() != IDOK) return std::nullopt;
    return dialog.GetPathName();
  }

  // Each call replaces the previous dialog object, so a context returned by an earlier call must
  // not be used after this one.
  CDC* AskPrinter() override {
    printer_ = std::make_unique<CPrintDialog>(FALSE,
                                              PD_ALLPAGES | PD_USEDEVMODECOPIES | PD_NOPAGENUMS |
                                                  PD_HIDEPRINTTOFILE | PD_NOSELECTION | PD_RETURNDC,
                                              parent_);
    // These settings limit the dialog to one copy of page 1.
    printer_->m_pd.nCopies = 1;
    printer_->m_pd.nFromPage = printer_->m_pd.nToPage = 1;
    printer_->m_pd.nMinPage = printer_->m_pd.nMaxPage = 1;
    if (printer_->DoModal() != IDOK) return nullptr;
    return printer_->PrinterDC();
  }

 private:
  CWnd* parent_;
  std::unique_ptr<CPrintDialog> printer_;
};

}  // namespace

std::unique_ptr<SnapshotDialogs> MakeWindowSnapshotDialogs(CWnd* parent) {
  return std::make_unique<WindowSnapshotDialogs>(parent);
}

CSnapshotTool::CSnapshotTool(std::unique_ptr<SnapshotDialogs> dialogs)
    : dialogs_(std::move(dialogs)) {}

int CSnapshotTool::SaveSnapshotAs(int width, int height, const std::uint8_t* yuy2) {
  if (!PictureUsable(width, height, yuy2) || !dialogs_) return 0;
  std::optional<std::string> path = dialogs_->AskSaveFileName("bmp", kFilter);
  // An empty name is treated like a cancel.
  if (!path || path->empty()) return 0;
  // A name typed without an extension gets the default one, as the save dialog promises.
  if (!std::filesystem::path(*path).has_extension()) *path += ".bmp";
  return WriteBmpFile(path->c_str(), width, height, yuy2);
}

int CSnapshotTool::WriteBmpFile(const char* path, int width, int height,
                                const std::uint8_t* yuy2) {
  if (path == nullptr || !PictureUsable(width, height, yuy2)) return 0;
  // An empty result means encoding failed, for example when there is no memory, and then no file
  // is touched.
  const std::vector<std::uint8_t> bytes = CBmpWriter::EncodeYuy2Frame(width, height, yuy2);
  if (bytes.empty()) return 0;
  // The name the user chose and agreed to overwrite: replaced through a new file beside it, so a
  // link another user planted under that name is neither written through nor followed.
  const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return platform::win::ReplaceFileContents(path, file, 0600) ? 1 : 0;
}

int CSnapshotTool::PrintFrame(int width, int height, const std::uint8_t* yuy2) {
  if (!PictureUsable(width, height, yuy2) || !dialogs_) return 0;
  // RowStride gives the padded size of one BGR row: width 352 gives 1056 bytes, so 288 rows need
  // 304128 bytes.
  const std::size_t stride = CBmpWriter::RowStride(width);
  std::vector<std::uint8_t> bgr;
  // The buffer is allocated before the print dialog, so a refused allocation returns 0 without
  // asking the user anything.
  try {
    bgr.resize(stride * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  CBmpWriter::Yuy2ToBgr24(width, height, bgr.data(), yuy2);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // the converted rows run bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(stride * static_cast<std::size_t>(height));

  // A cancel returns 1: only a bad picture or a lack of memory counts as a failure.
  CDC* dc = dialogs_->AskPrinter();
  if (dc == nullptr) return 1;
  // Device units are the printer's own dots.
  if (dc->StartDoc("bmp") <= 0) return 1;
  dc->StartPage();
  // COLORONCOLOR copies whole pixels when enlarging, so they are not blended.
  dc->SetStretchBltMode(COLORONCOLOR);
  dc->StretchDIBits(0, 0, width * kPrintScale, height * kPrintScale, 0, 0, width, height,
                    bgr.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  dc->EndPage();
  dc->EndDoc();
  return 1;
}

}  // namespace common
