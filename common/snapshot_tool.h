#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CDC;
class CWnd;

namespace common {

// The two questions the snapshot tool asks the user.
class SnapshotDialogs {
 public:
  virtual ~SnapshotDialogs() = default;
  // The save-file dialog (asks before overwriting, no read-only box). Empty when cancelled.
  virtual std::optional<std::string> AskSaveFileName(const std::string& default_extension,
                                                     const std::string& filter) = 0;
  // The print dialog for one copy of page 1. The chosen printer's context, kept by this object
  // until the next question; null when cancelled.
  virtual CDC* AskPrinter() = 0;
};

// The window layer's file and print dialogs (and so its test scripts), owned by `parent`.
std::unique_ptr<SnapshotDialogs> MakeWindowSnapshotDialogs(CWnd* parent = nullptr);

// Saves or prints the picture a screen shows, given as packed YUY2. Window thread only.
class CSnapshotTool {
 public:
  explicit CSnapshotTool(std::unique_ptr<SnapshotDialogs> dialogs = MakeWindowSnapshotDialogs());

  // 1 when a BMP file was written; 0 for a null or impossible picture (no dialog shown), a
  // cancelled dialog, or a file that could not be written.
  int SaveSnapshotAs(int width, int height, const std::uint8_t* yuy2);
  // 1 on success, 0 on null data or path, an impossible size, or a write error. An existing file
  // of that name (the dialog asked before overwriting) is replaced whole, never written through.
  static int WriteBmpFile(const char* path, int width, int height, const std::uint8_t* yuy2);
  // 0 for a null or impossible picture or no memory; otherwise 1, also when the user cancels.
  // The picture is printed six times enlarged at the page's top-left corner.
  int PrintFrame(int width, int height, const std::uint8_t* yuy2);

 private:
  std::unique_ptr<SnapshotDialogs> dialogs_;
};

}  // namespace common
