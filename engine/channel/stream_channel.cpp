/*
 * Runs one live stream from a device: a TCP connect to the port after the configured one, a stream
 * request whose reply gives sizes, codec and frame header, then a play thread that takes frames
 * from a ring, sends audio to the shared outputs, and decodes, draws and paces video. Unless the
 * play thread receives itself, a receive thread cuts socket data into that ring and hands each
 * complete frame to recording under record_mutex_. Stopping takes two steps: SignalStop wakes
 * every wait and shuts the socket, and FinishStop waits, joins and closes. Every failure raises
 * the owner's reconnect delay under failure_mutex_.
 */
#include "engine/channel/stream_channel.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "engine/audio/audio_output.h"
#include "engine/decode/video_decoder.h"
#include "engine/log/log_file.h"
#include "engine/protocol/device_record.h"
#include "engine/protocol/message_header.h"
#include "engine/protocol/result_codes.h"
#include "engine/render/video_render.h"
#include "platform/net/tcp.h"
#include "platform/win/local_time.h"

namespace engine {
namespace {

using std::chrono::milliseconds;
using namespace engine::channel;

// The connect is also handed closing_, which Cancel and SignalStop set.
constexpr milliseconds kConnectTimeout{10000};
constexpr milliseconds kSocketTimeout{15000};
constexpr int kSocketBufferBytes = 0x1900000;
// Stop: the threads get the original 400 ms pause and 1,000 ms wait, but a thread that is done
// earlier is not waited for.
constexpr milliseconds kStopWait{1400};
// A decoder with reordering (B-frames) holds back at most 16 pictures; beyond that an empty
// decode is a failure.
constexpr int kMaxReorderDelay = 16;

// Steady clock, so a change of the wall clock does not distort the elapsed time that Pace measures
// between draws.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Only whole seconds are set (tv_usec stays 0), so both receive and send give up after 15 s
// without progress.
void SetSocketTimeouts(int fd) {
  timeval tv{};
  tv.tv_sec = kSocketTimeout.count() / 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// record_factory_ starts as the real .dvf writer with this channel's log; tests or owners may
// replace it through SetRecordFileFactory.
CStreamChannel::CStreamChannel(CVideoRender* render, int camera, int pane, int stream_index,
                               CLogFile* log)
    : render_(render),
      log_(log),
      stream_index_(stream_index),
      camera_(camera),
      pane_(pane),
      home_pane_(pane),
      record_factory_(DvfRecordFiles(log)),
      recorded_stream_index_(stream_index) {
  // Both exit events start set, so a stop before any open (or from the destructor) does not wait
  // for threads that never ran.
  receive_exited_.Set();
  play_exited_.Set();
  // The shared frame cutter asks receiving through this hook to stop early, and hands each
  // complete frame to OnCutFrame for recording.
  cut_hooks_.receiving = [this] { return receiving_.load(); };
  cut_hooks_.on_frame = [this](const std::uint8_t* frame, std::size_t size,
                               const protocol::FrameHeader& header) {
    OnCutFrame(frame, size, header);
  };
}

// The same two-step stop as CloseStream: the threads are joined before the members they use are
// destroyed.
CStreamChannel::~CStreamChannel() {
  SignalStop();
  FinishStop();
}

void CStreamChannel::SetNotifyWindow(ChannelPoster poster) {
  std::lock_guard<std::mutex> lock(owner_mutex_);
  poster_ = std::move(poster);
}

void CStreamChannel::SetMessageBox(ChannelMessageBox box) {
  std::lock_guard<std::mutex> lock(owner_mutex_);
  message_box_ = std::move(box);
}

void CStreamChannel::SetRecordFileFactory(RecordFileFactory factory) {
  std::lock_guard<std::mutex> lock(record_mutex_);
  record_factory_ = std::move(factory);
}

// A null clock falls back to system_ticks_; an empty local_minute makes recording read the local
// time itself.
void CStreamChannel::SetClock(const platform::win::TickClock* ticks,
                              std::function<int()> local_minute) {
  ticks_ = ticks != nullptr ? ticks : &system_ticks_;
  local_minute_ = std::move(local_minute);
}

// At most 15 characters are kept.
void CStreamChannel::SetCloudId(const std::string& id) { cloud_id_ = id.substr(0, 15); }

std::uint32_t CStreamChannel::LastFailureTick() const {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  return backoff_.last_failure_ms();
}

int CStreamChannel::RetryDelayMs() const {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  return backoff_.delay_ms();
}

// The poster is copied under owner_mutex_ and called outside it, so SetNotifyWindow from another
// thread cannot replace it in mid-call and the lock is not held while posting. wparam is always 0;
// lparam is the pane at the moment of posting.
void CStreamChannel::Post(unsigned message) {
  ChannelPoster poster;
  {
    std::lock_guard<std::mutex> lock(owner_mutex_);
    poster = poster_;
  }
  if (poster) poster(message, 0, pane_.load());
}

protocol::PictureSize CStreamChannel::SizeOf(int stream_index) const {
  return protocol::StreamPictureSize(description_, stream_index);
}

// ---- Opening -------------------------------------------------------------------------------

int CStreamChannel::Start() { return protocol::kResultOk; }

// Address, name and folder are cut to 29, 63 and 127 characters. starting_ stays true until
// OpenStream succeeds or FailOpen clears it.
int CStreamChannel::Open(const std::string& address, int port, const std::string& name,
                         const std::string& record_folder, int device_type) {
  kind_ = kKindPrivateTcp;
  device_type_ = device_type;
  port_ = port;
  address_ = address.substr(0, 29);
  name_ = name.substr(0, 63);
  record_folder_ = record_folder.substr(0, 127);
  starting_ = true;
  return OpenStream(true);
}

// Any previous socket is dropped first. Ports outside 1..65535 fail before a connect is tried: a
// configured port 65535 gives 65536 here and is refused.
bool CStreamChannel::ConnectToServer(const std::string& address, int port) {
  ReplaceSocket({});
  if (port <= 0 || port > 0xFFFF) return false;
  auto result = platform::net::ConnectTcp(address, static_cast<std::uint16_t>(port),
                                          kConnectTimeout, &closing_);
  if (result.error != platform::net::ConnectError::kNone) return false;
  // The buffer sizes and timeouts are set before the socket is published, so no thread ever uses
  // it without them.
  result.socket.SetReceiveBuffer(kSocketBufferBytes);
  result.socket.SetSendBuffer(kSocketBufferBytes);
  SetSocketTimeouts(result.socket.fd());
  ReplaceSocket(std::move(result.socket));
  return true;
}

// Both locks are taken, send first, so no send is in flight while the socket changes and Cancel
// cannot shut a socket half replaced. Only a valid socket bumps the generation, which is what
// makes SendTalkBack refuse messages made for an earlier connection. A socket installed after
// Cancel is shut at once, so a cancel that races a connect still ends it.
void CStreamChannel::ReplaceSocket(platform::net::Socket socket) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  std::lock_guard<std::mutex> shutdown(shutdown_mutex_);
  socket_ = std::move(socket);
  socket_fd_ = socket_.valid() ? socket_.fd() : -1;
  if (!socket_.valid()) return;
  connection_generation_.fetch_add(1);
  if (cancelled_.load()) socket_.Shutdown();
}

void CStreamChannel::ShutdownSocket() {
  std::lock_guard<std::mutex> lock(shutdown_mutex_);
  socket_.Shutdown();
}

// Clears closing_ for a new connect unless Cancel ran. Under shutdown_mutex_, it cannot interleave
// with Cancel and undo the closing_ that Cancel set.
void CStreamChannel::ArmConnect() {
  std::lock_guard<std::mutex> lock(shutdown_mutex_);
  closing_ = cancelled_.load();
}

// After this, ArmConnect keeps closing_ set and ReplaceSocket shuts any new socket at once.
void CStreamChannel::Cancel() {
  std::lock_guard<std::mutex> lock(shutdown_mutex_);
  cancelled_ = true;
  closing_ = true;
  socket_.Shutdown();
}

// Reads without send_mutex_; OnConnectToStream uses it for the stream description before any
// stream thread runs.
bool CStreamChannel::RecvAll(void* data, std::size_t size) {
  return platform::net::RecvAll(socket_.fd(), data, size, kSocketTimeout) ==
         platform::net::IoStatus::kOk;
}

// Under send_mutex_, so a stream request, a stream choice and talk-back messages never interleave
// their bytes on the socket.
bool CStreamChannel::SendAll(const void* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  return SendAllLocked(data, size);
}

bool CStreamChannel::SendAllLocked(const void* data, std::size_t size) {
  return socket_.valid() && platform::net::SendAll(socket_.fd(), data, size, kSocketTimeout) ==
                                platform::net::IoStatus::kOk;
}

bool CStreamChannel::SendStreamMessage(const std::uint8_t* data, std::size_t size) {
  // A channel with no socket fails here without waiting for send_mutex_.
  if (socket_fd_.load() < 0) return false;
  return SendAll(data, size);
}

bool CStreamChannel::SendTalkBack(std::uint64_t generation,
                                  std::span<const std::uint8_t> message) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  // The generation is compared under the same lock that ReplaceSocket holds, so talk-back built
  // for an earlier connection is never sent over a newer one.
  if (generation != connection_generation_.load()) return false;
  return SendAllLocked(message.data(), message.size());
}

// Sends the request, reads the fixed-size description and caches the stream version, frame header
// size, description value and audio device type. The description is stored before the size check,
// so a refused size still leaves it in description_.
bool CStreamChannel::OnConnectToStream(int stream_index) {
  if (!socket_.valid()) return false;
  const auto request = protocol::Encode(protocol::MakeStreamRequest(
      static_cast<std::uint16_t>(camera_), static_cast<std::uint8_t>(stream_index)));
  if (!SendAll(request.data(), request.size())) return false;
  std::uint8_t reply[protocol::kStreamDescriptionSize] = {};
  if (!RecvAll(reply, sizeof reply)) return false;
  const auto description = protocol::DecodeStreamDescription(reply);
  if (!description) return false;
  description_ = *description;
  stream_version_ = description_.stream_version;
  header_bytes_ = protocol::FrameHeaderSizeFor(stream_version_);
  description_value_ = description_.description_value;
  audio_device_type_ = protocol::KeptDeviceType(description_.device_type);
  // Sizes come from the device: they are checked before anything is sized by them.
  const auto size = SizeOf(stream_index);
  if (!IsAcceptedPictureSize(size.width, size.height)) {
    LogWrite(log_, "ip= %s ,iCameraID=%d,picture size %dx%d refused", address_.c_str(), camera_,
             size.width, size.height);
    return false;
  }
  return true;
}

// Counts the failure toward the retry delay through OnServerException, drops the socket and clears
// starting_; the step is logged only when log_steps is set.
int CStreamChannel::FailOpen(const char* step, bool log_steps) {
  if (log_steps) LogWrite(log_, "ip= %s ,iCameraID=%d,%s failed", address_.c_str(), camera_, step);
  OnServerException();
  ReplaceSocket({});
  starting_ = false;
  return protocol::kResultFailed;
}

// The order matters: the attempt opens a new failure episode, then connect, stream description,
// pane surfaces, decoder and recording are set up, success is booked, and only then do the threads
// start. Each step that fails goes through FailOpen.
int CStreamChannel::OpenStream(bool log_steps) {
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    backoff_.OnAttempt();
  }
  ArmConnect();
  // The stream is served on the port after the configured one.
  if (!ConnectToServer(address_, port_ + 1)) return FailOpen("ConnectToServer", log_steps);
  const int stream = stream_index_.load();
  if (!OnConnectToStream(stream)) return FailOpen("OnConnectToStream", log_steps);
  const auto size = SizeOf(stream);
  if (render_ == nullptr) return FailOpen("CreateOneSurfaces", log_steps);
  render_->SetPaneSize(size.width, size.height, pane_.load());
  if (render_->CreateOneSurfaces(pane_.load()) < 0) return FailOpen("CreateOneSurfaces", log_steps);
  // last_decoder_ points into decoder_, so the picture is forgotten before the decoder is
  // replaced.
  ForgetPicture();
  decoder_ = CreateVideoDecoder(description_.codec);
  if (!decoder_->InitDecode(size.width, size.height)) return FailOpen("InitDecode", log_steps);
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    recorded_stream_index_ = stream;
  }
  // recording_ survives a reconnect; StartRecord opens a new file for the new connection.
  if (recording_) StartRecord();
  // The success is booked before the threads run: a device that drops the stream at once fails
  // on those threads, and that failure must not be wiped out by this success.
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    backoff_.OnSuccess();
  }
  StartThreads();
  if (log_steps) LogWrite(log_, "ip= %s ,iCameraID=%d,start", address_.c_str(), camera_);
  starting_ = false;
  return protocol::kResultOk;
}

// Every event and flag is reset before a thread is created, so neither thread sees the stop of the
// previous connection.
void CStreamChannel::StartThreads() {
  ring_.Clear();
  receive_on_play_ = ReceivesOnPlayThread();
  intake_.Reset();
  receiving_ = true;
  state_ = kStatePlaying;
  play_stop_.Reset();
  frames_arrived_.Reset();
  receive_stop_.Reset();
  play_exited_.Reset();
  if (receive_on_play_) {
    // With no receive thread its exit event is left set, so FinishStop does not wait for it.
    receive_exited_.Set();
  } else {
    receive_exited_.Reset();
  }
  running_ = true;
  // Named, so a process's threads can be told apart (top -H, /proc/PID/task).
  play_thread_ = std::thread([this] {
    // Linux allows thread names of at most 15 characters; these fit.
    pthread_setname_np(pthread_self(), receive_on_play_ ? "live stream" : "live play");
    PlayStreamThread();
  });
  if (receive_on_play_) return;
  receive_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "live receive");
    ReceiveDataThread();
  });
}

// The stream index argument is ignored and the result is always true. Whether OpenStream failed
// shows only in the state and the retry delay.
bool CStreamChannel::Reconnect(int) {
  SignalStop();
  FinishStop();
  ForgetPicture();
  decoder_.reset();
  ResetState();
  starting_ = true;
  OpenStream(true);
  return true;
}

// A full stop and reset, then the same opening steps as OpenStream with the new stream index. Here
// StartRecord runs after the threads start, so frames cut before the file opens are not recorded.
int CStreamChannel::ChangeStream(int stream_index) {
  stopping_ = true;
  Stop();
  ResetState();
  stopping_ = false;
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    backoff_.OnAttempt();
  }
  ArmConnect();
  // Every failure closes what was opened and counts for the owner's retry delay, as in Open.
  if (!ConnectToServer(address_, port_ + 1)) {
    ChannelMessageBox box;
    {
      std::lock_guard<std::mutex> lock(owner_mutex_);
      box = message_box_;
    }
    // A cancelled channel fails without a message box.
    if (box && !cancelled_.load()) box("连接设备失败", "");
    return FailOpen("ConnectToServer", false);
  }
  // The index changes only after the connect succeeds, so a failed connect keeps the old one.
  stream_index_ = stream_index;
  if (!OnConnectToStream(stream_index)) return FailOpen("OnConnectToStream", false);
  const auto size = SizeOf(stream_index);
  if (render_ == nullptr) return FailOpen("CreateOneSurfaces", false);
  render_->SetPaneSize(size.width, size.height, pane_.load());
  if (render_->CreateOneSurfaces(pane_.load()) < 0) return FailOpen("CreateOneSurfaces", false);
  ForgetPicture();
  decoder_ = CreateVideoDecoder(description_.codec);
  if (!decoder_->InitDecode(size.width, size.height)) return FailOpen("InitDecode", false);
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    recorded_stream_index_ = stream_index;
  }
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    backoff_.OnSuccess();  // before the threads, as in OpenStream
  }
  StartThreads();
  if (recording_) StartRecord();
  return protocol::kResultOk;
}

void CStreamChannel::SetPane(int pane) {
  // Surfaces are rebuilt only for a different pane and only with a renderer; pane_ changes
  // afterwards, so posts and draws then use the new pane.
  if (render_ != nullptr && pane != pane_.load()) {
    const auto size = SizeOf(stream_index_.load());
    render_->SetPaneSize(size.width, size.height, pane);
    render_->CreateOneSurfaces(pane);
  }
  pane_ = pane;
}

void CStreamChannel::SendStreamChoice(int stream_index) {
  // Only camera-type devices get the choice: a header-only message whose second field carries the
  // stream index.
  if (!protocol::IsCameraType(description_.device_type)) return;
  const auto message = protocol::Encode(protocol::MessageHeader{
      11, 0, static_cast<std::uint16_t>(stream_index), protocol::kMessageHeaderSize});
  SendStreamMessage(message.data(), message.size());
}

// ---- Stopping ------------------------------------------------------------------------------

void CStreamChannel::Stop() {
  // stopping_ stays set until ResetState clears it.
  stopping_ = true;
  CloseStream();
  ForgetPicture();
  decoder_.reset();
}

void CStreamChannel::CloseStream() {
  SignalStop();
  FinishStop();
}

void CStreamChannel::SignalStop() {
  // closing_ is set first, so the threads' exit paths see an asked-for stop and skip
  // OnServerException.
  closing_ = true;
  receiving_ = false;
  // The threads do not report an asked-for stop as a failure, so the stop ends "running" here.
  running_ = false;
  state_ = kStateStopped;
  play_stop_.Set();
  // Wakes a play thread that is waiting in WaitForFrames.
  frames_arrived_.Set();
  receive_stop_.Set();
  // A receive blocked in recv wakes only by a shutdown of its socket.
  ShutdownSocket();
}

// One deadline covers both waits: if the play thread takes 1,000 ms, the receive thread gets the
// 400 ms left. The recording closes only after the joins, so no frame write races the close; the
// ring and socket go last.
void CStreamChannel::FinishStop() {
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  for (platform::win::Event* exited : {&play_exited_, &receive_exited_}) {
    const auto left = std::chrono::duration_cast<milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!exited->Wait(std::max(left, milliseconds(0)))) {
      // Every wait of the threads is bounded and now woken, so the join below ends soon; the
      // thread is not killed and nothing it uses is freed under it.
      LogWrite(log_, "ip= %s ,iCameraID=%d,stream thread did not stop within %lld ms",
               address_.c_str(), camera_, static_cast<long long>(kStopWait.count()));
    }
  }
  if (play_thread_.joinable()) play_thread_.join();
  if (receive_thread_.joinable()) receive_thread_.join();
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    if (writer_) {
      writer_->Close();
      writer_.reset();
    }
  }
  ring_.Clear();
  ReplaceSocket({});
}

// Every channel is signalled before any is finished, so all threads wind down together instead of
// one channel after another. Null entries are skipped.
void StopStreamChannels(std::span<CStreamChannel* const> channels) {
  for (CStreamChannel* c : channels) {
    if (c == nullptr) continue;
    c->stopping_ = true;
    c->SignalStop();
  }
  for (CStreamChannel* c : channels) {
    if (c == nullptr) continue;
    c->FinishStop();
    c->ForgetPicture();
    c->decoder_.reset();
  }
}

// Clears what belongs to one connection. drawing_ comes back on, the audio device type becomes -1
// (unknown) and the time unit 1. The retry delay, recording_ and the owner's callbacks are kept.
void CStreamChannel::ResetState() {
  description_ = {};
  ring_.Clear();
  receiving_ = false;
  running_ = false;
  starting_ = false;
  stopping_ = false;
  has_audio_ = false;
  drawing_ = true;
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    key_frame_written_ = false;
  }
  audio_device_type_ = -1;
  time_unit_ = 1;
  decode_failures_.Clear();
  empty_decodes_ = 0;
  key_frame_seen_ = false;
  no_data_noted_ = false;
  // The notify window stays: a reconnected channel must still tell its owner when it drops.
}

// ---- Failure bookkeeping -------------------------------------------------------------------

void CStreamChannel::OnServerException() {
  // The delay is raised before the channel shows itself stopped: an owner that sees it stopped
  // reads the delay to time its reconnect, and must not find the one from before the failure.
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    backoff_.OnFailure(Now());
  }
  // running_ false is what the owner reads as stopped.
  state_ = kStateStopped;
  running_ = false;
  LogWrite(log_, "ip ==%s  iCameraID==%d,has ServerException", address_.c_str(), camera_);
}

// Like OnServerException, but without a log line, and it also ends receiving: ReceiveData then
// returns 0 and the receive loop ends. Used when the device is still connected but its stream
// cannot be used.
void CStreamChannel::MarkForReconnect() {
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    backoff_.OnFailure(Now());
  }
  state_ = kStateStopped;
  running_ = false;
  receiving_ = false;
}

// Used only when the device closed the connection (recv returned 0).
void CStreamChannel::NotifyPaneClosed() {
  state_ = kStateStopped;
  running_ = false;
  Post(WM_CHANNEL_STOPPED);
}

void CStreamChannel::OnNoDataTimeout() {
  LogWrite(log_, "%s: long time no data to decode", address_.c_str());
  OnServerException();
}

void CStreamChannel::OnProcDecodeFrameIsNull() {
  // With no socket a decode failure is not counted.
  if (socket_fd_.load() < 0) return;
  // Only the fourth failure within a second acts; the earlier ones return here.
  if (!decode_failures_.OnFailure(Now())) return;
  // drawing_ off silences audio and drawing until ResetState.
  drawing_ = false;
  key_frame_seen_ = false;
  LogWrite(log_, "ip= %s ,OnProcDecodeFrameIsNull too many times", address_.c_str());
  MarkForReconnect();
  // A short rest that ends early on a stop.
  play_stop_.Wait(milliseconds(50));
}

// ---- Receive thread ------------------------------------------------------------------------

void CStreamChannel::ReceiveDataThread() {
  try {
    // Loops while no stop is asked and ReceiveData asks to go on (nonzero).
    while (!receive_stop_.Wait(milliseconds(0)) && ReceiveData() != 0) {
    }
  } catch (const std::exception& e) {
    LogWrite(log_, "exit ReceiveDataThread !! (%s)", e.what());
    state_ = kStateStopped;
    // An exception posts the thread-exit message; WM_CHANNEL_STOPPED is posted only for a device
    // close.
    Post(WM_STREAM_THREAD_EXIT);
  }
  LogWrite(log_, "exit ReceiveDataThread !!");
  // A stop asked by the owner is no failure of the device.
  if (!closing_) OnServerException();
  // Set last, so FinishStop stops waiting only once the thread is done with the channel.
  receive_exited_.Set();
}

// Returns 1 to keep receiving and 0 to end the loop.
int CStreamChannel::ReceiveData() {
  if (!receiving_) return 0;
  const auto taken = intake_.TakeIn(socket_.fd(), stream_version_, cut_hooks_);
  // A stop shuts the socket, which makes TakeIn fail. Without this check every stop would be
  // logged and counted as a device failure.
  if (!receiving_) return 0;  // woken by a stop: nothing to report
  switch (taken.status) {
    case RingIntake::Status::kOpen:
      return 1;
    case RingIntake::Status::kClosed:
      OnReceiveFailed(0, 0);
      return 0;
    case RingIntake::Status::kFailed:
      OnReceiveFailed(-1, taken.error);
      return 0;
    case RingIntake::Status::kCutEnded:
      break;
  }
  return OnCutResult(taken.cut);
}

// received 0 is an orderly close by the device: the failure is counted and the owner is told the
// pane closed. A negative received logs the error code.
void CStreamChannel::OnReceiveFailed(ssize_t received, int error) {
  LogWrite(log_, "ip ==%s  iCameraID==%d,recv GetError==%d", address_.c_str(), camera_,
           received < 0 ? error : 0);
  OnServerException();
  if (received == 0) NotifyPaneClosed();
}

// With a receive thread this waits on its frames_arrived_ signal; on a single thread it waits for
// the socket to become readable and receives itself. Both are bounded by limit.
void CStreamChannel::WaitForFrames(milliseconds limit) {
  if (!receive_on_play_) {
    frames_arrived_.Wait(limit);
    return;
  }
  // An end of the stream or a failure shows at the play thread's next receive.
  if (platform::net::WaitReadable(socket_.fd(), limit)) ReceiveData();
}

// Comparing write indexes tells whether this receive completed at least one frame.
int CStreamChannel::CutFrames(std::size_t received) {
  const int write_before = ring_.write_index;
  const CutResult result = channel::CutFrames(ring_, received, stream_version_, cut_hooks_);
  // One wake-up for all the frames this receive completed, none for a piece of a frame.
  if (ring_.write_index != write_before) frames_arrived_.Set();
  return OnCutResult(result);
}

int CStreamChannel::OnCutResult(CutResult result) {
  switch (result) {
    case CutResult::kNeedMore:
    // Both keep the loop going: the data gathered so far stays for the next receive.
    case CutResult::kNoRoom:
      return 1;
    case CutResult::kOversized:
      // The frame cannot fit a slot: the stream is out of step. The device did not close.
      LogWrite(log_, "ip= %s ,iCameraID=%d,frame does not fit a slot", address_.c_str(), camera_);
      MarkForReconnect();
      return 0;
    // A stop ends the loop with no failure counted.
    case CutResult::kStopped:
      break;
  }
  return 0;
}

// Chooses the stream a frame is recorded under. Audio goes with the stream being recorded; video
// with a full header carries its own index; video with a short header keeps the current stream
// index.
void CStreamChannel::OnCutFrame(const std::uint8_t* frame, std::size_t size,
                                const protocol::FrameHeader& header) {
  int stream = stream_index_.load();
  if (!protocol::IsVideoFrame(header)) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    stream = recorded_stream_index_;
  } else if (header_bytes_ == protocol::kFrameHeaderSize) {
    stream = protocol::StreamIndexOf(header);
  }
  RecordFrame(frame, size, header, stream);
}

// ---- Recording -----------------------------------------------------------------------------

void CStreamChannel::RecordFrame(const std::uint8_t* frame, std::size_t size,
                                 const protocol::FrameHeader& header, int stream) {
  // The gate is checked before record_mutex_ is taken.
  if (!IsRecordGateOpen()) return;
  std::lock_guard<std::mutex> lock(record_mutex_);
  if (!writer_) return;
  const bool key = protocol::IsVideoFrame(header) && protocol::IsKeyFrame(header);
  bool write = false;
  bool ok = true;
  auto reopen = [&] {
    ok = writer_->Reopen();
    if (!ok) return;
    const auto size_of = SizeOf(recorded_stream_index_);
    writer_->SetStream(size_of.width, size_of.height, stream_version_, description_.codec);
    writer_->UpdateHeader();
  };
  // On a stream switch (not on IP cameras) the file needs a new key frame. If this frame is one, a
  // new file sized for that stream is opened and the frame written. If it is not, only the index
  // changes and the frame is dropped; the next key frame then takes the same-stream branch and
  // goes to the current file without a reopen.
  if (stream != recorded_stream_index_ && device_type_ != protocol::kDeviceTypeIpCam) {
    recorded_stream_index_ = stream;
    key_frame_written_ = false;
    if (key) {
      reopen();
      write = true;
    }
  } else if (key) {
    const int minute = local_minute_ ? local_minute_() : platform::win::GetLocalTime().minute;
    // At the start of an hour a key frame starts a new file, so every file begins with a key
    // frame.
    if (hour_.IsNewHour(minute)) reopen();
    write = true;
  } else {
    // A non-key frame is written only after a key frame has been written to this file; before that
    // it could not be decoded.
    write = key_frame_written_;
  }
  if (ok && write) {
    ok = writer_->WriteFrame(frame, size, stream_version_);
    if (key) key_frame_written_ = true;
  }
  // A failed reopen or write ends the recording and closes the file, while the stream keeps
  // playing.
  if (!ok) {
    // A disk that refuses the recording ends it; the stream goes on.
    LogWrite(log_, "ip= %s ,iCameraID=%d,recording stopped: write failed", address_.c_str(),
             camera_);
    recording_ = false;
    writer_->Close();
    writer_.reset();
  }
}

// The header gets the current stream's size and codec before any frame. An empty factory or a file
// that cannot be created gives false, and writer_ is then left empty.
bool CStreamChannel::OpenRecordFile() {
  std::lock_guard<std::mutex> lock(record_mutex_);
  if (writer_) {
    // A second start closes the first file properly, so its header holds its frames.
    writer_->Close();
    writer_.reset();
  }
  std::unique_ptr<RecordFile> file;
  if (record_factory_) file = record_factory_(pane_.load(), camera_, address_, record_folder_);
  if (!file || !file->Create()) return false;
  const auto size = SizeOf(stream_index_.load());
  file->SetStream(size.width, size.height, stream_version_, description_.codec);
  file->UpdateHeader();
  writer_ = std::move(file);
  key_frame_written_ = false;
  recorded_stream_index_ = stream_index_.load();
  // Arms the hourly change from the start minute, so a recording started at minute 0 or 1 does not
  // reopen at its first key frame.
  hour_.OnRecordingStarted(local_minute_ ? local_minute_()
                                         : platform::win::GetLocalTime().minute);
  return true;
}

bool CStreamChannel::StartRecord() {
  // On failure a message box is shown on the owner's thread, and recording_ is left as it was.
  if (!OpenRecordFile()) {
    ChannelMessageBox box;
    {
      std::lock_guard<std::mutex> lock(owner_mutex_);
      box = message_box_;
    }
    if (box) box("创建录像文件失败！", "失败");
    return false;
  }
  recording_ = true;
  return true;
}

void CStreamChannel::StopRecord() {
  // recording_ is cleared before record_mutex_ is taken; the file closes under the lock, so no
  // frame write is in progress while it closes.
  recording_ = false;
  std::lock_guard<std::mutex> lock(record_mutex_);
  if (!writer_) return;
  key_frame_written_ = false;
  writer_->Close();
  writer_.reset();
}

// ---- Snapshots -----------------------------------------------------------------------------

bool CStreamChannel::CopyLastPicture(std::vector<std::uint8_t>* yuy2, int* width,
                                     int* height) const {
  // picture_mutex_ is the lock PlayVideo decodes under, so the decoder cannot overwrite the
  // picture while it is copied.
  std::lock_guard<std::mutex> lock(picture_mutex_);
  if (last_picture_ == nullptr) return false;
  // YUY2 takes 2 bytes a pixel: 640×480 gives 614,400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(last_picture_size_.width) *
                            static_cast<std::size_t>(last_picture_size_.height) * 2;
  // The decoder's packed buffer is preferred; the raw picture is the fallback.
  const std::uint8_t* packed = last_decoder_ != nullptr ? last_decoder_->Packed() : nullptr;
  if (packed == nullptr) packed = last_picture_;
  yuy2->assign(packed, packed + bytes);
  *width = last_picture_size_.width;
  *height = last_picture_size_.height;
  return true;
}

bool CStreamChannel::HasPicture() const {
  std::lock_guard<std::mutex> lock(picture_mutex_);
  return last_picture_ != nullptr;
}

// This must run before decoder_ is reset or replaced, since last_decoder_ and last_picture_ point
// into it.
void CStreamChannel::ForgetPicture() {
  std::lock_guard<std::mutex> lock(picture_mutex_);
  last_picture_ = nullptr;
  last_decoder_ = nullptr;
}

// ---- Play thread ---------------------------------------------------------------------------

namespace {

// The decoder's last picture, packed when a pane cannot be drawn from its planes.
class DecoderPicture final : public CVideoRender::PackedPicture {
 public:
  explicit DecoderPicture(CVideoDecoder& decoder) : decoder_(decoder) {}
  // Asks the decoder for its packed picture only when the renderer calls for it.
  const std::uint8_t* Packed() override { return decoder_.Packed(); }

 private:
  CVideoDecoder& decoder_;
};

}  // namespace

void CStreamChannel::PlayStreamThread() {
  try {
    for (;;) {
      if (play_stop_.Wait(milliseconds(0))) break;
      // On a single thread each step receives first; a receive that ends the stream ends the loop.
      if (receive_on_play_ && ReceiveData() == 0) break;
      const int read_before = ring_.read_index;
      // A stopped or ended state makes PlayOneFrame return 0.
      if (PlayOneFrame() == 0) break;
      // A frame taken has had its pause already; a rest after it too would wake the thread
      // once more per frame for nothing. Only a step that took nothing and has no frame to
      // take next rests, so an idle channel does not spin.
      const bool frame_ready = ring_.Waiting() > 0 && state_.load() != kStateIdle;
      if (ring_.read_index == read_before && !frame_ready) play_stop_.Wait(milliseconds(1));
    }
  } catch (const std::exception& e) {
    LogWrite(log_, "exit PlayStreamThread !! (%s)", e.what());
    // Turning receiving off makes the receive loop end as well.
    receiving_ = false;
    Post(WM_STREAM_THREAD_EXIT);
  }
  LogWrite(log_, "exit PlayStreamThread !!");
  if (!closing_) OnServerException();
  // Set last, for the same reason as receive_exited_.
  play_exited_.Set();
}

int CStreamChannel::PlayOneFrame() {
  const int state = state_.load();
  // Stopped or ended ends the thread; idle keeps it alive without taking a frame.
  if (state == kStateStopped || state == kStateEnd) return 0;
  if (state == kStateIdle) return 1;

  // The no-data timer starts at the first empty step. Once the ring has stayed empty for
  // no_data_timeout_ms_ it reports a failure and restarts, so it reports again one timeout later.
  // Any frame clears it.
  if (ring_.Waiting() == 0) {
    const std::uint32_t now = Now();
    if (!no_data_noted_) {
      no_data_noted_ = true;
      no_data_since_ = now;
    } else if (platform::win::TicksSince(no_data_since_, now) >= no_data_timeout_ms_) {
      OnNoDataTimeout();
      no_data_since_ = now;
    }
    // Bounded, so the no-data timer still runs while nothing arrives.
    WaitForFrames(milliseconds(10));
  } else {
    no_data_noted_ = false;
    const std::uint8_t* slot = ring_.Slot(ring_.read_index);
    auto header =
        protocol::DecodeFrameHeader(protocol::ByteView(slot, header_bytes_), stream_version_);
    // A frame whose header does not decode is released without being played.
    if (header) {
      if (header_bytes_ != protocol::kFrameHeaderSize) {
        // A short header carries no stream index: its frames belong to the current stream.
        header->stream_bits = static_cast<std::uint16_t>(stream_index_.load() & 3);
      }
      const std::uint8_t* payload = slot + header_bytes_;
      if (!protocol::IsVideoFrame(*header)) {
        has_audio_ = true;
        PlayAudio(payload, header->payload_length);
      } else {
        PlayVideo(*header, payload);
      }
    }
    // The slot is released only after the audio or video has been handled, since payload points
    // into it.
    ring_.Release();
  }
  int one_frame = kStateOneFrame;
  // In single-frame mode, one step takes one frame and then the channel goes back to idle.
  state_.compare_exchange_strong(one_frame, kStateIdle);
  return 1;
}

void CStreamChannel::PlayAudio(const std::uint8_t* payload, std::size_t length) {
  SharedAudioOutputs* audio = audio_.load();
  // Audio is dropped for the silent camera, while drawing is off, or when this pane is not the one
  // listened to.
  if (audio == nullptr || camera_ == kSilentCamera || !drawing_) return;
  if (audio->listened_pane.load() != pane_.load()) return;
  const std::span<const std::uint8_t> bytes(payload, length);
  // G.711 devices go to the A-law player; every other device goes through the voice decoder.
  if (protocol::SendsG711Audio(audio_device_type_)) {
    if (audio->alaw_player != nullptr) {
      audio::PlayG711Payload(*audio->alaw_player, g711_, bytes, audio::G711Law::kALaw);
    }
    return;
  }
  if (audio->voice_player != nullptr && audio->voice_decoder != nullptr) {
    audio::PlayVoicePayload(*audio->voice_player, *audio->voice_decoder, bytes);
  }
}

void CStreamChannel::PlayVideo(const protocol::FrameHeader& header, const std::uint8_t* payload) {
  const int stream = protocol::StreamIndexOf(header);
  // A DVR or NVR frame from another stream switches the decoder to that stream's size before
  // decoding.
  if ((device_type_ == protocol::kDeviceTypeDvr || device_type_ == protocol::kDeviceTypeNvr) &&
      stream != stream_index_.load()) {
    ChangeRes(stream);
  }
  // Computed for every video frame, so previous_stamp_ follows the device clock even for frames
  // that are not drawn.
  const int pause = FramePause(header.timestamp_ms);
  if (protocol::IsKeyFrame(header)) key_frame_seen_ = true;
  std::uint8_t* picture = nullptr;
  int result = kDecodeError;
  bool first_picture = false;
  {
    std::lock_guard<std::mutex> lock(picture_mutex_);
    if (decoder_) {
      // Pictures are packed only for a pane that cannot be drawn from the codec's planes, a
      // picture written on, or a snapshot.
      decoder_->PackOnDemand();
      result = decoder_->DecodeFrame(payload, static_cast<int>(header.payload_length), &picture);
    }
    if (picture != nullptr) {
      // Only the first picture of a connection posts, because ForgetPicture cleared last_picture_
      // when the connection was opened.
      first_picture = last_picture_ == nullptr;
      last_picture_ = picture;
      last_decoder_ = decoder_.get();
      last_picture_size_ = SizeOf(stream_index_.load());
    }
  }
  if (first_picture) Post(WM_CHANNEL_PICTURES);
  // With drawing off, decoding still keeps the last picture for snapshots, but nothing is drawn or
  // paced.
  if (!drawing_) return;
  if (picture != nullptr) {
    empty_decodes_ = 0;
    // With wait_for_key_frame_, pictures before the first key frame are neither drawn nor paced.
    if (!key_frame_seen_ && wait_for_key_frame_) return;
    platform::gfx::PlanarPicture planes;
    // The planar path is used when nothing is written on the picture and the decoder gives planes;
    // otherwise the packed picture is drawn, after BeforeDraw.
    if (!WritesOnPictures() && decoder_ && decoder_->LastPlanes(&planes)) {
      DecoderPicture packed(*decoder_);
      render_->DrawFrame(planes, packed, pane_.load(), recording_.load(), name_.c_str(), false);
    } else {
      std::uint8_t* packed = decoder_ ? decoder_->Packed() : nullptr;
      if (packed == nullptr) packed = picture;
      BeforeDraw(packed, header);
      render_->DrawFrame(packed, nullptr, pane_.load(), recording_.load(), name_.c_str(), false);
    }
    Pace(pause);
    last_draw_ms_ = SteadyMs();
    return;
  }
  // A decoder that reorders pictures hands nothing back for its first frames: that is no
  // failure. An error, or more empty decodes than any reordering explains, is.
  if (result != kDecodeError && ++empty_decodes_ <= kMaxReorderDelay) return;
  key_frame_seen_ = false;
  LogWrite(log_, "ip= %s ,Cam %d DecodeFrame NULL,%ld -- %ld", address_.c_str(), camera_,
           static_cast<long>(header.timestamp_ms), static_cast<long>(header.payload_length));
  OnProcDecodeFrameIsNull();
}

int CStreamChannel::FramePause(std::uint32_t time_stamp) {
  const int pause = FramePauseMs(previous_stamp_, time_stamp, time_unit_, ring_.Waiting());
  previous_stamp_ = time_stamp;
  return pause;
}

void CStreamChannel::Pace(int pause_ms) {
  // The elapsed time is capped at 2^20 ms so the cast to int cannot overflow. The first draw,
  // measured from last_draw_ms_ 0, is such a case.
  const auto elapsed = static_cast<int>(std::min<std::int64_t>(SteadyMs() - last_draw_ms_, 1 << 20));
  const int sleep = PacingSleepMs(pause_ms, elapsed, ring_.Waiting());
  // The sleep ends early on a stop.
  if (sleep > 0) play_stop_.Wait(milliseconds(sleep));
}

void CStreamChannel::ChangeRes(int stream_index) {
  // The old decoder is dropped first. On a refused size decoder_ stays empty, so later frames
  // count as decode errors toward the give-up. On a failed init stream_index_ is unchanged, so the
  // next frame of that stream calls ChangeRes again.
  const auto size = SizeOf(stream_index);
  ForgetPicture();
  decoder_.reset();
  if (!IsAcceptedPictureSize(size.width, size.height)) return;
  decoder_ = CreateVideoDecoder(description_.codec);
  if (!decoder_->InitDecode(size.width, size.height)) return;
  stream_index_ = stream_index;
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    recorded_stream_index_ = stream_index;
  }
  UpdatePaneSurface();
  LogWrite(log_, "ip= %s ,ChangeRes because of DecodeFrame failed", address_.c_str());
}

void CStreamChannel::UpdatePaneSurface() {
  // Sized from the current stream index, which ChangeRes has just updated.
  if (render_ == nullptr) return;
  const auto size = SizeOf(stream_index_.load());
  render_->SetPaneSize(size.width, size.height, pane_.load());
  render_->CreateOneSurfaces(pane_.load());
}

}  // namespace engine
