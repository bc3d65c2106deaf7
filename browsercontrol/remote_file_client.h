#pragma once
// CRemoteFileStreamClient: one recording file that lies on the recorder, played in a screen. It
// is a stream client that asks the recorder's file-stream port (command port + 2) for a file with
// the stream library's 76-byte file request, and paces the frames by their time stamps over the
// owner's speed divisor. The recorder closing the stream is the end of the file: the frames
// still in the ring are played, then WM_REMOTE_FILE_END goes to the owner, once.

#include <atomic>
#include <string>

#include "browsercontrol/stream_client.h"

namespace vantor {

class CRemoteFileStreamClient : public CStreamClient {
 public:
  // `path` is the file's path on the recorder ("%c:\\DVRfiles\\%s\\camera %02d\\%s").
  CRemoteFileStreamClient(engine::CVideoRender* render, std::string path, int screen,
                          bool record_on_start);
  ~CRemoteFileStreamClient() override;

  // 1 on success, 0 on failure.
  int OpenFileStream(const std::string& address, int port, int channel);
  const std::string& Path() const { return path_; }

 protected:
  void OnStreamClosed() override;
  bool PacesByTimeStamp() const override { return true; }
  int RecordKind() const override { return kRecordRemoteFile; }
  // A recorder's file is not listed under [recordserver].
  void OnRecordStarted() override {}
  unsigned FaultMessage() const override { return WM_REMOTE_FILE_END; }
  std::uint32_t RelayKind() const override;
  const char* RelayText() const override { return path_.c_str(); }
  std::vector<std::uint8_t> RelayStartMessage() const override;
  int RelayStartRepeats() const override { return 2; }
  std::vector<std::uint8_t> ResendMessage(std::uint32_t rtp_timestamp,
                                          std::uint32_t sequence) const override;
  bool OnRingEmpty() override;

 private:
  const std::string path_;
  std::atomic<bool> input_ended_{false};
  std::atomic<bool> end_posted_{false};
};

}  // namespace vantor
