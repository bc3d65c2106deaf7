#pragma once
// CDvfFilePlayer: one .dvf file from the PC's disks in one screen of the control. A reader
// thread takes frame after frame through the engine's bounded .dvf reader, paces them by their
// time stamps (divided by the owner's speed divisor), decodes and draws the video and plays the
// sound of the listened screen. The end of the file, a frame the file cannot hold whole, or a
// fault ends playback once with WM_LOCAL_FILE_END.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browsercontrol/stream_client.h"
#include "engine/audio/g711_buffer.h"
#include "engine/record/dvf_reader.h"
#include "platform/win/event.h"

namespace vantor {

// To the notify window when a local file's playback ended (lParam: the screen).
inline constexpr unsigned WM_LOCAL_FILE_END = 1625;

class CDvfFilePlayer {
 public:
  static constexpr int kStateStopped = 0;
  static constexpr int kStatePaused = 1;
  static constexpr int kStatePlaying = 2;
  static constexpr int kStateOneFrame = 4;
  static constexpr int kStateCreated = 5;

  CDvfFilePlayer(engine::CVideoRender* render, std::string path, int screen);
  ~CDvfFilePlayer();
  CDvfFilePlayer(const CDvfFilePlayer&) = delete;
  CDvfFilePlayer& operator=(const CDvfFilePlayer&) = delete;

  void SetNotify(engine::ChannelPoster poster);
  void SetAudio(ControlAudio* audio) { audio_.store(audio); }
  // 1 when the file is open, its header read, the pane prepared, the decoder made and the reader
  // started; 0 otherwise (a file shorter than its header, a header that is not a .dvf's, a
  // picture size no pane takes).
  int Open();
  // Ends the reader and joins it.
  void Stop();
  // As the stream client's: they wait for a picture being drawn.
  void SetRenderer(engine::CVideoRender* render);
  void SetScreen(int screen);
  void SetDrawing(bool on);
  void SetTitle(const std::string& title) { title_ = title.substr(0, 64); }
  const std::string& Title() const { return title_; }
  const std::string& Path() const { return path_; }

  std::atomic<int> state{kStateCreated};
  std::atomic<int> speed_divisor{1};
  // The header's recorded milliseconds; 0 after the end.
  std::uint32_t Duration() const { return duration_.load(); }
  std::uint64_t FramesDrawn() const { return frames_drawn_.load(); }
  // A copy of the last picture drawn, taken under the picture lock.
  std::optional<LastPicture::Copy> CopyPicture() const { return last_picture_.Take(); }

  // The pause before a frame: the time-stamp step over the divisor; a step back or one above
  // 400 ms is 40 ms. Once the file has sound at speed 1, a sound card running short of queued
  // blocks (fewer than 5 of 8) has the pause shortened by 20 ms, or lengthened by a third when
  // it is shorter than that.
  static int FilePauseMs(std::uint32_t previous, std::uint32_t stamp, int divisor, bool audio_seen,
                         int queued_blocks);

 private:
  void ReaderThread();
  // One pass; 0 ends the reader.
  int DecodeFileStream();
  void End();
  void PlayAudio(const std::vector<std::uint8_t>& payload);
  void Sleep(int milliseconds);

  // Guards render_, display_on_ and changes of screen_ (the reader draws under it).
  std::mutex draw_mutex_;
  engine::CVideoRender* render_;
  bool display_on_ = true;
  const std::string path_;
  std::atomic<int> screen_;
  std::string title_;
  int width_ = 0;
  int height_ = 0;
  std::uint8_t codec_ = 0;
  int device_type_ = 0;
  std::atomic<std::uint32_t> duration_{0};

  // Guards poster_.
  std::mutex owner_mutex_;
  engine::ChannelPoster poster_;
  std::atomic<ControlAudio*> audio_{nullptr};

  LastPicture last_picture_;
  // Reader thread only (and the owner before it starts).
  engine::record::DvfReader reader_;
  std::unique_ptr<engine::CVideoDecoder> decoder_;
  engine::protocol::FrameHeader frame_{};
  std::vector<std::uint8_t> payload_;
  _G711_BUFFER g711_{};
  std::uint32_t last_stamp_ = 0;
  bool audio_seen_ = false;
  std::atomic<std::uint64_t> frames_drawn_{0};
  std::atomic<bool> end_posted_{false};

  platform::win::Event stop_{platform::win::EventReset::kManual};
  std::thread reader_thread_;
};

}  // namespace vantor
