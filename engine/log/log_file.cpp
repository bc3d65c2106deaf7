/*
 * Formats and appends time-stamped lines to one log file shared by threads. Open picks the file
 * and may start it over at kReopenSize. Write builds the line with FormatLine outside the lock,
 * then writes and flushes it under lock_. LogWrite first formats printf-style text into a bounded
 * buffer and passes it to Write. Nothing is written before a successful Open.
 */
#include "engine/log/log_file.h"

#include <cstdarg>

#include "platform/win/private_file.h"

namespace engine {
namespace {

// Backs up over UTF-8 continuation bytes so a cut never splits a character.
std::size_t CharacterBoundary(std::string_view text, std::size_t limit) {
  // A limit at or past the end needs no cut. Otherwise text[limit] is the first byte left out, so
  // backing up until it is not a 10xxxxxx continuation byte keeps every kept character whole.
  if (limit >= text.size()) return text.size();
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

}  // namespace

CLogFile::~CLogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

std::int64_t CLogFile::Open(const std::string& path) {
  std::lock_guard guard(lock_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = platform::win::OpenPrivateFile(path, "a");
  if (file_ == nullptr) return -1;
  // The size is the position after seeking to the end; -1 when the seek or ftello fails.
  const std::int64_t size = std::fseek(file_, 0, SEEK_END) == 0 ? ftello(file_) : -1;
  if (size < 0) {
    std::fclose(file_);
    file_ = nullptr;
    return -1;
  }
  if (size < kReopenSize) return size;
  std::fclose(file_);
  file_ = platform::win::OpenPrivateFile(path, "w+");
  return file_ == nullptr ? -1 : 0;
}

int CLogFile::Write(std::string_view text) {
  // Formatted before the lock is taken, so other writers wait only for the write and flush.
  const std::string line = FormatLine(platform::win::GetLocalTime(), text);
  std::lock_guard guard(lock_);
  if (file_ == nullptr) return 0;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) return 0;
  return std::fflush(file_) == 0 ? 1 : 0;
}

std::string CLogFile::FormatLine(const platform::win::SystemTime& t, std::string_view text) {
  char head[64];
  const int n = std::snprintf(head, sizeof head, "%02d%02d %02d:%02d:%02d   %03d--- ", t.month,
                              t.day, t.hour, t.minute, t.second, t.milliseconds);
  std::string line(head, static_cast<std::size_t>(n));
  // The head is 23 bytes ("0709 14:03:07   045--- "), which leaves 1023 - 23 - 1 = 999 bytes of
  // text and one byte for the newline.
  const std::size_t room = kMaxLine - line.size() - 1;
  line.append(text.substr(0, CharacterBoundary(text, room)));
  line.push_back('\n');
  return line;
}

void LogWrite(CLogFile* log, const char* format, ...) {
  if (log == nullptr) return;
  // vsnprintf stops at 1023 bytes plus the terminator; FormatLine then cuts the text further to
  // make room for the head.
  char text[CLogFile::kMaxLine + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log->Write(text);
}

}  // namespace engine
