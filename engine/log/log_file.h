#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/win/local_time.h"

namespace engine {

// The program's plain-text log: one line per event, "MMDD HH:MM:SS   mmm--- text". A caller
// holding a null CLogFile pointer logs nothing (see LogWrite).
class CLogFile {
 public:
  static constexpr std::int64_t kReopenSize = 0x3200000;  // 50 MiB: the log starts over
  static constexpr std::size_t kMaxLine = 1023;           // bytes, newline included

  CLogFile() = default;
  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Opens `path` for appending and returns its size; a log of 50 MiB or more is started again
  // empty (0). -1 when the file cannot be opened or its end cannot be reached.
  std::int64_t Open(const std::string& path);
  // Writes one line stamped with the local time and flushes it, so a crash keeps the log.
  // 1 when written, 0 without an open file or on a write error.
  int Write(std::string_view text);

  // The line for `text` at `time`, cut to kMaxLine bytes on a character boundary.
  static std::string FormatLine(const platform::win::SystemTime& time, std::string_view text);

 private:
  std::mutex lock_;  // guards file_; one line is one write, so lines never interleave
  std::FILE* file_ = nullptr;
};

// printf-style line into `log` with bounded formatting; nothing when `log` is null.
void LogWrite(CLogFile* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace engine
