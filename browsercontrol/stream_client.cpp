#include "browsercontrol/stream_client.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <span>

#include "browsercontrol/config_file.h"
#include "browsercontrol/relay_connector.h"
#include "browsercontrol/vantor_globals.h"
#include "engine/audio/audio_output.h"
#include "engine/decode/video_decoder.h"
#include "engine/media/stamp_band.h"
#include "engine/protocol/message_header.h"
#include "engine/render/video_render.h"
#include "engine/relay/cloud_messages.h"
#include "engine/relay/private_rtp_transmitter.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "platform/rtp/session.h"
#include "platform/win/local_time.h"

namespace vantor {
namespace {

using std::chrono::milliseconds;
using engine::protocol::FrameHeader;

constexpr milliseconds kConnectTimeout{10000};
constexpr milliseconds kDescriptionTimeout{10000};
// With fewer frames waiting than this, a live picture rests a while after it is drawn.
constexpr int kDrainAbove = 10;
constexpr int kLiveRestMs = 30;
// The time stamp's place on the picture: this far in from its right edge, this far down.
constexpr int kStampInset = 200;
constexpr int kStampTop = 10;
int StampLeft(int width) { return width - kStampInset; }
constexpr std::size_t kCameraNameSize = 64;
constexpr std::size_t kServerNameSize = 48;
// The record folder, server, date, camera and kind folders and the file name must fit a path.
constexpr std::size_t kRecordFolderSize = 3800;
constexpr int kRtpSocketBuffer = 0xA00000;
constexpr std::size_t kMaxRtpPacket = 1490;
constexpr milliseconds kControlSpacing{10};
constexpr milliseconds kResendSpacing{2};
constexpr milliseconds kRtpWait{20};
constexpr milliseconds kCheckerPause{2};
// A stream choice goes to the relayed device this many times.
constexpr int kChoiceSends = 10;
constexpr milliseconds kIdleWait{200};
// A stream on which nothing arrives for this long counts as lost: relayed media have no close,
// and a recorder that stalls (or a network that died) never closes its connection.
constexpr std::uint32_t kSilenceMs = 10000;
// How often a quiet TCP receiver looks at the clock.
constexpr milliseconds kSilenceCheck{200};

std::uint32_t SteadyMs() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

CStreamClient::CStreamClient(engine::CVideoRender* render, int screen, bool record_on_start)
    : render_(render), screen_(screen), record_on_start_(record_on_start) {
  cut_hooks_.receiving = [this] { return receiving_.load(); };
  cut_hooks_.on_frame = [this](const std::uint8_t* frame, std::size_t size,
                               const FrameHeader& header) { RecordFrame(frame, size, header); };
}

CStreamClient::~CStreamClient() { CStreamClient::Stop(); }

void CStreamClient::SetNotify(engine::ChannelPoster poster) {
  std::lock_guard lock(owner_mutex_);
  poster_ = std::move(poster);
}

void CStreamClient::SetMessageBox(engine::ChannelMessageBox box) {
  std::lock_guard lock(owner_mutex_);
  message_box_ = std::move(box);
}

void CStreamClient::SetRecordFactory(StreamRecordFactory factory) {
  std::lock_guard lock(record_mutex_);
  record_factory_ = std::move(factory);
}

void CStreamClient::SetLocalMinute(std::function<int()> minute) {
  std::lock_guard lock(record_mutex_);
  local_minute_ = std::move(minute);
}

void CStreamClient::SetClock(const platform::win::TickClock* ticks) {
  ticks_ = ticks != nullptr ? ticks : &system_ticks_;
}

bool CStreamClient::SilentTooLong() const {
  return platform::win::TicksSince(last_data_, ticks_->Now()) >= kSilenceMs;
}

void CStreamClient::SetCameraName(const std::string& name) {
  camera_name_ = name.substr(0, kCameraNameSize);
}

void CStreamClient::SetServerName(const std::string& name) {
  server_name_ = name.substr(0, kServerNameSize);
}

bool CStreamClient::SetRecordFolder(const std::string& folder) {
  if (folder.size() > kRecordFolderSize) return false;
  record_folder_ = folder;
  return true;
}

void CStreamClient::SetRenderer(engine::CVideoRender* render) {
  {
    std::lock_guard lock(draw_mutex_);
    render_ = render;
  }
  SetScreen(screen_.load());
}

void CStreamClient::SetDrawing(bool on) {
  std::lock_guard lock(draw_mutex_);
  display_on_ = on;
}

void CStreamClient::SetScreen(int screen) {
  std::lock_guard lock(draw_mutex_);
  screen_ = screen;
  if (render_ == nullptr) return;
  const auto size = SizeOf(stream_index_.load());
  if (size.width == 0) return;  // nothing open yet
  render_->SetPaneSize(size.width, size.height, screen);
  render_->CreateOneSurfaces(screen);
}

void CStreamClient::Post(unsigned message) {
  engine::ChannelPoster poster;
  {
    std::lock_guard lock(owner_mutex_);
    poster = poster_;
  }
  if (poster) poster(message, 0, screen_.load());
}

void CStreamClient::ShowMessage(const char* text, const char* caption) {
  engine::ChannelMessageBox box;
  {
    std::lock_guard lock(owner_mutex_);
    box = message_box_;
  }
  if (box) box(text, caption);
}

void CStreamClient::Sleep(int ms) {
  if (ms > 0) stop_.Wait(milliseconds(ms));
}

engine::protocol::PictureSize CStreamClient::SizeOf(int stream_index) const {
  return engine::protocol::StreamPictureSize(description_, stream_index);
}

bool CStreamClient::IsRecording() const {
  std::lock_guard lock(record_mutex_);
  return writer_ != nullptr;
}

// ---- Opening -------------------------------------------------------------------------------

bool CStreamClient::ConnectToServer(const std::string& address, int port) {
  if (port <= 0 || port > 0xFFFF) return false;
  auto result = platform::net::ConnectTcp(address, static_cast<std::uint16_t>(port), kConnectTimeout,
                                          &open_cancelled_);
  if (result.error != platform::net::ConnectError::kNone) return false;
  std::lock_guard lock(send_mutex_);
  // A cancel that came while connecting found no socket to shut down.
  if (open_cancelled_.load()) return false;
  socket_ = std::move(result.socket);
  return true;
}

void CStreamClient::CancelOpen() {
  open_cancelled_.store(true);
  // Wakes the wait for the description; the flag stops a connect or a relay request.
  std::lock_guard lock(send_mutex_);
  socket_.Shutdown();
}

bool CStreamClient::SendAll(const void* data, std::size_t size) {
  std::lock_guard lock(send_mutex_);
  return socket_.valid() &&
         platform::net::SendAll(socket_.fd(), data, size) == platform::net::IoStatus::kOk;
}

bool CStreamClient::ReadDescription() {
  std::uint8_t bytes[engine::protocol::kStreamDescriptionSize] = {};
  if (platform::net::RecvAll(socket_.fd(), bytes, sizeof bytes, kDescriptionTimeout) !=
      platform::net::IoStatus::kOk) {
    return false;
  }
  const auto description = engine::protocol::DecodeStreamDescription(bytes);
  if (!description) return false;
  description_ = *description;
  stream_version_ = description_.stream_version;
  header_bytes_ = engine::protocol::FrameHeaderSizeFor(stream_version_);
  device_type_ = engine::protocol::KeptDeviceType(description_.device_type);
  cut_hooks_.max_payload = kStreamSlotBytes - header_bytes_;
  const auto size = SizeOf(stream_index_.load());
  return engine::channel::IsAcceptedPictureSize(size.width, size.height);
}

int CStreamClient::OpenTcpStream(const std::string& address, int port, int channel,
                                 int stream_index) {
  address_ = address;
  port_ = port;
  channel_ = channel;
  if (!ConnectToServer(address, port)) {
    if (!OpenCancelled()) ShowMessage("连接服务器失败！", "失败");
    return 0;
  }
  stream_index_ = stream_index;
  const auto request = engine::protocol::Encode(engine::protocol::MakeStreamRequest(
      static_cast<std::uint16_t>(Camera()), static_cast<std::uint8_t>(stream_index)));
  if (!SendAll(request.data(), request.size()) || !ReadDescription()) {
    DropConnection();
    return 0;
  }
  return StartPlaying();
}

int CStreamClient::StartRelayStream(CRelayConnector* connector, const std::string& server,
                                    int server_port, const std::string& id, int local_port,
                                    int channel, int stream_index) {
  if (connector == nullptr || local_port < 0 || local_port > 0xFFFF) return 0;
  channel_ = channel;
  port_ = local_port;
  address_ = id.substr(0, 8);
  stream_index_ = stream_index;
  std::uint8_t answer[kStreamAnswerSize] = {};
  if (!connector->RequestStream(Camera(), stream_index, answer, RelayKind(), RelayText(), &open_cancelled_)) {
    return 0;
  }
  udp_ = platform::net::OpenUdpPreferring(static_cast<std::uint16_t>(local_port));
  if (!udp_.valid()) return 0;
  udp_.SetReceiveBuffer(kRtpSocketBuffer);
  udp_.SetSendBuffer(kRtpSocketBuffer);
  std::optional<sockaddr_in> server_endpoint;
  if (server_port > 0 && server_port <= 0xFFFF) {
    if (const auto host = platform::net::Resolve(server.substr(0, 47))) {
      server_endpoint = platform::net::MakeAddress(*host, static_cast<std::uint16_t>(server_port));
    }
  }
  if (connector->IsOnLan()) {
    peer_ = connector->Peer();
  } else if (!server_endpoint ||
             !LookupRelayPeer(udp_.fd(), *server_endpoint, id, &peer_, std::chrono::milliseconds(500),
                              [this] { return OpenCancelled(); })) {
    udp_.reset();
    return 0;
  }
  if (!CreateRtpSession(server_endpoint)) {
    rtp_.reset();
    udp_.reset();
    return 0;
  }
  // The answer sizes both streams; its frames always carry the long header.
  description_ = {};
  description_.codec = answer[2];
  description_.stream_version =
      std::max(answer[3], engine::protocol::kLongFrameHeaderVersion);
  description_.sub_width = engine::protocol::LoadU16(answer + 6);
  description_.sub_height = engine::protocol::LoadU16(answer + 8);
  description_.main_width = engine::protocol::LoadU16(answer + 10);
  description_.main_height = engine::protocol::LoadU16(answer + 12);
  if (RelayKind() == kFileStreamKind) {
    // A file has one picture size, at 6 and 8.
    description_.main_width = description_.sub_width;
    description_.main_height = description_.sub_height;
  }
  description_.device_type = 61;  // a camera type: both sizes stand as given
  stream_version_ = description_.stream_version;
  header_bytes_ = engine::protocol::kFrameHeaderSize;
  device_type_ = 0;
  const auto size = SizeOf(stream_index);
  if (!engine::channel::IsAcceptedPictureSize(size.width, size.height)) {
    rtp_.reset();
    udp_.reset();
    return 0;
  }
  relay_ = true;
  ssrc_lock_ = {};
  assembler_ = std::make_unique<engine::cloud::RtpFrameAssembler>(
      static_cast<engine::cloud::CloudFrameSink*>(this), [this](std::uint32_t stamp, std::uint32_t sequence) { SendResend(stamp, sequence); },
      engine::cloud::RtpFrameAssembler::Timing{});
  if (StartPlaying() == 0) {
    relay_ = false;
    rtp_.reset();
    udp_.reset();
    return 0;
  }
  SendControl(RelayStartMessage(), RelayStartRepeats());
  return 1;
}

std::vector<std::uint8_t> CStreamClient::RelayStartMessage() const {
  return engine::relay::BuildMediaStart(static_cast<std::uint32_t>(Camera()),
                                        static_cast<std::uint32_t>(stream_index_.load()),
                                        own_ssrc_.load());
}

bool CStreamClient::CreateRtpSession(const std::optional<sockaddr_in>& server) {
  engine::relay::PrivateRtpParams params;
  params.rtp_socket = udp_.fd();
  params.rtcp_socket = udp_.fd();
  params.port_base = platform::net::LocalPort(udp_.fd());
  if (server) params.relay_server = server->sin_addr;
  auto transmitter = engine::relay::CPrivateRtpTransmitter::Create(kMaxRtpPacket, params);
  if (!transmitter) return false;
  platform::rtp::RtpSessionParams session;
  session.max_packet_size = kMaxRtpPacket;
  session.timestamp_rate = 90'000;
  rtp_ = std::make_unique<platform::rtp::RtpSession>(session, std::move(transmitter));
  own_ssrc_ = rtp_->OwnSsrc();
  // Media is taken only from the device's address.
  return rtp_->AddDestination(peer_, peer_);
}

void CStreamClient::SendControl(const std::vector<std::uint8_t>& message, int times) {
  for (int i = 0; i < times; ++i) {
    if (i > 0) Sleep(static_cast<int>(kControlSpacing.count()));
    if (!SendToPeer(message)) return;
  }
}

bool CStreamClient::SendToPeer(const std::vector<std::uint8_t>& message) {
  std::lock_guard lock(send_mutex_);
  return udp_.valid() && platform::net::SendTo(udp_.fd(), peer_, message.data(), message.size());
}

std::vector<std::uint8_t> CStreamClient::ResendMessage(std::uint32_t rtp_timestamp,
                                                       std::uint32_t sequence) const {
  return engine::relay::BuildMediaResend(static_cast<std::uint32_t>(Camera()), own_ssrc_.load(),
                                         rtp_timestamp, sequence);
}

void CStreamClient::SendResend(std::uint32_t rtp_timestamp, std::uint32_t sequence) {
  SendToPeer(ResendMessage(rtp_timestamp, sequence));
  Sleep(static_cast<int>(kResendSpacing.count()));
}

int CStreamClient::ReadRtpPackets() {
  if (!receiving_.load()) return 0;
  if (ring_.Waiting() >= ring_.SlotCount()) {
    // The player is behind (or paused): packets wait in the socket's large buffer, and their
    // absence meanwhile is not silence.
    Sleep(40);
    NoteDataArrived();
    return 1;
  }
  if (!rtp_->Poll()) {
    LetGo();
    OnReceiveError();
    return 0;
  }
  bool heard = false;
  rtp_->WalkPackets([&](const platform::rtp::RtpPacket& packet) {
    heard = true;
    auto fragment = engine::cloud::ParseCloudRtpPacket(packet.bytes, &ssrc_lock_);
    if (!fragment) {
      // A packet the parser refuses is dropped and counted; the stream goes on.
      rejected_packets_.fetch_add(1);
      return true;
    }
    sender_ssrc_ = ssrc_lock_.ssrc;
    assembler_->OnFragment(std::move(*fragment), SteadyMs());
    return true;
  });
  if (heard) NoteDataArrived();
  // The sender's BYE: what it had to send (a recorder's file) is all here but for resends; the
  // checker passes on what is left and then tells the end.
  if (const std::uint32_t sender = sender_ssrc_.load(); sender != 0 && rtp_->SaidBye(sender)) {
    sender_left_.store(true);
  }
  if (input_over_.load()) {
    LetGo();
    return 0;
  }
  if (!sender_left_.load() && SilentTooLong()) {
    LetGo();
    OnReceiveError();
    return 0;
  }
  bool available = false;
  rtp_->WaitForIncomingData(kRtpWait, &available);
  return 1;
}

void CStreamClient::CheckerThread() {
  try {
    while (!stop_.Wait(kCheckerPause)) {
      const std::uint32_t now = SteadyMs();
      const bool left = sender_left_.load();
      if (ring_.Waiting() < ring_.SlotCount()) {
        const bool took = assembler_->AssembleStep(now, left);
        if (left && !took && !assembler_->InResendMode() && !input_over_.exchange(true)) OnStreamClosed();
      }
      SendChoiceStep(now);
    }
  } catch (const std::exception&) {
    state = kStateStopped;
    Post(WM_STREAM_THREAD_FAULT);
  }
}

void CStreamClient::SendChoiceStep(std::uint32_t now_ms) {
  if (const int wanted = wanted_stream_.exchange(-1); wanted >= 0) {
    choice_ = static_cast<std::uint32_t>(wanted);
    choice_sends_left_ = kChoiceSends;
    next_choice_ms_ = now_ms;
  }
  // The millisecond count wraps: the time left is read as a signed difference.
  const auto left = static_cast<std::int32_t>(next_choice_ms_ - now_ms);
  if (choice_sends_left_ == 0 || left > 0) return;
  if (!SendToPeer(engine::relay::BuildMediaStreamChoice(static_cast<std::uint32_t>(Camera()),
                                                        choice_, own_ssrc_.load()))) {
    choice_sends_left_ = 0;  // the stream was let go: nobody to tell
    return;
  }
  --choice_sends_left_;
  next_choice_ms_ = now_ms + static_cast<std::uint32_t>(kControlSpacing.count());
}

bool CStreamClient::PutFrame(std::span<const std::uint8_t> frame) {
  // Called with the assembler's lock held: the assembling threads are one writer of the ring.
  if (!receiving_.load()) return false;
  if (frame.size() < engine::protocol::kFrameHeaderSize || frame.size() > kStreamSlotBytes) {
    return false;
  }
  if (ring_.Waiting() >= ring_.SlotCount()) return false;
  const auto header = engine::protocol::DecodeFrameHeader(
      frame.first(engine::protocol::kFrameHeaderSize));
  if (!header) return false;
  std::uint8_t* slot = ring_.Slot(ring_.write_index);
  std::memcpy(slot, frame.data(), frame.size());
  std::memset(slot + frame.size(), 0, engine::channel::kDecoderPadding);
  RecordFrame(slot, frame.size(), *header);
  ring_.bytes_in_write_slot = 0;
  ring_.Commit();
  frame_ready_.Set();
  return true;
}

void CStreamClient::DropConnection() {
  std::lock_guard lock(send_mutex_);
  socket_ = {};
}

void CStreamClient::LetGo() {
  // The session's goodbye goes out on the socket before it closes; the session is not used
  // again (Stop's goodbye is then none).
  if (relay_ && rtp_) rtp_->SendBye();
  std::lock_guard lock(send_mutex_);
  socket_ = {};
  udp_.reset();
}

int CStreamClient::StartPlaying() {
  const auto size = SizeOf(stream_index_.load());
  auto fail = [this] {
    last_picture_.Clear();
    decoder_.reset();
    DropConnection();
    return 0;
  };
  if (render_ == nullptr) return fail();
  render_->SetPaneSize(size.width, size.height, screen_.load());
  if (render_->CreateOneSurfaces(screen_.load()) < 0) return fail();
  decoder_ = engine::CreateVideoDecoder(description_.codec);
  if (!decoder_->InitDecode(size.width, size.height)) return fail();
  decoder_->PackOnDemand();
  if (record_on_start_) StartRecord();
  ring_.Clear();
  NoteDataArrived();
  sender_left_ = false;
  input_over_ = false;
  lost_ = false;
  receiving_ = true;
  running_ = true;
  state = kStatePlaying;
  stop_.Reset();
  intake_.Reset();
  taking_in_ = !relay_;
  player_ = std::thread([this] { PlayerThread(); });
  if (relay_) {
    receiver_ = std::thread([this] { ReceiveThread(); });
    checker_ = std::thread([this] { CheckerThread(); });
  }
  return 1;
}

void CStreamClient::SendStreamChoice(int stream_index) {
  if (relay_) {
    if (stream_index >= 0) wanted_stream_.store(stream_index);
    return;
  }
  if (!engine::protocol::IsCameraType(description_.device_type)) return;
  const auto message = engine::protocol::Encode(engine::protocol::MessageHeader{
      11, 0, static_cast<std::uint16_t>(stream_index), engine::protocol::kMessageHeaderSize});
  SendAll(message.data(), message.size());
}

// ---- Stopping ------------------------------------------------------------------------------

void CStreamClient::Stop() {
  receiving_ = false;
  running_ = false;
  state = kStateStopped;
  stop_.Set();
  {
    // A receiver blocked in recv, on a peer that went quiet in the middle of a frame, wakes only
    // by a shutdown of its socket; every other wait of the threads watches the stop event.
    std::lock_guard lock(send_mutex_);
    socket_.Shutdown();
  }
  if (rtp_) rtp_->AbortWait();
  if (player_.joinable()) player_.join();
  if (receiver_.joinable()) receiver_.join();
  if (checker_.joinable()) checker_.join();
  if (rtp_) {
    rtp_->SendBye();
    rtp_.reset();
  }
  udp_.reset();
  relay_ = false;
  StopRecord();
  {
    std::lock_guard lock(send_mutex_);
    socket_ = {};
  }
  ring_.Clear();
  last_picture_.Clear();
  decoder_.reset();
}

void CStreamClient::OnStreamClosed() { OnReceiveError(); }

void CStreamClient::OnReceiveError() {
  state = kStateStopped;
  lost_ = true;
  // Posted: the receiver never waits for the window, which may be stopping this very client.
  Post(WM_STREAM_LOST);
}

// ---- Receiver ------------------------------------------------------------------------------

void CStreamClient::ReceiveThread() {
  try {
    while (!stop_.Wait(milliseconds(0))) {
      if (ReadRtpPackets() == 0) break;
    }
  } catch (const std::exception&) {
    state = kStateStopped;
    Post(FaultMessage());
  }
}

int CStreamClient::ReceiveData() {
  if (!receiving_.load()) return 0;
  const auto taken = intake_.TakeIn(socket_.fd(), stream_version_, cut_hooks_);
  if (!receiving_.load()) return 0;  // asked to stop: not a failure
  // Bytes that wait in the socket for a slot still being played are no silence.
  if (taken.bytes || taken.full) NoteDataArrived();
  switch (taken.status) {
    case engine::channel::RingIntake::Status::kOpen:
      if (!SilentTooLong()) return 1;
      break;
    case engine::channel::RingIntake::Status::kClosed:
      LetGo();
      OnStreamClosed();
      return 0;
    case engine::channel::RingIntake::Status::kFailed:
      break;
    case engine::channel::RingIntake::Status::kCutEnded:
      // A frame no slot holds: the stream is out of step and cannot be read on.
      if (taken.cut != engine::channel::CutResult::kOversized) return 0;
      break;
  }
  LetGo();
  OnReceiveError();
  return 0;
}

void CStreamClient::WaitForFrames() {
  if (taking_in_) {
    platform::net::WaitReadable(socket_.fd(), kSilenceCheck);
    if (ReceiveData() == 0) taking_in_ = false;
    return;
  }
  // Woken by the next frame, the end of the input or the stop.
  platform::win::Event* wake[] = {&stop_, &frame_ready_};
  platform::win::WaitForAnyEvent(wake, kIdleWait);
}

// ---- Recording -----------------------------------------------------------------------------

bool CStreamClient::StartRecord() {
  StreamRecordFactory factory;
  {
    std::lock_guard lock(record_mutex_);
    factory = record_factory_;
  }
  std::unique_ptr<engine::RecordFile> file;
  if (factory) file = factory(screen_.load(), Camera(), server_name_, record_folder_, RecordKind());
  if (!file || !file->Create()) {
    ShowMessage("创建录像文件失败！", "失败");
    return false;
  }
  const auto size = SizeOf(stream_index_.load());
  file->SetStream(size.width, size.height, stream_version_, description_.codec);
  file->UpdateHeader();
  std::unique_ptr<engine::RecordFile> previous;
  {
    std::lock_guard lock(record_mutex_);
    // The file the receiver may be writing into is swapped out under the lock and closed only
    // after, when nothing can reach it any more.
    previous = std::move(writer_);
    writer_ = std::move(file);
    key_frame_written_ = false;
    hour_.OnRecordingStarted(local_minute_ ? local_minute_()
                                           : platform::win::GetLocalTime().minute);
  }
  if (previous) previous->Close();
  OnRecordStarted();
  return true;
}

void CStreamClient::OnRecordStarted() {
  if (config_ != nullptr) config_->AddToRecordServerList(server_name_, Camera());
}

void CStreamClient::StopRecord() {
  // Whether or not a key frame went in yet, the recording ends here: the receiver finds no file
  // from now on.
  std::unique_ptr<engine::RecordFile> file;
  {
    std::lock_guard lock(record_mutex_);
    file = std::move(writer_);
    key_frame_written_ = false;
  }
  if (file) file->Close();
}

std::string CStreamClient::RecordPath() const {
  std::lock_guard lock(record_mutex_);
  return writer_ ? writer_->Path() : std::string();
}

std::string CStreamClient::GetRecordFolder() const {
  std::lock_guard lock(record_mutex_);
  if (!writer_) return {};
  const std::string path = writer_->Path();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void CStreamClient::RecordFrame(const std::uint8_t* frame, std::size_t size,
                                const FrameHeader& header) {
  std::lock_guard lock(record_mutex_);
  if (!writer_) return;
  const bool key = engine::protocol::IsVideoFrame(header) && engine::protocol::IsKeyFrame(header);
  bool ok = true;
  if (key) {
    const int minute = local_minute_ ? local_minute_() : platform::win::GetLocalTime().minute;
    if (hour_.IsNewHour(minute)) {
      ok = writer_->Reopen();
      if (ok) {
        const auto picture = SizeOf(stream_index_.load());
        writer_->SetStream(picture.width, picture.height, stream_version_, description_.codec);
        writer_->UpdateHeader();
      }
    }
    if (ok) ok = writer_->WriteFrame(frame, size, stream_version_);
    if (ok) key_frame_written_ = true;
  } else if (key_frame_written_) {
    ok = writer_->WriteFrame(frame, size, stream_version_);
  }
  if (!ok) {
    // A disk that refuses the recording ends it; the stream goes on.
    writer_->Close();
    writer_.reset();
    key_frame_written_ = false;
  }
}

// ---- Player --------------------------------------------------------------------------------

void CStreamClient::PlayerThread() {
  try {
    // Every pass that takes nothing waits (paused, or for the next frame), so an idle client
    // does not spin.
    while (!stop_.Wait(milliseconds(0))) {
      if (taking_in_ && ReceiveData() == 0) taking_in_ = false;
      if (PlayOneFrame() == 0) break;
    }
  } catch (const std::exception&) {
    state = kStateStopped;
    Post(FaultMessage());
  }
}

int CStreamClient::PlayOneFrame() {
  const int now = state.load();
  if (now == kStateStopped || now == kStateFinished) return 0;
  if (now == kStatePaused) {
    Sleep(10);
    return 1;
  }
  if (ring_.Waiting() == 0) {
    if (!OnRingEmpty()) return 0;
    WaitForFrames();
    return 1;
  }
  const std::uint8_t* slot = ring_.Slot(ring_.read_index);
  auto header = engine::protocol::DecodeFrameHeader(
      engine::protocol::ByteView(slot, header_bytes_), stream_version_);
  if (header) {
    // A short header carries no stream index: its frames belong to the current stream.
    if (header_bytes_ != engine::protocol::kFrameHeaderSize) {
      header->stream_bits = static_cast<std::uint16_t>(stream_index_.load() & 3);
    }
    if (engine::protocol::IsVideoFrame(*header)) {
      PlayVideo(*header, slot + header_bytes_);
    } else {
      PlayAudio(slot + header_bytes_, header->payload_length);
    }
  }
  ring_.Release();
  int one_frame = kStateOneFrame;
  state.compare_exchange_strong(one_frame, kStatePaused);
  return 1;
}

void CStreamClient::PlayAudio(const std::uint8_t* payload, std::size_t length) {
  ControlAudio* audio = audio_.load();
  if (audio == nullptr || g_ListenScreen.load() != screen_.load()) return;
  // Every coding is read by the payload's own length, never by a fixed count of blocks.
  const std::span<const std::uint8_t> bytes(payload, length);
  switch (engine::audio::SoundOfStream(device_type_, description_.codec)) {
    case engine::audio::StreamSound::kALaw:
    case engine::audio::StreamSound::kMuLaw:
      if (audio->alaw_player != nullptr) {
        const auto law = engine::audio::SoundOfStream(device_type_, description_.codec) ==
                                 engine::audio::StreamSound::kALaw
                             ? engine::audio::G711Law::kALaw
                             : engine::audio::G711Law::kMuLaw;
        engine::audio::PlayG711Payload(*audio->alaw_player, g711_, bytes, law);
      }
      break;
    case engine::audio::StreamSound::kVoice:
      if (audio->voice_player != nullptr && audio->voice_decoder != nullptr) {
        engine::audio::PlayVoicePayload(*audio->voice_player, *audio->voice_decoder, bytes);
      }
      break;
  }
}

// The packed picture for a pane the planes cannot be drawn into.
class CStreamClient::PackOnDraw final : public engine::CVideoRender::PackedPicture {
 public:
  explicit PackOnDraw(CStreamClient& client) : client_(client) {}
  const std::uint8_t* Packed() override {
    auto lock = client_.last_picture_.Lock();
    return client_.PackedPictureLocked();
  }

 private:
  CStreamClient& client_;
};

void CStreamClient::PlayVideo(const FrameHeader& header, const std::uint8_t* payload) {
  const int stream = engine::protocol::StreamIndexOf(header);
  if (stream != stream_index_.load()) ChangeStream(stream);
  if (PacesByTimeStamp()) {
    const int divisor = speed_divisor.load();
    Sleep(engine::channel::FramePauseMs(last_stamp_, header.timestamp_ms,
                                        divisor > 0 ? divisor : 1, ring_.Waiting()));
  }
  last_stamp_ = header.timestamp_ms;
  if (!PacesByTimeStamp() && ring_.Waiting() < kDrainAbove) {
    // Live pictures are shown as they come, but at least 30 ms apart while the ring is not
    // filling up: a burst off the network is spread out, a full ring drawn back to back. The
    // rest is taken before the picture rather than after it, so a steady stream costs no
    // wake-up of its own.
    const auto since = std::chrono::steady_clock::now() - last_draw_;
    const auto rest = milliseconds(kLiveRestMs) -
                      std::chrono::duration_cast<milliseconds>(since);
    if (rest.count() > 0) Sleep(static_cast<int>(rest.count()));
  }
  if (!decoder_) return;
  std::uint8_t* picture = nullptr;
  platform::gfx::PlanarPicture planes;
  bool planar = false;
  {
    auto lock = last_picture_.Lock();
    decoder_->DecodeFrame(payload, static_cast<int>(header.payload_length), &picture);
    if (picture == nullptr) return;
    const auto size = SizeOf(stream_index_.load());
    const auto t = engine::protocol::UnpackDateTime(header.packed_date_time);
    std::snprintf(stamp_text_, sizeof stamp_text_, "%02d/%02d/%02d %02d:%02d:%02d",
                  (t.year - 2000) % 100, t.month, t.day, t.hour, t.minute, t.second);
    // Drawn from the codec's own planes where it can be, the stamped rows beside them; the
    // picture is packed, and stamped, only where something needs it packed.
    planar = decoder_->LastPlanes(&planes) && planes.size.width == size.width &&
             planes.size.height == size.height;
    if (planar) {
      engine::StampLumaBand(overlay_, stamp_text_, StampLeft(size.width), kStampTop,
                            stamp_band_, &planes);
      stamp_pending_ = true;
      last_picture_.PublishUnpackedLocked(size.width, size.height);
    } else {
      stamp_pending_ = false;
      picture = decoder_->Packed();
      if (picture == nullptr) return;
      overlay_.DrawText(stamp_text_, picture, StampLeft(size.width), kStampTop, size.width,
                        size.height);
      last_picture_.PublishLocked(picture, size.width, size.height);
    }
  }
  std::lock_guard lock(draw_mutex_);
  if (!display_on_ || render_ == nullptr) return;
  if (planar) {
    PackOnDraw packed(*this);
    render_->DrawFrame(planes, packed, screen_.load(), IsRecording(), camera_name_.c_str(),
                       false);
  } else {
    render_->DrawFrame(picture, screen_.load(), IsRecording(), camera_name_.c_str(), false);
  }
  frames_drawn_.fetch_add(1);
  last_draw_ = std::chrono::steady_clock::now();
}

const std::uint8_t* CStreamClient::PackedPictureLocked() {
  std::uint8_t* packed = decoder_ ? decoder_->Packed() : nullptr;
  if (packed == nullptr) return nullptr;
  if (stamp_pending_) {
    const auto size = SizeOf(stream_index_.load());
    overlay_.DrawText(stamp_text_, packed, StampLeft(size.width), kStampTop, size.width,
                      size.height);
    stamp_pending_ = false;
  }
  return packed;
}

void CStreamClient::ChangeStream(int stream_index) {
  const auto size = SizeOf(stream_index);
  if (!engine::channel::IsAcceptedPictureSize(size.width, size.height)) return;
  auto decoder = engine::CreateVideoDecoder(description_.codec);
  if (!decoder->InitDecode(size.width, size.height)) return;
  decoder->PackOnDemand();
  last_picture_.Clear();
  decoder_ = std::move(decoder);
  stream_index_ = stream_index;
  std::lock_guard lock(draw_mutex_);
  if (render_ != nullptr) {
    render_->SetPaneSize(size.width, size.height, screen_.load());
    render_->CreateOneSurfaces(screen_.load());
  }
}

}  // namespace vantor
