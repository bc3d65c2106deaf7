#include "engine/p2pdevice/p2p_stream_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>

#include "engine/decode/video_decoder.h"
#include "engine/log/log_file.h"
#include "engine/protocol/protocol.h"
#include "engine/render/video_render.h"

namespace engine {

using std::chrono::milliseconds;
using namespace protocol;

namespace {

constexpr int kConnectHoleFirst = 1;
constexpr char kSpook[] = "spook";
constexpr milliseconds kIdleWait{10};
constexpr milliseconds kPlayPause{1};
constexpr milliseconds kStopWait{1040};
// Where the time stamp goes: this far left of the picture's right edge, this far down.
constexpr int kOsdFromRight = 200;
constexpr int kOsdTop = 10;

enum Step { kStepConnect = 1, kStepVcon, kStepSend };

}  // namespace

// What the channel and its play thread share. A play thread that a stop finds inside a connect
// is left to finish it; it then holds only this, closes what it opened and ends.
struct CP2PStreamChannel::Link {
  explicit Link(std::shared_ptr<CP2PLibrary> lib) : library(std::move(lib)) {}

  const std::shared_ptr<CP2PLibrary> library;
  std::atomic<bool> stopping{false};  // set once by Stop, before anything is closed
  std::atomic<bool> in_connect{false};
  std::atomic<void*> handle{nullptr};
  std::atomic<P2PVcon*> vcon{nullptr};
  std::mutex adopt_mutex;    // orders the taking of handle and vcon between connect and close
  std::mutex send_mutex;     // held while a message goes out on vcon, which stays alive under it
  std::mutex reconnect_mutex;  // one connect or reconnect at a time
  platform::win::Event stop{platform::win::EventReset::kManual};
  platform::win::Event exited{platform::win::EventReset::kManual, true};

  void CloseHandle(void* h) const {
    if (h != nullptr && library->cv_p2p_close != nullptr) library->cv_p2p_close(h);
  }
  void DestroyVcon(P2PVcon* v) const {
    if (v != nullptr && library->cv_p2p_vcon_destroy != nullptr) library->cv_p2p_vcon_destroy(v);
  }

  // Closes the adopted connection. A stream request still going out is woken by the end of
  // the session before its virtual connection is destroyed.
  void Close() {
    void* h = nullptr;
    P2PVcon* v = nullptr;
    {
      std::lock_guard lock(adopt_mutex);
      h = handle.exchange(nullptr);
      v = vcon.exchange(nullptr);
    }
    if (v != nullptr) {
      std::unique_lock send(send_mutex, std::try_to_lock);
      if (!send.owns_lock()) {
        CloseHandle(h);
        h = nullptr;
        send.lock();
      }
      DestroyVcon(v);
    }
    CloseHandle(h);
  }
};

CP2PStreamChannel::CP2PStreamChannel(CVideoRender* render, int camera, int pane,
                                     int stream_index, CLogFile* log,
                                     std::shared_ptr<CP2PLibrary> library)
    : CStreamChannel(render, camera, pane, stream_index, log),
      link_(std::make_shared<Link>(std::move(library))) {
  cut_hooks_.max_payload = kMaxFramePayload;
  // The library's thread waits for room only while the play thread drains the ring (or is about
  // to): it may deliver for other channels too, and a failed channel is emptied by its reconnect.
  cut_hooks_.wait_for_room = [this] {
    const bool draining = state_.load() == kStatePlaying || description_pending_.load();
    return draining && receiving_.load() && !receive_stop_.Wait(milliseconds(20));
  };
  wait_for_key_frame_ = false;
}

CP2PStreamChannel::~CP2PStreamChannel() { Stop(); }

std::array<std::uint8_t, kStreamRequestSize> CP2PStreamChannel::EncodeP2PStreamRequest(
    int camera) {
  auto bytes = Encode(MakeStreamRequest(static_cast<std::uint16_t>(camera),
                                        static_cast<std::uint8_t>(kP2PStreamIndex)));
  bytes[9] = kP2PRequestMark;
  return bytes;
}

void* CP2PStreamChannel::GetP2PHandle() const { return link_->handle.load(); }

// ---- Opening and connecting ----------------------------------------------------------------

int CP2PStreamChannel::Open(const std::string& address, int port, const std::string& name,
                            const std::string& record_folder, int device_type) {
  kind_ = kKindP2P;
  device_type_ = device_type;
  port_ = port;
  address_ = address.substr(0, 29);
  name_ = name.substr(0, 63);
  record_folder_ = record_folder.substr(0, 127);
  stream_index_ = kP2PStreamIndex;
  starting_ = true;
  running_ = true;
  state_ = kStateIdle;
  last_data_ = Now();
  StartPlayThread();
  LogWrite(log_, "ip= %s ,iCameraID=%d,start", address_.c_str(), camera_);
  int code = kResultConnectFailed;
  {
    std::lock_guard guard(link_->reconnect_mutex);
    code = Connect();
  }
  starting_ = false;
  return code == kResultOk ? kResultOk : kResultConnectFailed;
}

int CP2PStreamChannel::ConnectLink(const std::shared_ptr<Link>& link, const ConnectParams& p,
                                   int* failed_step) {
  const CP2PLibrary* lib = link->library.get();
  *failed_step = kStepConnect;
  if (lib == nullptr || lib->cv_p2p_connect == nullptr || lib->cv_p2p_vcon_create == nullptr ||
      lib->cv_p2p_vcon_send == nullptr) {
    return kResultConnectFailed;
  }
  link->in_connect = true;
  struct Leave {
    Link& l;
    ~Leave() { l.in_connect = false; }
  } leave{*link};
  if (link->stopping) return kAbandoned;

  void* handle = lib->cv_p2p_connect(p.cloud_id.c_str(), kConnectHoleFirst);
  if (handle == nullptr) return kResultConnectFailed;
  {
    std::lock_guard lock(link->adopt_mutex);
    if (!link->stopping) link->handle = handle;
  }
  if (link->handle.load() != handle) {
    link->CloseHandle(handle);
    return kAbandoned;
  }

  *failed_step = kStepVcon;
  char app[sizeof kSpook];
  std::copy(std::begin(kSpook), std::end(kSpook), app);
  P2PVcon* vcon = lib->cv_p2p_vcon_create(handle, app, kSpookBuffer,
                                          static_cast<unsigned>(p.stream_port));
  if (vcon == nullptr) {
    link->Close();
    return link->stopping ? kAbandoned : kResultConnectFailed;
  }
  {
    std::lock_guard lock(link->adopt_mutex);
    // A close since the handle was adopted took the handle: this connection is not wanted.
    if (!link->stopping && link->handle.load() == handle) link->vcon = vcon;
  }
  if (link->vcon.load() != vcon) {
    link->DestroyVcon(vcon);
    return kAbandoned;
  }

  *failed_step = kStepSend;
  const auto request = EncodeP2PStreamRequest(p.camera);
  int sent = -1;
  {
    std::lock_guard send(link->send_mutex);
    if (link->vcon.load() != vcon) return kAbandoned;
    sent = lib->cv_p2p_vcon_send(vcon, static_cast<int>(request.size()), request.data());
  }
  if (link->stopping) return kAbandoned;
  // Only 0 is success; the reliable-UDP layer's own codes are failures too.
  return sent == 0 ? kResultOk : kResultConnectFailed;
}

int CP2PStreamChannel::Connect() {
  const std::shared_ptr<Link> link = link_;
  const ConnectParams params{address_, camera_, port_ + 1};
  const int camera = camera_;
  CLogFile* const log = log_;
  ArmConnect();
  receive_stop_.Reset();
  int step = 0;
  const int code = ConnectLink(link, params, &step);
  // A stop during the connect may have freed the channel: only the link is touched then.
  if (code == kAbandoned || link->stopping) return kAbandoned;
  if (step > kStepConnect) LogWrite(log, "cv_p2p_connect connetc ok id = %d", camera);
  if (code != kResultOk) {
    switch (step) {
      case kStepConnect: LogWrite(log, "cv_p2p_connect connetc failed id = %d", camera); break;
      case kStepVcon: LogWrite(log, "cv_p2p_vcon_create  failed id = %d", camera); break;
      default: LogWrite(log, "cv_p2p_vcon_send send failed id = %d", camera); break;
    }
    link->Close();
    return kResultConnectFailed;
  }
  last_data_ = Now();
  LogWrite(log, " OnStart id = %d", camera);
  return kResultOk;
}

// ---- Closing, stopping, reconnecting -------------------------------------------------------

void CP2PStreamChannel::CloseConnection() {
  closing_ = true;
  receiving_ = false;
  receive_stop_.Set();
  link_->Close();
  {
    // A delivery already inside the channel finishes here; none follows, the handle is gone.
    // The ring is emptied by whoever ends or is the play thread, which reads it.
    std::lock_guard lock(data_mutex_);
    first_packet_ = false;
  }
  std::lock_guard lock(record_mutex_);
  if (writer_) {
    writer_->Close();
    writer_.reset();
    LogWrite(log_, "CloseDVRFile");
  }
}

void CP2PStreamChannel::SignalStop() {
  // First, so that no thread starts a reconnection from here on.
  link_->stopping = true;
  stopping_ = true;
  CStreamChannel::SignalStop();
  CloseConnection();
  link_->stop.Set();
}

void CP2PStreamChannel::FinishStop() {
  // A play thread left inside a connect touches only the link once it is back, so what the
  // base frees after this (the ring's state, the decoder) is no longer its.
  EndPlayThread(true);
  CStreamChannel::FinishStop();
  LogWrite(log_, "over");
}

bool CP2PStreamChannel::EndPlayThread(bool for_good) {
  std::thread thread;
  {
    std::lock_guard lock(thread_mutex_);
    thread = std::move(play_);
  }
  if (!thread.joinable()) return true;
  link_->stop.Set();
  if (!link_->exited.Wait(kStopWait) && for_good && link_->in_connect) {
    // It holds the link and touches nothing else of the channel once it is back.
    LogWrite(log_, "ip= %s ,iCameraID=%d,play thread left to finish its connect",
             address_.c_str(), camera_);
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

void CP2PStreamChannel::StartPlayThread() {
  std::lock_guard lock(thread_mutex_);
  if (link_->stopping || play_.joinable()) return;
  link_->stop.Reset();
  link_->exited.Reset();
  play_ = std::thread([this, link = link_] { PlayLoop(link); });
}

void CP2PStreamChannel::ResetState() {
  CStreamChannel::ResetState();
  std::lock_guard lock(data_mutex_);
  first_packet_ = false;
  description_pending_ = false;
  reconnect_wanted_ = false;
}

CP2PStreamChannel::Outcome CP2PStreamChannel::ReconnectOnce() {
  const std::shared_ptr<Link> link = link_;
  if (link->stopping) return Outcome::kStopped;
  LogWrite(log_, "OnDelete  id =%d", camera_);
  CloseConnection();
  LogWrite(log_, "InitData  id =%d", camera_);
  ResetState();
  state_ = kStateIdle;
  {
    std::lock_guard lock(failure_mutex_);
    backoff_.OnAttempt();
  }
  LogWrite(log_, " OnStart  id =%d", camera_);
  const int code = Connect();
  if (code == kAbandoned) return Outcome::kStopped;
  if (code != kResultOk) {
    OnServerException();
    return Outcome::kFailed;
  }
  running_ = true;
  {
    std::lock_guard lock(failure_mutex_);
    backoff_.OnSuccess();
  }
  return Outcome::kOk;
}

bool CP2PStreamChannel::Reconnect(int) {
  if (link_->stopping) return true;
  std::unique_lock guard(link_->reconnect_mutex, std::try_to_lock);
  // The play thread is reconnecting already.
  if (!guard.owns_lock()) return true;
  // The play thread reads the ring and owns the decoder: it ends first and starts again after.
  EndPlayThread(false);
  ForgetPicture();
  decoder_.reset();
  const Outcome outcome = ReconnectOnce();
  if (outcome == Outcome::kOk) StartPlayThread();
  return outcome != Outcome::kFailed;
}

int CP2PStreamChannel::ReconnectFromPlayThread(const std::shared_ptr<Link>& link) {
  std::unique_lock guard(link->reconnect_mutex, std::try_to_lock);
  // Another thread reconnects, and ends this thread before it starts a new one.
  if (!guard.owns_lock()) return 1;
  switch (ReconnectOnce()) {
    case Outcome::kOk: return 1;
    case Outcome::kFailed: return 0;
    case Outcome::kStopped: break;
  }
  return kAbandoned;
}

// ---- Library thread ------------------------------------------------------------------------

void CP2PStreamChannel::OnP2PData(void* handle, const void* data, int length) {
  if (handle == nullptr || data == nullptr || length <= 0) return;
  std::lock_guard lock(data_mutex_);
  if (link_->stopping || handle != link_->handle.load()) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const auto size = static_cast<std::size_t>(length);
  if (!first_packet_) {
    if (size < kFirstPacketBytes) {
      LogWrite(log_, "ip= %s ,iCameraID=%d,first packet of %d bytes dropped", address_.c_str(),
               camera_, length);
      return;
    }
    const auto description =
        DecodeStreamDescription(ByteView(bytes + kHeadBytes, kStreamDescriptionSize));
    if (!description) return;
    first_packet_ = true;
    description_ = *description;
    stream_version_ = description_.stream_version;
    header_bytes_ = FrameHeaderSizeFor(stream_version_);
    description_value_ = description_.description_value;
    audio_device_type_ = KeptDeviceType(description_.device_type);
    last_data_ = Now();
    description_pending_.store(true, std::memory_order_release);
    // Frames that follow at once wait in the ring while the play thread sets up the media.
    receiving_ = true;
    return;
  }
  if (!receiving_) return;
  last_data_ = Now();
  AppendToRing(bytes, size);
}

void CP2PStreamChannel::AppendToRing(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    // With every slot filled the write slot is the one the play thread reads: wait for room
    // as the base's receiver does. Given up, the packet is lost and the stream out of step.
    while (ring_.Waiting() >= channel::kFrameSlotCount) {
      if (!cut_hooks_.wait_for_room()) {
        if (!closing_ && !link_->stopping) reconnect_wanted_ = true;
        return;
      }
    }
    const std::size_t have = ring_.bytes_in_write_slot;
    const std::size_t n = std::min(length, channel::kFrameSlotBytes - have);
    std::memcpy(ring_.Slot(ring_.write_index) + have, bytes, n);
    if (CutFrames(n) == 0) {
      // Out of step (or a frame too long): the play thread reconnects, since closing the
      // handle from the library's own thread would wait for this very thread.
      if (!closing_ && !link_->stopping) reconnect_wanted_ = true;
      return;
    }
    bytes += n;
    length -= n;
  }
}

// ---- Play thread ---------------------------------------------------------------------------

void CP2PStreamChannel::PlayLoop(std::shared_ptr<Link> link) {
  int result = 1;
  try {
    while (!link->stop.Wait(milliseconds(0))) {
      result = PlayOneFrame();
      if (result <= 0) break;
      link->stop.Wait(kPlayPause);
    }
  } catch (const std::exception& e) {
    result = 0;
    if (!link->stopping) {
      LogWrite(log_, "exit PlayStreamThread !! (%s)", e.what());
      receiving_ = false;
      Post(WM_STREAM_THREAD_EXIT);
    }
  }
  if (result != kAbandoned && !link->stopping && !link->stop.Wait(milliseconds(0))) {
    LogWrite(log_, "exit PlayStreamThread !!");
    OnServerException();
  }
  link->exited.Set();
}

bool CP2PStreamChannel::SetUpMedia() {
  description_pending_ = false;
  const int stream = stream_index_.load();
  const auto size = SizeOf(stream);
  if (!channel::IsAcceptedPictureSize(size.width, size.height)) {
    LogWrite(log_, "ip= %s ,iCameraID=%d,picture size %dx%d refused", address_.c_str(), camera_,
             size.width, size.height);
    OnServerException();
    return false;
  }
  if (render_ == nullptr) return false;
  render_->SetPaneSize(size.width, size.height, pane_.load());
  if (render_->CreateOneSurfaces(pane_.load()) < 0) {
    LogWrite(log_, "ip= %s ,iCameraID=%d,CreateOneSurfaces failed", address_.c_str(), camera_);
    OnServerException();
    return false;
  }
  ForgetPicture();
  decoder_ = CreateVideoDecoder(description_.codec);
  if (!decoder_->InitDecode(size.width, size.height)) {
    LogWrite(log_, "ip= %s ,iCameraID=%d,InitDecode failed", address_.c_str(), camera_);
    OnServerException();
    return false;
  }
  {
    std::lock_guard lock(record_mutex_);
    recorded_stream_index_ = stream;
  }
  if (recording_) StartRecord();
  state_ = kStatePlaying;
  return true;
}

int CP2PStreamChannel::PlayOneFrame() {
  // A copy: a reconnect below may outlive the channel when a stop comes meanwhile.
  const std::shared_ptr<Link> link = link_;
  if (link->stopping) return 0;
  if (reconnect_wanted_.exchange(false)) {
    LogWrite(log_, "OnReConnectAndRun IP---%s  id== %d", address_.c_str(), camera_);
    return ReconnectFromPlayThread(link);
  }
  const int state = state_.load();
  if (state == kStateStopped || state == kStateEnd) {
    LogWrite(log_, "m_iPlayState stop");
    return 0;
  }
  if (description_pending_.load(std::memory_order_acquire) && !SetUpMedia()) return 0;
  // The watchdog runs from the moment the request went out, so a device that never describes
  // its stream is reconnected too.
  const bool waiting = state_.load() == kStateIdle || receiving_.load();
  if (waiting && link->vcon.load() != nullptr &&
      platform::win::TicksSince(last_data_.load(), Now()) > kWatchdogMs) {
    LogWrite(log_, "OnReConnectAndRun IP---%s  id== %d", address_.c_str(), camera_);
    return ReconnectFromPlayThread(link);
  }
  if (state_.load() != kStatePlaying || ring_.Waiting() == 0) {
    link->stop.Wait(kIdleWait);
    return 1;
  }
  return CStreamChannel::PlayOneFrame();
}

void CP2PStreamChannel::BeforeDraw(std::uint8_t* picture, const FrameHeader& header) {
  const auto size = SizeOf(stream_index_.load());
  const DateTime t = UnpackDateTime(header.packed_date_time);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", t.year % 100, t.month, t.day,
                t.hour, t.minute, t.second);
  std::lock_guard lock(picture_mutex_);
  osd_.DrawText(text, picture, size.width - kOsdFromRight, kOsdTop, size.width, size.height);
}

}  // namespace engine
