#pragma once

// The live stream of one camera channel into one pane of a CVideoRender, over the device's stream
// port (command port + 1). The receive side cuts the byte stream into the frame ring (and into
// the recording file while recording); the play side decodes and draws the frames in order at
// the pace of their time stamps, and plays the audio of the listened pane. Over the stream
// socket both run on the play thread: it takes in what arrived each time it wakes, so a frame
// costs one wake-up of one thread; a channel whose receive blocks elsewhere (the cloud's) runs
// a receive thread beside it. A failed channel marks itself for reconnection; its owner
// reconnects it later.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/g711_buffer.h"
#include "engine/audio/talk_back.h"
#include "engine/channel/channel_outputs.h"
#include "engine/channel/channel_timing.h"
#include "engine/framing/frame_cutter.h"
#include "engine/framing/frame_ring.h"
#include "engine/framing/ring_intake.h"
#include "engine/protocol/frame_header.h"
#include "engine/protocol/stream_records.h"
#include "platform/net/socket.h"
#include "platform/win/event.h"
#include "platform/win/tick_count.h"

namespace engine {

class CLogFile;
class CVideoRender;
class CVideoDecoder;

class CStreamChannel : public audio::TalkBackSink {
 public:
  // state_ values.
  static constexpr int kStateStopped = 0;
  static constexpr int kStateIdle = 1;
  static constexpr int kStatePlaying = 2;
  static constexpr int kStateOneFrame = 4;
  static constexpr int kStateEnd = 5;

  static constexpr int kKindPrivateTcp = 1;
  // A camera number that never plays audio.
  static constexpr int kSilentCamera = 255;

  CStreamChannel(CVideoRender* render, int camera, int pane, int stream_index, CLogFile* log);
  virtual ~CStreamChannel();
  CStreamChannel(const CStreamChannel&) = delete;
  CStreamChannel& operator=(const CStreamChannel&) = delete;

  // The port is the command port. 10000 or 10100.
  virtual int Open(const std::string& address, int port, const std::string& name,
                   const std::string& record_folder, int device_type);
  virtual int Start();
  virtual void Stop();
  virtual int PlayOneFrame();
  virtual bool StartRecord();
  virtual void StopRecord();
  virtual bool OnConnectToStream(int stream_index);
  virtual int ChangeStream(int stream_index);
  virtual int GetStream() const { return stream_index_.load(); }
  virtual void OnProcDecodeFrameIsNull();
  virtual bool Reconnect(int ignored = 0);
  virtual void ResetState();
  virtual void CloseStream();
  virtual int GetChannelKind() const { return kind_; }
  virtual bool ConnectToServer(const std::string& address, int port);
  virtual void SetCloudId(const std::string& id);
  virtual std::string GetCloudId() const { return cloud_id_; }
  virtual void OnServerException();
  virtual void NotifyPaneClosed();
  virtual void SendStreamChoice(int stream_index);

  void SetPane(int pane);
  bool IsStarting() const { return starting_.load(); }
  // Any thread: the channel's openings and reconnections give up for good, for an owner that is
  // closing and must not wait on the device. A connect or a read of the stream's description
  // under way ends at once (its socket shut down) and none starts after; Stop still ends the
  // channel as before.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }

  // The owner's side (its device session sets the notify window).
  void SetNotifyWindow(ChannelPoster poster);
  void SetMessageBox(ChannelMessageBox box);
  void SetRecordFileFactory(RecordFileFactory factory);
  void SetAudioOutputs(SharedAudioOutputs* outputs) { audio_.store(outputs); }
  void SetDrawing(bool on) { drawing_ = on; }
  // Tests drive failure ticks and the hour of the clock themselves.
  void SetClock(const platform::win::TickClock* ticks, std::function<int()> local_minute);

  // Sends one whole message on the stream connection (talk-back, stream choice) in one write.
  bool SendStreamMessage(const std::uint8_t* data, std::size_t size);
  // Counts the stream connections this channel made: a talk-back target names the one it was
  // chosen on, and a reconnection (even onto the same descriptor number) ends it.
  std::uint64_t GetConnectionGeneration() const { return connection_generation_.load(); }
  // TalkBackSink: one message on the connection of that generation, false once it is gone.
  bool SendTalkBack(std::uint64_t generation, std::span<const std::uint8_t> message) override;

  // What the windows read.
  bool IsRunning() const { return running_.load(); }
  bool IsStopping() const { return stopping_.load(); }
  bool IsRecording() const { return recording_.load(); }
  bool IsDrawing() const { return drawing_.load(); }
  std::uint32_t LastFailureTick() const;
  int RetryDelayMs() const;
  int GetCameraNumber() const { return camera_; }
  int GetPane() const { return pane_.load(); }
  int GetHomePane() const { return home_pane_; }
  int GetStreamSocket() const { return socket_fd_.load(); }
  int GetState() const { return state_.load(); }
  int GetDescriptionValue() const { return description_value_; }
  bool HasAudio() const { return has_audio_.load(); }
  // A copy of the picture drawn last, for a snapshot taken while the stream plays on; false
  // while none has been decoded since the decoder was (re)opened.
  bool CopyLastPicture(std::vector<std::uint8_t>* yuy2, int* width, int* height) const;
  // Whether a picture has been decoded since the decoder was (re)opened.
  bool HasPicture() const;

 protected:
  // The receive side.
  void ReceiveDataThread();
  // Whether the play thread receives itself (ReceiveData never blocks), or a receive thread
  // runs ReceiveData.
  virtual bool ReceivesOnPlayThread() const { return true; }
  // One receive step; 0 ends the stream. Here, on the play thread: takes in what the stream
  // socket holds without waiting, as far as the ring has room.
  virtual int ReceiveData();
  // A receive that failed (`received` < 0, errno `error`) or found the stream closed (0).
  void OnReceiveFailed(ssize_t received, int error);
  // Waits up to `limit` for frames: on the socket when the play thread receives, else for the
  // receive thread's word.
  void WaitForFrames(std::chrono::milliseconds limit);
  int CutFrames(std::size_t received);
  // What a cut's end means for the channel: 1 to go on, 0 when the receive ends.
  int OnCutResult(channel::CutResult result);
  // Each whole frame the cut finds, before the play thread may see it: the recording's share.
  void OnCutFrame(const std::uint8_t* frame, std::size_t size,
                  const protocol::FrameHeader& header);
  void RecordFrame(const std::uint8_t* frame, std::size_t size,
                   const protocol::FrameHeader& header, int stream);
  bool IsRecordGateOpen() const { return recording_.load(); }

  // The play side.
  void PlayStreamThread();
  virtual void PlayAudio(const std::uint8_t* payload, std::size_t length);
  void PlayVideo(const protocol::FrameHeader& header, const std::uint8_t* payload);
  // Whether BeforeDraw writes on the pictures (they are then packed and drawn packed).
  virtual bool WritesOnPictures() const { return false; }
  // A decoded picture, packed, just before it is drawn; for channels that write on pictures.
  virtual void BeforeDraw(std::uint8_t* /*picture*/, const protocol::FrameHeader& /*header*/) {}
  // The pause after drawing a frame.
  virtual int FramePause(std::uint32_t time_stamp);
  void Pace(int pause_ms);
  void ChangeRes(int stream_index);
  void UpdatePaneSurface();
  void OnNoDataTimeout();

  // Drops the pointer into the decoder's picture before the decoder goes or is replaced.
  void ForgetPicture();
  void MarkForReconnect();
  bool OpenRecordFile();
  bool RecvAll(void* data, std::size_t size);
  bool SendAll(const void* data, std::size_t size);
  bool SendAllLocked(const void* data, std::size_t size);
  // Puts `socket` in place of the stream connection under the send lock; a valid one starts a
  // new generation. A cancelled channel's new connection is shut down at once.
  void ReplaceSocket(platform::net::Socket socket);
  // Shuts the stream connection down, waking a receive or send on it; its owner closes it.
  void ShutdownSocket();
  // An opening's connect may run: it gives up when the channel is stopped or cancelled.
  void ArmConnect();

  // Open's steps after the address is known; `log_steps` writes the Open log lines.
  int OpenStream(bool log_steps);
  int FailOpen(const char* step, bool log_steps);
  void StartThreads();
  // CloseStream in two halves, so many channels can be signalled first and joined after.
  virtual void SignalStop();
  virtual void FinishStop();
  void Post(unsigned message);
  virtual protocol::PictureSize SizeOf(int stream_index) const;
  std::uint32_t Now() const { return ticks_->Now(); }

  friend void StopStreamChannels(std::span<CStreamChannel* const> channels);

  CVideoRender* render_;
  CLogFile* log_;
  int kind_ = 0;
  int device_type_ = 0;
  std::atomic<int> state_{kStateStopped};
  std::atomic<int> stream_index_;
  int description_value_ = -1;
  int camera_;
  std::atomic<int> pane_;
  int home_pane_;

  std::string address_;
  int port_ = 0;
  std::string name_;
  std::string record_folder_;
  std::string cloud_id_;

  // The description of the open stream; written before the threads start, read-only after.
  protocol::StreamDescription description_{};
  std::uint8_t stream_version_ = 0;
  int audio_device_type_ = -1;
  std::size_t header_bytes_ = protocol::kFrameHeaderSize;

  // Guards the replacement of socket_ and every write on it, so one message is one write and a
  // sender never writes on a descriptor that was closed or handed to another connection.
  std::mutex send_mutex_;
  platform::net::Socket socket_;
  std::atomic<int> socket_fd_{-1};
  std::atomic<std::uint64_t> connection_generation_{0};  // written under send_mutex_

  channel::FrameRing ring_;
  // The receive side's view of this channel while cutting. Here without a wait for room (the
  // play thread that frees a slot is the one cutting: a full ring ends the cut); a channel fed
  // by a thread of its own sets one.
  channel::CutHooks cut_hooks_;
  // Set by StartThreads from ReceivesOnPlayThread.
  bool receive_on_play_ = false;
  channel::RingIntake intake_{ring_, channel::kFrameSlotBytes};  // the play thread's receive

  std::atomic<bool> drawing_{true};
  std::atomic<bool> recording_{false};
  std::atomic<bool> receiving_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> has_audio_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> starting_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> cancelled_{false};
  // Guards socket_ against being replaced while another thread shuts it down, and closing_
  // against an opening clearing it after a Cancel. Taken after send_mutex_.
  std::mutex shutdown_mutex_;

  // Guards writer_, the recorded stream index, key_frame_written_ and hour_: the receive thread
  // writes frames under it and StopRecord closes the file under it, so a file is never closed
  // or replaced in the middle of a frame.
  mutable std::mutex record_mutex_;
  std::unique_ptr<RecordFile> writer_;
  RecordFileFactory record_factory_;
  int recorded_stream_index_;
  bool key_frame_written_ = false;
  channel::HourlyFileChange hour_;

  mutable std::mutex failure_mutex_;  // guards backoff_
  channel::RetryBackoff backoff_;

  // Guards last_picture_ and last_picture_size_, and the decoder's picture buffer while the
  // play thread decodes into it, so a snapshot never copies a picture being overwritten.
  mutable std::mutex picture_mutex_;
  const std::uint8_t* last_picture_ = nullptr;
  // The decoder last_picture_ is of: it packs a picture it left unpacked.
  CVideoDecoder* last_decoder_ = nullptr;
  protocol::PictureSize last_picture_size_{};

  // Play thread only (and the owner while no thread runs).
  std::unique_ptr<CVideoDecoder> decoder_;
  std::uint32_t no_data_since_ = 0;
  std::uint32_t no_data_timeout_ms_ = 15000;  // an empty ring this long is a failure
  bool no_data_noted_ = false;
  int time_unit_ = 1;
  std::uint32_t previous_stamp_ = 0;
  std::int64_t last_draw_ms_ = 0;
  bool key_frame_seen_ = false;
  bool wait_for_key_frame_ = true;  // pictures before the first key frame are not drawn
  int empty_decodes_ = 0;
  channel::DecodeFailureWindow decode_failures_;

  mutable std::mutex owner_mutex_;  // guards poster_ and message_box_
  ChannelPoster poster_;
  ChannelMessageBox message_box_;
  // Set by the owner's thread while the play thread may be reading it.
  std::atomic<SharedAudioOutputs*> audio_{nullptr};
  // The channel's own work buffer: when the listened pane moves, two play threads may be
  // expanding audio at the same moment.
  _G711_BUFFER g711_{};

  platform::win::SystemTickClock system_ticks_;
  const platform::win::TickClock* ticks_ = &system_ticks_;
  std::function<int()> local_minute_;

  platform::win::Event play_stop_{platform::win::EventReset::kManual};
  // Set once per receive that completed frames, so a play thread waiting on a drained ring
  // draws a frame when it arrives rather than at its next look.
  platform::win::Event frames_arrived_{platform::win::EventReset::kAuto};
  platform::win::Event receive_stop_{platform::win::EventReset::kManual};
  platform::win::Event play_exited_{platform::win::EventReset::kManual};
  platform::win::Event receive_exited_{platform::win::EventReset::kManual};
  std::thread play_thread_;
  std::thread receive_thread_;
};

// Stops every channel: all are signalled first, then each is joined, so stopping many channels
// takes about as long as stopping one.
void StopStreamChannels(std::span<CStreamChannel* const> channels);

}  // namespace engine
