#pragma once
// The backup program's daily log: one file per day ("YYYY-MM-DD.txt") in one folder per month
// ("YYYY-MM") below the folder "log" of the folder it is opened on, every line stamped with the
// date and time. Only the current and the previous month are kept: older month folders are
// deleted whenever the log is opened.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win/local_time.h"

namespace backup {

class CBackupLog {
 public:
  static constexpr int kOk = 10000;
  static constexpr int kFileFailed = 10100;
  static constexpr int kBadArgument = 10201;

  using Clock = std::function<platform::win::SystemTime()>;

  // The clock gives "now" (tests set the day).
  explicit CBackupLog(Clock clock = platform::win::GetLocalTime);
  virtual ~CBackupLog();
  CBackupLog(const CBackupLog&) = delete;
  CBackupLog& operator=(const CBackupLog&) = delete;

  // folder: the program's "backup-log" folder. kFileFailed when the day's file cannot be opened
  // (the folders could not be made, say, or another user planted a link or folder on the way;
  // then nothing is pruned either).
  int Open(const std::filesystem::path& folder);
  // Nothing without an open file. A line written on another day than the open file's goes into
  // that day's file (in a new month folder when the month changed).
  void WriteLine(std::string_view text);
  // The day's file (the program opens it with the desktop's opener); empty when closed.
  std::filesystem::path GetFilePath() const { return path_; }
  std::filesystem::path LogFolder() const { return log_folder_; }
  void Close();

  // "YYYY-MM" of a month.
  static std::string MonthName(int year, int month);
  // The line written for `text` at `time`: the 21-character stamp, the text, a line end.
  static std::string FormatLine(const platform::win::SystemTime& time, std::string_view text);

 private:
  bool OpenMonth(const platform::win::SystemTime& now);
  bool OpenDayFile(const std::filesystem::path& monthFolder, const platform::win::SystemTime& now);
  void CloseFile();
  void DeleteOldMonths(const platform::win::SystemTime& now);

  Clock clock_;
  std::FILE* file_ = nullptr;
  std::filesystem::path log_folder_;
  std::filesystem::path path_;
  std::string day_;  // YYYY-MM-DD of the open file
};

}  // namespace backup
