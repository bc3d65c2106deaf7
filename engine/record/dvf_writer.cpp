#include "engine/record/dvf_writer.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "engine/log/log_file.h"

namespace {

using engine::protocol::DateTime;
using engine::protocol::FrameHeader;
using engine::record::ConstBuffer;
using engine::record::kDvfAudioRecordBytes;
using engine::record::kDvfHeaderSize;
using engine::record::kDvfIndexEntries;
using engine::record::kDvfIndexSpacingMs;
using engine::record::kDvfAudioRecords;

// A device clock that jumps back or far ahead must not wreck the file's time line.
constexpr std::int32_t kMaxFrameGapMs = 10'000;
constexpr std::int32_t kSubstituteGapMs = 40;
// A crash loses at most this much file time from the header's duration.
constexpr std::int32_t kHeaderRefreshMs = 2'000;
constexpr int kMaxNameSuffix = 99;

DateTime LocalNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string Format(const char* format, auto... values) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), format, values...);
  return text.data();
}

}  // namespace

// Host characters stay, anything else becomes '_', and a name of dots only (".", "..") cannot
// climb out of the record folder.
std::string CDvfFileWriter::FolderNameOf(const std::string& address) {
  std::string name;
  for (char c : address) {
    const bool host = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    name += host ? c : '_';
  }
  if (name.find_first_not_of('.') == std::string::npos) std::replace(name.begin(), name.end(), '.', '_');
  return name.empty() ? "_" : name;
}

CDvfFileWriter::CDvfFileWriter(int pane, int camera_number, std::string device_address,
                               std::string record_folder, LocalClock clock,
                               std::shared_ptr<engine::record::DvfFileSystem> files)
    : pane_(pane),
      camera_number_(camera_number),
      device_address_(std::move(device_address)),
      record_folder_(std::move(record_folder)),
      clock_(clock ? std::move(clock) : LocalClock(LocalNow)),
      files_(files ? std::move(files) : engine::record::PosixDvfFileSystem()) {
  ResetHeaderLocked();
}

CDvfFileWriter::~CDvfFileWriter() { Close(); }

bool CDvfFileWriter::Create() {
  std::lock_guard lock(mutex_);
  return CreateLocked();
}

bool CDvfFileWriter::CreateLocked() {
  CloseLocked();  // a file still open keeps what it holds: its header is written first
  failed_ = false;
  error_ = 0;
  std::string base;
  if (!MakeFileNameLocked(&base)) return false;
  const std::string stem = base.substr(0, base.size() - 4);  // without ".dvf"
  std::string created;
  for (int suffix = 0; suffix <= kMaxNameSuffix && file_ == nullptr; ++suffix) {
    const std::string candidate = suffix == 0 ? base : stem + Format("_%d", suffix) + ".dvf";
    int error = 0;
    file_ = files_->CreateNew(candidate, &error);
    if (file_ != nullptr) created = candidate;
    if (file_ == nullptr && error != EEXIST) {
      error_ = error;
      return false;
    }
  }
  if (file_ == nullptr) return false;
  ResetHeaderLocked();
  position_ = 0;
  if (WriteHeaderLocked() == 0) {
    // A file without its header is no recording: it goes again, and the path still names the
    // last real file.
    failed_ = true;
    error_ = file_->error();
    file_.reset();
    files_->Remove(created);
    return false;
  }
  path_ = created;
  position_ = kDvfHeaderSize;
  return true;
}

void CDvfFileWriter::SetKindFolder(std::string folder) {
  std::lock_guard lock(mutex_);
  // A name of the program's own; one that could leave the camera folder is not taken.
  const bool one_folder = folder.find('/') == std::string::npos &&
                          folder.find_first_not_of('.') != std::string::npos;
  kind_folder_ = one_folder ? std::move(folder) : std::string();
}

bool CDvfFileWriter::MakeFileName(std::string* path) {
  std::lock_guard lock(mutex_);
  return MakeFileNameLocked(path);
}

bool CDvfFileWriter::MakeFileNameLocked(std::string* path) {
  // The record folder must be absolute: a relative one would land wherever the program runs.
  if (record_folder_.empty() || record_folder_.front() != '/') return false;
  const DateTime now = clock_();
  const std::string date = Format("20%02d%02d%02d", now.year % 100, now.month, now.day);
  const std::string camera = Format("camera %02d", camera_number_);
  std::string folder = record_folder_;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Every folder from the record folder down is made when missing.
  std::string walk;
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '/') {
      walk = folder.substr(0, at);
      if (!files_->MakeDirectory(walk)) return false;
    }
  }
  std::vector<std::string> parts{FolderNameOf(device_address_), date, camera};
  if (!kind_folder_.empty()) parts.push_back(kind_folder_);
  for (const std::string& part : parts) {
    walk += "/" + part;
    if (!files_->MakeDirectory(walk)) return false;
  }
  *path = walk + "/" + date +
          Format("-%02d%02d%02d-%02d.dvf", now.hour, now.minute, now.second, camera_number_);
  return true;
}

void CDvfFileWriter::SetPictureSize(int width, int height) {
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
}

void CDvfFileWriter::SetCodec(std::uint8_t codec) {
  std::lock_guard lock(mutex_);
  codec_ = codec;
}

void CDvfFileWriter::ResetHeaderLocked() {
  header_ = engine::record::DvfHeader{};
  engine::record::MarkAsFileHeader(header_);
  started_ = false;
  last_timestamp_ = 0;
  last_indexed_ms_ = 0;
  last_refresh_ms_ = 0;
  refreshed_entries_ = 0;
}

bool CDvfFileWriter::UpdateHeader() {
  std::lock_guard lock(mutex_);
  header_.description.main_width = static_cast<std::uint16_t>(width_);
  header_.description.main_height = static_cast<std::uint16_t>(height_);
  header_.description.stream_version = stream_version_;
  header_.description.codec = codec_;
  return WriteHeaderLocked() != 0;
}

std::size_t CDvfFileWriter::WriteHeader() {
  std::lock_guard lock(mutex_);
  return WriteHeaderLocked();
}

std::size_t CDvfFileWriter::WriteHeaderLocked() {
  if (file_ == nullptr) return 0;
  engine::record::MarkAsFileHeader(header_);
  const auto bytes = engine::record::Encode(header_);
  if (!file_->WriteAt(0, bytes.data(), bytes.size())) return 0;
  last_refresh_ms_ = header_.description.duration_ms;
  refreshed_entries_ = header_.index_count;
  return bytes.size();
}

// While recording only the description and the index entries added since the last refresh
// change, so only those bytes are written.
bool CDvfFileWriter::RefreshHeaderLocked() {
  const auto bytes = engine::record::Encode(header_);
  if (!file_->WriteAt(0, bytes.data(), engine::record::kDvfIndexOffset)) return false;
  if (header_.index_count > refreshed_entries_) {
    const std::size_t from =
        engine::record::kDvfIndexOffset + refreshed_entries_ * engine::record::kDvfIndexEntrySize;
    const std::size_t to =
        engine::record::kDvfIndexOffset + header_.index_count * engine::record::kDvfIndexEntrySize;
    if (!file_->WriteAt(from, bytes.data() + from, to - from)) return false;
  }
  last_refresh_ms_ = header_.description.duration_ms;
  refreshed_entries_ = header_.index_count;
  return true;
}

CDvfFileWriter::WriteResult CDvfFileWriter::Fail(int error) {
  failed_ = true;
  error_ = error;
  // The file stays whole: what a failed write left of its frame is cut off, and the header is
  // written over what came before (rewriting it in place needs no room on the disk).
  if (file_->Truncate(position_)) WriteHeaderLocked();
  file_.reset();
  return WriteResult::kFailed;
}

CDvfFileWriter::WriteResult CDvfFileWriter::WriteFrame(const std::uint8_t* frame, std::size_t size,
                                                       int stream_version) {
  std::lock_guard lock(mutex_);
  if (failed_) return WriteResult::kFailed;
  if (file_ == nullptr || frame == nullptr || size == 0) return WriteResult::kSkipped;
  const auto version = static_cast<std::uint8_t>(std::clamp(stream_version, 0, 255));
  const std::size_t header_size = engine::protocol::FrameHeaderSizeFor(version);
  const auto header = engine::protocol::DecodeFrameHeader({frame, size}, version);
  if (!header || size < header_size || header->payload_length != size - header_size) {
    return WriteResult::kRejected;
  }
  // The file always holds 18-byte headers, whatever the live stream carried.
  stream_version_ = std::max(version, engine::protocol::kLongFrameHeaderVersion);
  const std::uint8_t* payload = frame + header_size;
  if (!engine::protocol::IsVideoFrame(*header)) return WriteAudio(*header, payload, size - header_size);
  return WriteVideo(*header, payload, size - header_size);
}

CDvfFileWriter::WriteResult CDvfFileWriter::WriteAudio(const FrameHeader& header,
                                                       const std::uint8_t* payload,
                                                       std::size_t size) {
  // Six records whatever the payload: more would break the frame's shape for every player, so
  // the excess is dropped. What the payload leaves of the records is zeros.
  static const std::array<std::uint8_t, kDvfAudioRecordBytes> kZeros{};
  constexpr std::size_t records = kDvfAudioRecords;
  constexpr std::size_t room = records * kDvfAudioRecordBytes;
  if (size > room) {
    engine::LogWrite(log_, "camera %d: %zu bytes of audio over %zu in one frame not recorded",
                     camera_number_, size - room, room);
    size = room;
  }
  FrameHeader record = header;
  record.payload_length = kDvfAudioRecordBytes;
  const auto head = engine::protocol::Encode(record);
  std::vector<ConstBuffer> parts;
  parts.reserve(records * 3);
  for (std::size_t i = 0; i < records; ++i) {
    const std::size_t at = std::min(size, i * kDvfAudioRecordBytes);
    const std::size_t n = std::min(kDvfAudioRecordBytes, size - at);
    parts.push_back({head.data(), head.size()});
    parts.push_back({payload + at, n});
    parts.push_back({kZeros.data(), kDvfAudioRecordBytes - n});
  }
  if (!file_->Append(parts)) return Fail(file_->error());
  position_ += records * (head.size() + kDvfAudioRecordBytes);
  return WriteResult::kWritten;
}

CDvfFileWriter::WriteResult CDvfFileWriter::WriteVideo(FrameHeader header,
                                                       const std::uint8_t* payload,
                                                       std::size_t size) {
  if (header.timestamp_ms == 0) header.timestamp_ms = last_timestamp_;
  auto& description = header_.description;
  const std::int32_t duration_before = description.duration_ms;
  if (!started_) {
    // The first video frame starts the file's time line and a fresh index.
    const std::uint8_t version = stream_version_;
    header_ = engine::record::DvfHeader{};
    engine::record::MarkAsFileHeader(header_);
    description.main_width = static_cast<std::uint16_t>(width_);
    description.main_height = static_cast<std::uint16_t>(height_);
    description.stream_version = version;
    description.codec = codec_;
    started_ = true;
    last_indexed_ms_ = 0;
    last_refresh_ms_ = 0;
    refreshed_entries_ = 0;
  } else {
    auto gap = static_cast<std::int32_t>(header.timestamp_ms - last_timestamp_);
    if (gap <= 0 || gap > kMaxFrameGapMs) gap = kSubstituteGapMs;
    description.duration_ms += gap;
  }
  last_timestamp_ = header.timestamp_ms;
  header.timestamp_ms = static_cast<std::uint32_t>(description.duration_ms);

  const auto head = engine::protocol::Encode(header);
  const ConstBuffer parts[] = {{head.data(), head.size()}, {payload, size}};
  if (!file_->Append(parts)) {
    description.duration_ms = duration_before;  // the frame is not in the file
    return Fail(file_->error());
  }

  bool refresh = description.duration_ms - last_refresh_ms_ >= kHeaderRefreshMs;
  if (engine::protocol::IsKeyFrame(header) && header_.index_count < kDvfIndexEntries &&
      (header_.index_count == 0 || description.duration_ms - last_indexed_ms_ > kDvfIndexSpacingMs)) {
    header_.index[header_.index_count++] = {static_cast<std::uint32_t>(position_),
                                            description.duration_ms};
    last_indexed_ms_ = description.duration_ms;
    refresh = true;
  }
  position_ += head.size() + size;
  if (refresh && !RefreshHeaderLocked()) return Fail(file_->error());
  return WriteResult::kWritten;
}

void CDvfFileWriter::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

void CDvfFileWriter::CloseLocked() {
  if (file_ != nullptr && WriteHeaderLocked() == 0) {
    failed_ = true;
    error_ = file_->error();
  }
  file_.reset();
  ResetHeaderLocked();
}

bool CDvfFileWriter::Reopen() {
  std::lock_guard lock(mutex_);
  return CreateLocked();
}

bool CDvfFileWriter::IsOpen() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

bool CDvfFileWriter::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

int CDvfFileWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::string CDvfFileWriter::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}
