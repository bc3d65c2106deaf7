#pragma once

#include <atomic>
#include <array>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "platform/streamsdk/stream_sdk.h"

namespace platform::streamsdk {

// One recorded file on the recorder's file-stream port, read frame by frame on the caller's
// thread. Stop may come from another thread: it only shuts the socket down, so the reader
// returns; the socket is closed with the object.
class CFileStream : public CStreamInterface {
 public:
  CFileStream(std::string address, int port, int channel, std::string remote_path);

  int Open() override;
  int Start() override;
  void Stop() override;
  int IsFrameReady() override;
  int GetFrame(unsigned char head[20], unsigned char** data) override;
  void ReleaseFrame() override { frame_ready_ = false; }
  int GetWidth() override { return width_; }
  int GetHeight() override { return height_; }
  int GetAudioType() override { return device_type_; }
  int GetStreamType() override { return codec_; }
  int GetFrameRate() override { return frame_rate_; }
  void SetStartOffset(int milliseconds) override { start_offset_ms_ = milliseconds; }
  // The client stopped playing: a reader waiting for a frame returns.
  void OnStopped() override { Stop(); }
  int GetAudioCodec() override { return device_type_; }

  // The request as it goes on the wire. It names the camera by its number from 1, the number of
  // the path's "camera NN" folder; `channel` of the constructor is the 0-based index.
  static std::array<std::uint8_t, kFileRequestSize> BuildRequest(int camera, int offset_ms,
                                                                 const std::string& path);

 private:
  // 10000; 10205 when the recorder closed the stream before the first byte of a frame
  // (`frame_start`: the read begins a frame) or the stream was stopped; 10104 when the link
  // broke (a reset, a receive error, a close inside a frame); 10507 after a silence of 10 s.
  int ReadExact(void* data, std::size_t size, bool frame_start);

  const std::string address_;
  const int port_;
  const int channel_;
  const std::string remote_path_;
  int start_offset_ms_ = 0;
  int width_ = 0;
  int height_ = 0;
  int codec_ = 0;
  int device_type_ = 0;
  int frame_rate_ = 25;
  platform::net::Socket socket_;
  std::atomic<int> fd_{-1};
  std::atomic<bool> stopping_{false};
  std::array<std::uint8_t, 18> head_{};
  std::vector<std::uint8_t> payload_;
  bool frame_ready_ = false;
};

}  // namespace platform::streamsdk
