#include "common/snapshot_tool.h"

#include <filesystem>
#include <new>
#include <vector>

#include <QFileDialog>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "engine/media/bmp_writer.h"

namespace common {

namespace {

using engine::CBmpWriter;

constexpr int kPrintScale = 6;

bool PictureUsable(int width, int height, const std::uint8_t* yuy2) {
  return yuy2 != nullptr && width > 0 && height > 0 && width <= CBmpWriter::kMaxSide &&
         height <= CBmpWriter::kMaxSide;
}

class QtSnapshotDialogs : public SnapshotDialogs {
 public:
  std::optional<std::string> AskSaveFileName(const std::string& default_extension,
                                             const std::string& filter) override {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromStdString(default_extension));
    dialog.setNameFilter(QString::fromStdString(filter));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
  }

  bool AskPrinter(QPrinter& printer) override {
    QPrintDialog dialog(&printer);
    dialog.setMinMax(1, 1);
    dialog.setFromTo(1, 1);
    return dialog.exec() == QDialog::Accepted;
  }
};

}  // namespace

std::unique_ptr<SnapshotDialogs> MakeQtSnapshotDialogs() {
  return std::make_unique<QtSnapshotDialogs>();
}

CSnapshotTool::CSnapshotTool(std::unique_ptr<SnapshotDialogs> dialogs)
    : dialogs_(std::move(dialogs)) {}

int CSnapshotTool::SaveSnapshotAs(int width, int height, const std::uint8_t* yuy2) {
  if (!PictureUsable(width, height, yuy2) || !dialogs_) return 0;
  std::optional<std::string> path = dialogs_->AskSaveFileName("bmp", "*.bmp");
  if (!path || path->empty()) return 0;
  // A name typed without an extension gets the default one, as the save dialog promises.
  if (!std::filesystem::path(*path).has_extension()) *path += ".bmp";
  return WriteBmpFile(path->c_str(), width, height, yuy2);
}

int CSnapshotTool::WriteBmpFile(const char* path, int width, int height,
                                const std::uint8_t* yuy2) {
  if (path == nullptr || !PictureUsable(width, height, yuy2)) return 0;
  return CBmpWriter::SaveYuy2Frame(path, width, height, yuy2);
}

int CSnapshotTool::PrintFrame(int width, int height, const std::uint8_t* yuy2) {
  if (!PictureUsable(width, height, yuy2) || !dialogs_) return 0;
  const std::size_t stride = CBmpWriter::RowStride(width);
  std::vector<std::uint8_t> bgr;
  try {
    bgr.resize(stride * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  CBmpWriter::Yuy2ToBgr24(width, height, bgr.data(), yuy2);
  // The converted rows run bottom-up, as in the bitmap file.
  const QImage picture = QImage(bgr.data(), width, height, static_cast<qsizetype>(stride),
                                QImage::Format_BGR888)
                             .mirrored(false, true);

  // Device units are the printer's own dots, as on a real printer.
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName("bmp");
  printer.setCopyCount(1);
  printer.setFromTo(1, 1);
  if (!dialogs_->AskPrinter(printer)) return 1;
  QPainter painter;
  if (!painter.begin(&printer)) return 1;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, width * kPrintScale, height * kPrintScale), picture);
  painter.end();
  return 1;
}

}  // namespace common
