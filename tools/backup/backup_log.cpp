#include "tools/backup/backup_log.h"

#include <system_error>

#include "common/path_helpers.h"
#include "platform/win/planted_entry.h"
#include "platform/win/private_file.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

std::string DayName(const platform::win::SystemTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

}  // namespace

CBackupLog::CBackupLog(Clock clock) : clock_(std::move(clock)) {}

CBackupLog::~CBackupLog() { Close(); }

std::string CBackupLog::MonthName(int year, int month) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02d", year, month);
  return text;
}

std::string CBackupLog::FormatLine(const platform::win::SystemTime& t, std::string_view text) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%s %02d:%02d:%02d  ", DayName(t).c_str(), t.hour, t.minute,
                t.second);
  std::string line = stamp;
  // One event is one line: a text that carries a line end or a NUL of its own loses it.
  for (const char c : text) line += (c == '\n' || c == '\r' || c == '\0') ? ' ' : c;
  line += '\n';
  return line;
}

int CBackupLog::Open(const fs::path& folder) {
  if (folder.empty()) return kBadArgument;
  Close();
  log_folder_ = folder / "log";
  // Another user's link or folder on the way is neither pruned nor written into.
  if (const std::string why = platform::win::FindPlantedEntry(log_folder_); !why.empty()) {
    platform::win::ReportPlantedEntry(log_folder_, why);
    return kFileFailed;
  }
  const platform::win::SystemTime now = clock_();
  DeleteOldMonths(now);
  return OpenMonth(now) ? kOk : kFileFailed;
}

bool CBackupLog::OpenMonth(const platform::win::SystemTime& now) {
  const fs::path month = log_folder_ / MonthName(now.year, now.month);
  if (!common::CreateDirectoryChain(month.string())) return false;
  return OpenDayFile(month, now);
}

bool CBackupLog::OpenDayFile(const fs::path& monthFolder, const platform::win::SystemTime& now) {
  day_ = DayName(now);
  path_ = monthFolder / (day_ + ".txt");
  file_ = platform::win::OpenPrivateFile(path_, "ae");
  if (file_ == nullptr) path_.clear();
  return file_ != nullptr;
}

void CBackupLog::WriteLine(std::string_view text) {
  if (file_ == nullptr) return;
  const platform::win::SystemTime now = clock_();
  if (DayName(now) != day_) {
    CloseFile();
    if (!OpenMonth(now)) return;
  }
  const std::string line = FormatLine(now, text);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void CBackupLog::CloseFile() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void CBackupLog::Close() {
  CloseFile();
  path_.clear();
}

// Entries are taken by name from the log folder itself (never through a link to it): "." and ".." and names shorter than a
// month's are skipped, a link is removed as a link (what it points at is never touched), a month
// folder is removed with what it holds (remove_all does not follow links inside it), and plain
// files stay.
void CBackupLog::DeleteOldMonths(const platform::win::SystemTime& now) {
  const std::string current = MonthName(now.year, now.month);
  const std::string previous =
      now.month == 1 ? MonthName(now.year - 1, 12) : MonthName(now.year, now.month - 1);
  std::error_code error;
  // A log folder that is itself a link is written through but never pruned: what it points at
  // lies outside the program's folders.
  if (fs::is_symlink(fs::symlink_status(log_folder_, error)) || error) return;
  fs::directory_iterator entries(log_folder_, error);
  if (error) return;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name == "." || name == ".." || name.size() < 3 || name == current || name == previous) {
      continue;
    }
    std::error_code kind_error;
    const fs::file_status status = entry.symlink_status(kind_error);
    if (kind_error) continue;
    std::error_code removed;
    if (fs::is_symlink(status)) {
      fs::remove(entry.path(), removed);
    } else if (fs::is_directory(status)) {
      fs::remove_all(entry.path(), removed);
    }
  }
}

}  // namespace backup
