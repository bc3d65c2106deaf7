#pragma once
// CStreamClient: the live picture and sound of one camera of a recorder in one screen of the
// control. The stream connection is read straight into a ring of 30 frame slots (cut by the
// engine's frame cutter, and written to the recording while recording); a player thread
// decodes each frame, stamps its date and time on the picture and draws it into the screen's
// pane, and plays the sound of the listened screen. Over TCP the player reads the connection
// itself each time it wakes, so a frame costs one wake-up; relayed RTP has a receiver thread
// of its own. The owner learns of a lost stream from a posted message: a connection closed or
// broken, or one on which nothing arrived for 10 s (a stalled recorder, a dead network). A lost
// stream lets go of its connection before it tells, so it holds none of the recorder's streams
// while its screen says it is lost; Stop shuts the connection down and joins the threads.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "engine/audio/g711_buffer.h"
#include "engine/channel/channel_outputs.h"
#include "engine/channel/channel_timing.h"
#include "engine/cloud/cloud_fragment.h"
#include "engine/cloud/frame_assembler.h"
#include "engine/framing/frame_cutter.h"
#include "engine/framing/frame_ring.h"
#include "engine/framing/ring_intake.h"
#include "engine/media/osd_text.h"
#include "engine/protocol/frame_header.h"
#include "browsercontrol/last_picture.h"
#include "engine/protocol/stream_records.h"
#include "platform/net/socket.h"
#include "platform/win/event.h"
#include "platform/win/tick_count.h"

namespace engine {
class CVideoDecoder;
class CVideoRender;
}  // namespace engine

namespace platform::rtp {
class RtpSession;
}

namespace vantor {

class CConfigFile;
class CRelayConnector;

// To the notify window (lParam: the screen).
inline constexpr unsigned WM_STREAM_LOST = 1724;         // the stream failed or was closed
inline constexpr unsigned WM_REMOTE_FILE_END = 1725;     // a recorder file ended
inline constexpr unsigned WM_STREAM_THREAD_FAULT = 1726;  // a worker ended through a fault

inline constexpr int kStreamSlotCount = 30;
// A frame, header included, must fit this: a longer one puts the stream out of step.
inline constexpr std::size_t kStreamSlotBytes = 0x60000;

// The control's sound outputs, owned by the main view and shared by every client: only the
// client of the listened screen plays into them.
using ControlAudio = engine::SharedAudioOutputs;

// What a client records: its live camera ("Realtime file") or a recorder's file ("Remote file").
inline constexpr int kRecordLive = 1;
inline constexpr int kRecordRemoteFile = 2;

// Creates the recording file of a client: screen, camera number (from 1, as the tree and the wire
// name it), server name, record folder, kind.
using StreamRecordFactory = std::function<std::unique_ptr<engine::RecordFile>(
    int screen, int camera, const std::string& server, const std::string& record_folder,
    int kind)>;

class CStreamClient : private engine::cloud::CloudFrameSink {
 public:
  static constexpr int kStateStopped = 0;
  static constexpr int kStatePaused = 1;
  static constexpr int kStatePlaying = 2;
  static constexpr int kStateOneFrame = 4;
  static constexpr int kStateFinished = 5;

  CStreamClient(engine::CVideoRender* render, int screen, bool record_on_start);
  virtual ~CStreamClient();
  CStreamClient(const CStreamClient&) = delete;
  CStreamClient& operator=(const CStreamClient&) = delete;

  // The owner's side, set before the client is opened.
  void SetNotify(engine::ChannelPoster poster);
  void SetMessageBox(engine::ChannelMessageBox box);
  void SetAudio(ControlAudio* audio) { audio_.store(audio); }
  void SetRecordFactory(StreamRecordFactory factory);
  // The settings file whose [recordserver] lists the cameras recorded here (window thread).
  void SetConfig(CConfigFile* config) { config_ = config; }
  void SetCameraName(const std::string& name);
  void SetServerName(const std::string& name);
  // False (and nothing kept) when the folder is longer than a recording path can carry.
  bool SetRecordFolder(const std::string& folder);
  // Both wait for a picture being drawn: once they return, drawing goes to the new renderer or
  // pane only.
  void SetRenderer(engine::CVideoRender* render);
  void SetScreen(int screen);
  // Off: no picture reaches the renderer from the moment this returns (a screen being moved, or
  // a client on its way out while its renderer may go).
  void SetDrawing(bool on);

  // `channel` is the camera's 0-based index; every request on the wire names the camera by its
  // number from 1 (Camera()), as the recorder's StreamRequest and its "camera NN" folders do.
  // Over TCP to the recorder's stream port (command port + 1). 1 on success, 0 on failure.
  int OpenTcpStream(const std::string& address, int port, int channel, int stream_index);
  // Through the relay connector: the stream asked for with the connector's request, the media
  // as RTP on a UDP socket bound to `local_port` (any free port when something else holds that
  // one). 1 or 0.
  int StartRelayStream(CRelayConnector* connector, const std::string& server, int server_port,
                       const std::string& id, int local_port, int channel, int stream_index);
  // From any thread: an open under way (its connect, its wait for the description, its relay
  // request) gives up at once and fails, without a message. For a control going away.
  void CancelOpen();
  // Shuts the connection down and joins the threads; closes a recording.
  virtual void Stop();
  virtual bool StartRecord();
  void StopRecord();
  // Asks the device for another of the camera's streams: over TCP one message on the stream
  // connection; through the relay ten, sent by the client's own checker thread kControlSpacing
  // apart, so the caller (the window thread) never waits for them.
  void SendStreamChoice(int stream_index);
  // The folder of the file being recorded; empty when not recording.
  std::string GetRecordFolder() const;
  // The file being recorded; empty when not recording.
  std::string RecordPath() const;
  // A copy of the last picture drawn (with its time stamp), taken under the picture lock.
  std::optional<LastPicture::Copy> CopyPicture() const { return last_picture_.Take(); }

  // The owner drives these directly (pause, play, one frame; faster play of files).
  std::atomic<int> state{kStateStopped};
  std::atomic<int> speed_divisor{1};
  bool IsLost() const { return lost_.load(); }
  bool IsRunning() const { return running_.load(); }
  bool IsRecording() const;
  int Screen() const { return screen_.load(); }
  // What the client was opened on (set before its threads start): the server's address text and
  // stream port, and the camera number (from 1).
  const std::string& ServerAddress() const { return address_; }
  int ServerPort() const { return port_; }
  int Camera() const { return channel_ + 1; }
  int StreamIndex() const { return stream_index_.load(); }
  // RTP packets the parser refused (dropped; the receiver goes on).
  std::uint64_t RejectedPackets() const { return rejected_packets_.load(); }
  std::uint32_t OwnSsrc() const { return own_ssrc_.load(); }
  // Pictures the player has drawn.
  std::uint64_t FramesDrawn() const { return frames_drawn_.load(); }
  // Tests set the minute of the local clock that the hourly file change reads.
  void SetLocalMinute(std::function<int()> minute);
  // Tests drive the clock that a silent stream is timed by (set before opening; it must
  // outlive the client). Null: the system's tick count.
  void SetClock(const platform::win::TickClock* ticks);

 protected:
  // One pass of the player; 0 ends its thread.
  virtual int PlayOneFrame();
  // The connection was closed by the peer / failed.
  virtual void OnStreamClosed();
  virtual void OnReceiveError();
  // File clients pace frames by their time stamps; live ones draw as frames come.
  virtual bool PacesByTimeStamp() const { return false; }
  virtual int RecordKind() const { return kRecordLive; }
  // Live recordings list the camera under the server's recordserver entry.
  virtual void OnRecordStarted();
  // What a worker that ends through a fault posts.
  virtual unsigned FaultMessage() const { return WM_STREAM_THREAD_FAULT; }
  // Called by the player when the ring is empty; false ends the player.
  virtual bool OnRingEmpty() { return true; }

  bool ConnectToServer(const std::string& address, int port);
  bool OpenCancelled() const { return open_cancelled_.load(); }
  void DropConnection();
  int FramesWaiting() const { return ring_.Waiting(); }
  // Wakes a player waiting for frames (the input ended).
  void WakePlayer() { frame_ready_.Set(); }
  bool SendAll(const void* data, std::size_t size);
  // Reads exactly the description's bytes: whatever follows belongs to the frames.
  bool ReadDescription();
  // Renderer pane, decoder, record on start, threads. 1 or 0.
  int StartPlaying();
  // The relay way's request: kind 102 for live, 103 for a file (`text`).
  virtual std::uint32_t RelayKind() const { return 102; }
  virtual const char* RelayText() const { return nullptr; }
  // The relay way's start control message.
  virtual std::vector<std::uint8_t> RelayStartMessage() const;
  virtual int RelayStartRepeats() const { return 10; }
  // The resend request for one missing packet of a frame.
  virtual std::vector<std::uint8_t> ResendMessage(std::uint32_t rtp_timestamp,
                                                  std::uint32_t sequence) const;
  // Relay way: the device and the SSRCs.
  sockaddr_in RelayPeer() const { return peer_; }
  std::uint32_t SenderSsrc() const { return sender_ssrc_.load(); }
  void Post(unsigned message);
  void ShowMessage(const char* text, const char* caption);
  void Sleep(int milliseconds);

  // Guards render_, display_on_ and changes of screen_: the player draws under it, so the owner
  // can move a client to another pane or renderer without a picture going astray.
  mutable std::mutex draw_mutex_;
  engine::CVideoRender* render_;
  bool display_on_ = true;
  std::atomic<int> screen_;
  const bool record_on_start_;
  std::string address_;
  int port_ = 0;
  int channel_ = 0;
  std::atomic<int> stream_index_{0};
  engine::protocol::StreamDescription description_{};
  std::uint8_t stream_version_ = 0;
  int device_type_ = 0;
  std::string camera_name_;
  std::string server_name_;
  std::string record_folder_;
  std::atomic<bool> lost_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> open_cancelled_{false};

 private:
  void ReceiveThread();
  // One pass of the RTP receiver; 0 ends it.
  int ReadRtpPackets();
  void CheckerThread();
  // On the checker thread: the next send of a stream choice, when one is due.
  void SendChoiceStep(std::uint32_t now_ms);
  bool CreateRtpSession(const std::optional<sockaddr_in>& server);
  void SendControl(const std::vector<std::uint8_t>& message, int times);
  // To the relayed device, while its socket is open.
  bool SendToPeer(const std::vector<std::uint8_t>& message);
  // The input is over (lost, closed by the peer, or relayed to its end): the recorder's stream
  // is let go at once (the TCP connection closed; relayed, a goodbye and the socket closed)
  // while the screen keeps what it shows. Only the thread that reads the input calls it.
  void LetGo();
  void SendResend(std::uint32_t rtp_timestamp, std::uint32_t sequence);
  // CloudFrameSink: a whole frame from the RTP assembler into the write slot.
  bool PutFrame(std::span<const std::uint8_t> frame) override;
  void PlayerThread();
  // The player's read of the stream connection: what it holds, without waiting. 0 when the
  // input ended (the player goes on with what the ring holds).
  int ReceiveData();
  // The player's wait while the ring is empty: for bytes on the connection or, relayed or
  // once the input ended, for the receiver's word or the stop.
  void WaitForFrames();
  void RecordFrame(const std::uint8_t* frame, std::size_t size,
                   const engine::protocol::FrameHeader& header);
  void PlayAudio(const std::uint8_t* payload, std::size_t length);
  void PlayVideo(const engine::protocol::FrameHeader& header, const std::uint8_t* payload);
  class PackOnDraw;
  // The last picture packed, with its time stamp where it was drawn from the planes; under
  // last_picture_'s lock.
  const std::uint8_t* PackedPictureLocked();
  void ChangeStream(int stream_index);
  engine::protocol::PictureSize SizeOf(int stream_index) const;

  engine::channel::FrameRing ring_{kStreamSlotCount};
  engine::channel::CutHooks cut_hooks_;
  std::size_t header_bytes_ = engine::protocol::kFrameHeaderSize;

  // Guards the replacement of socket_ and udp_ and every write on them but the RTP session's
  // own (its thread, the receiver, is the one that closes udp_ while the others run).
  std::mutex send_mutex_;
  platform::net::Socket socket_;

  // Guards writer_, key_frame_written_ and hour_: the receiver writes frames under it, and
  // StartRecord/StopRecord swap or close the file under it, so a file is never closed or
  // replaced while a frame goes into it.
  mutable std::mutex record_mutex_;
  StreamRecordFactory record_factory_;
  std::unique_ptr<engine::RecordFile> writer_;
  bool key_frame_written_ = false;
  engine::channel::HourlyFileChange hour_;
  std::function<int()> local_minute_;

  // Guards poster_ and message_box_.
  mutable std::mutex owner_mutex_;
  engine::ChannelPoster poster_;
  engine::ChannelMessageBox message_box_;
  std::atomic<ControlAudio*> audio_{nullptr};
  CConfigFile* config_ = nullptr;

  LastPicture last_picture_{[this] { return PackedPictureLocked(); }};
  // Player thread only (and the owner while no thread runs).
  std::unique_ptr<engine::CVideoDecoder> decoder_;
  engine::COsdText overlay_;
  // The stamped luma rows of the picture being drawn (the player's alone).
  std::vector<std::uint8_t> stamp_band_;
  // The last picture's time stamp, and whether it is still to be written on the packed picture
  // (it went onto the band only); under last_picture_'s lock.
  char stamp_text_[32] = {};
  bool stamp_pending_ = false;
  _G711_BUFFER g711_{};
  std::uint32_t last_stamp_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
  std::atomic<std::uint64_t> frames_drawn_{0};

  // The relay way; set up before the threads start, read-only while they run.
  bool relay_ = false;
  platform::net::Socket udp_;
  sockaddr_in peer_{};
  std::unique_ptr<platform::rtp::RtpSession> rtp_;
  std::atomic<std::uint32_t> own_ssrc_{0};
  std::atomic<std::uint32_t> sender_ssrc_{0};  // latched from the media
  engine::cloud::SsrcLock ssrc_lock_;  // receiver only
  std::unique_ptr<engine::cloud::RtpFrameAssembler> assembler_;
  std::atomic<std::uint64_t> rejected_packets_{0};
  // The receiver's measure of silence: a peer that stops sending without closing (or media over
  // UDP, which has no close) loses the stream after 10 s.
  void NoteDataArrived() { last_data_ = ticks_->Now(); }
  bool SilentTooLong() const;
  platform::win::SystemTickClock system_ticks_;
  const platform::win::TickClock* ticks_ = &system_ticks_;
  // The tick count when data last arrived, or the receiver last had no room to take it
  // (receiver only, and the opener before it starts).
  std::uint32_t last_data_ = 0;
  // The relayed sender said BYE (set by the receiver); the checker then passes on what is left
  // and marks the input over, which also ends the receiver.
  std::atomic<bool> sender_left_{false};
  std::atomic<bool> input_over_{false};
  std::thread checker_;
  // A stream choice asked for and not yet taken by the checker; -1 for none.
  std::atomic<int> wanted_stream_{-1};
  // The checker's own: the choice being sent, the sends left and when the next is due.
  std::uint32_t choice_ = 0;
  int choice_sends_left_ = 0;
  std::uint32_t next_choice_ms_ = 0;

  std::atomic<bool> receiving_{false};
  platform::win::Event stop_{platform::win::EventReset::kManual};
  // Set when frames were committed to the ring: an idle player waits on it instead of polling.
  platform::win::Event frame_ready_{platform::win::EventReset::kAuto};
  std::thread player_;
  std::thread receiver_;  // relayed RTP only
  engine::channel::RingIntake intake_{ring_, kStreamSlotBytes};
  // The player reads the connection (TCP, until the input ended); the player's own.
  bool taking_in_ = false;
};

}  // namespace vantor
