/*
 * Adapts a CDvfFileWriter to the RecordFile interface the stream channel drives, and makes a
 * factory that builds one writer per recording. Every call forwards to the writer. SetStream drops
 * the stream version, and WriteFrame reports false only for the writer's kFailed result, so any
 * other result counts as written.
 */
#include "engine/channel/channel_outputs.h"
#include "engine/record/dvf_writer.h"

namespace engine {
namespace {

class DvfRecordFile final : public RecordFile {
 public:
  DvfRecordFile(int pane, int camera, const std::string& address, const std::string& folder,
                CLogFile* log)
      : writer_(pane, camera, address, folder) {
    // The log pointer may be null; it is handed on as given.
    writer_.SetLog(log);
  }

  bool Create() override { return writer_.Create(); }
  void SetStream(int width, int height, std::uint8_t, std::uint8_t codec) override {
    writer_.SetPictureSize(width, height);
    writer_.SetCodec(codec);
  }
  void UpdateHeader() override { writer_.UpdateHeader(); }
  bool WriteFrame(const std::uint8_t* frame, std::size_t size,
                  std::uint8_t stream_version) override {
    return writer_.WriteFrame(frame, size, stream_version) != CDvfFileWriter::WriteResult::kFailed;
  }
  void Close() override { writer_.Close(); }
  bool Reopen() override { return writer_.Reopen(); }
  std::string Path() const override { return writer_.path(); }

 private:
  CDvfFileWriter writer_;
};

}  // namespace

RecordFileFactory DvfRecordFiles(CLogFile* log) {
  // The log pointer is captured by value, so every file this factory makes reports to the same
  // log.
  return [log](int pane, int camera, const std::string& address, const std::string& folder) {
    return std::make_unique<DvfRecordFile>(pane, camera, address, folder, log);
  };
}

}  // namespace engine
