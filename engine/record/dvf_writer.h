#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/protocol/frame_header.h"
#include "engine/record/dvf_file.h"
#include "engine/record/dvf_format.h"

namespace engine {
class CLogFile;
}

// Writes one camera's recording into .dvf files, one per hour or stream change, under
// <record folder>/<address>/20YYMMDD/camera NN/20YYMMDD-HHMMSS-NN.dvf; a writer given a kind
// folder puts its files one folder further down, in <...>/camera NN/<kind folder>/.
class CDvfFileWriter {
 public:
  using LocalClock = std::function<engine::protocol::DateTime()>;

  enum class WriteResult {
    kWritten,
    kSkipped,   // no open file, or an empty frame
    kRejected,  // the frame's header disagrees with its size; nothing written
    kFailed,    // a write failed: the file is closed and recording has stopped
  };

  // The clock gives the local time for names; the file system makes folders and files.
  CDvfFileWriter(int pane, int camera_number, std::string device_address, std::string record_folder,
                 LocalClock clock = {},
                 std::shared_ptr<engine::record::DvfFileSystem> files = {});
  ~CDvfFileWriter();
  CDvfFileWriter(const CDvfFileWriter&) = delete;
  CDvfFileWriter& operator=(const CDvfFileWriter&) = delete;

  // The folder that takes a device's recordings: its address made one safe folder name.
  static std::string FolderNameOf(const std::string& address);

  // Where a frame's audio dropped for want of room is told; null: nowhere.
  void SetLog(engine::CLogFile* log) { log_ = log; }
  // The folder below the camera folder that takes the files (empty: none); set before Create.
  void SetKindFolder(std::string folder);
  // Closes an open file and creates a new one; a name taken in the same second gets a suffix.
  bool Create();
  void SetPictureSize(int width, int height);
  void SetCodec(std::uint8_t codec);
  // Puts the picture size, stream version and codec into the header and writes it.
  bool UpdateHeader();
  // Returns the bytes written: the header size, or 0 when closed or the write failed.
  std::size_t WriteHeader();
  WriteResult WriteFrame(const std::uint8_t* frame, std::size_t size, int stream_version);
  void Close();
  bool Reopen();
  // Builds the folder chain and the file name (without a collision suffix).
  bool MakeFileName(std::string* path);

  int pane() const { return pane_; }
  bool IsOpen() const;
  // True after a write failed, until the next Create; error() then holds the errno.
  bool failed() const;
  int error() const;
  // The last file begun whole (its header written), open or closed since; empty before the first.
  std::string path() const;

 private:
  bool CreateLocked();
  void CloseLocked();
  bool MakeFileNameLocked(std::string* path);
  std::size_t WriteHeaderLocked();
  bool RefreshHeaderLocked();
  void ResetHeaderLocked();
  WriteResult Fail(int error);
  WriteResult WriteAudio(const engine::protocol::FrameHeader& header, const std::uint8_t* payload,
                         std::size_t size);
  WriteResult WriteVideo(engine::protocol::FrameHeader header, const std::uint8_t* payload,
                         std::size_t size);

  const int pane_;
  const int camera_number_;
  const std::string device_address_;
  const std::string record_folder_;
  const LocalClock clock_;
  const std::shared_ptr<engine::record::DvfFileSystem> files_;
  engine::CLogFile* log_ = nullptr;
  std::string kind_folder_;  // guarded by mutex_

  // Guards everything below: the receive thread writes frames while the channel's owner may
  // close or reopen the file.
  mutable std::mutex mutex_;
  std::unique_ptr<engine::record::DvfFile> file_;
  engine::record::DvfHeader header_;
  std::uint64_t position_ = 0;  // bytes written so far
  std::string path_;
  bool started_ = false;        // the first video frame has set the time base
  std::uint32_t last_timestamp_ = 0;
  std::int32_t last_indexed_ms_ = 0;
  std::int32_t last_refresh_ms_ = 0;  // file time of the last header refresh
  std::size_t refreshed_entries_ = 0;  // index entries already on disk
  int width_ = 0;
  int height_ = 0;
  std::uint8_t stream_version_ = engine::protocol::kLongFrameHeaderVersion;
  std::uint8_t codec_ = 0;
  bool failed_ = false;
  int error_ = 0;
};
