/*
 * Receives one camera's cloud stream, either as RTP over the UDP media socket or through a UDT
 * client via the relay server, assembles its fragments into frames and puts them into the decoder
 * ring. OpenCloudStream asks the connector for the stream description, reaches the device on the
 * LAN, by hole punching or by a server query, then makes an RTP session on the direct path or a
 * UDT client on the server path. On the RTP path the receive step parses packets into
 * rtp_assembler_ and a separate assembly thread judges frames; on the UDT path the client's
 * callback feeds udt_assembler_ and the receive step assembles. Both assemblers file frames
 * through PutFrame. Stopping is SignalStop, then FinishStop.
 */
#include "engine/clouddevice/cloud_stream_channel.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/decode/video_decoder.h"
#include "engine/log/log_file.h"
#include "engine/protocol/byte_order.h"
#include "engine/protocol/result_codes.h"
#include "engine/relay/cloud_messages.h"
#include "engine/relay/p2p_connector.h"
#include "engine/relay/private_rtp_transmitter.h"
#include "engine/relay/rendezvous.h"
#include "engine/relay/udt_stream_client.h"
#include "engine/render/video_render.h"
#include "platform/net/udp.h"
#include "platform/rtp/session.h"

namespace engine {
namespace {

using std::chrono::milliseconds;
using namespace engine::channel;

// Receive and send buffer size of the media socket, 15 MiB, so fragments can wait in it while the
// ring is full.
constexpr int kMediaSocketBuffer = 15 * 1024 * 1024;
// Largest RTP packet, given to both the transmitter and the session.
constexpr std::size_t kMaxRtpPacket = 1490;
// No-data timeout in ms, set on the base in the constructor.
constexpr std::uint32_t kNoDataTimeoutMs = 45000;
// Start and stream-choice messages are sent 10 times, 10 ms apart, about 90 ms in all.
constexpr int kControlRepeats = 10;
constexpr milliseconds kControlSpacing{10};
constexpr milliseconds kResendSpacing{2};
constexpr milliseconds kRingFullPause{40};
constexpr milliseconds kReceiveWait{2};
constexpr milliseconds kRtpAssemblyPause{2};
constexpr milliseconds kUdtAssemblyPause{5};
// Longest wait for the assembly thread to end before it is joined anyway.
constexpr milliseconds kAssemblyStopWait{1400};
// Frames waiting from which the play thread shortens its pause.
constexpr int kBusyRing = 6;

}  // namespace

CCloudStreamChannel::CCloudStreamChannel(CVideoRender* render, int camera, int pane,
                                         int stream_index,
                                         std::shared_ptr<relay::CP2PConnector> connector,
                                         CLogFile* log)
    : CStreamChannel(render, camera, pane, stream_index, log),
      connector_(std::move(connector)),
      rtp_assembler_(
          this,
          [this](std::uint32_t stamp, std::uint32_t sequence) { SendResend(stamp, sequence); },
          cloud::RtpFrameAssembler::Timing{}),
      udt_assembler_(this) {
  no_data_timeout_ms_ = kNoDataTimeoutMs;
  // Set at construction so FinishStop's wait returns at once when no assembly thread was started,
  // as on the UDT path.
  assembly_exited_.Set();
}

CCloudStreamChannel::~CCloudStreamChannel() { CloseStream(); }

std::uint16_t CCloudStreamChannel::MediaPort() const {
  // 0 when there is no media socket.
  return media_socket_.valid() ? platform::net::LocalPort(media_socket_.fd()) : 0;
}

protocol::PictureSize CCloudStreamChannel::SizeOf(int stream_index) const {
  // The answer sizes both streams whatever the device type.
  if (stream_index == 0) return {description_.main_width, description_.main_height};
  return {description_.sub_width, description_.sub_height};
}

// ---- Opening -------------------------------------------------------------------------------

int CCloudStreamChannel::Open(const std::string& address, int port, const std::string& name,
                              const std::string& record_folder, int device_type) {
  kind_ = kKindCloud;
  device_type_ = device_type;
  port_ = port;
  // Address, name and folder are cut to 29, 63 and 127 characters.
  address_ = address.substr(0, 29);
  name_ = name.substr(0, 63);
  record_folder_ = record_folder.substr(0, 127);
  stream_index_ = kCloudStreamIndex;
  starting_ = true;
  return OpenCloudStream() ? protocol::kResultOk : protocol::kResultFailed;
}

bool CCloudStreamChannel::OpenCloudStream() {
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    // Counted as an attempt before anything else, so a failure below is paired with it.
    backoff_.OnAttempt();
  }
  ArmConnect();
  const int stream = stream_index_.load();
  // Order matters: RequestStream fills the description SizeOf reads, and OpenMediaPath sets
  // via_server_, which decides whether an RTP session is needed.
  const bool ok = connector_ != nullptr && RequestStream() && OpenMediaPath() &&
                  (via_server_ || CreateRtpSession()) && render_ != nullptr;
  bool started = false;
  if (ok) {
    const auto picture = SizeOf(stream);
    render_->SetPaneSize(picture.width, picture.height, pane_.load());
    // The decoder is picked by the codec byte from the device's answer.
    decoder_ = CreateVideoDecoder(description_.codec);
    if (render_->CreateOneSurfaces(pane_.load()) >= 0 &&
        decoder_->InitDecode(picture.width, picture.height)) {
      {
        std::lock_guard<std::mutex> lock(record_mutex_);
        recorded_stream_index_ = stream;
      }
      if (recording_) StartRecord();
      // On the server path the UDT client must connect here; the direct path has nothing more to
      // connect.
      started = via_server_ ? StartUdtClient() : true;
    }
  }
  if (!started) {
    // A failed open counts as a failure for the owner's retry delay, quietly.
    CloseMedia();
    {
      std::lock_guard<std::mutex> lock(failure_mutex_);
      backoff_.OnFailure(Now());
    }
    starting_ = false;
    return false;
  }
  // Before any thread runs, so a failure they meet at once is not wiped out by the success.
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    backoff_.OnSuccess();
  }
  // The base starts the play thread and the receive thread, whose step is this channel's:
  // RTP reception, or on the UDT path the assembly (the UDT client receives by itself).
  ssrc_lock_ = {};
  // Cleared before the threads start, so no source lock or fragments of an earlier stream reach
  // the new one.
  rtp_assembler_.Reset();
  udt_assembler_.Reset();
  StartThreads();
  if (via_server_) {
    // A UDT client that fails to start is handled as a server exception.
    if (!udt_->Start()) OnServerException();
  } else {
    // The assembly thread runs before the start message goes out, so the first fragments are
    // judged as they arrive.
    StartAssembly();
    const auto start = relay::BuildMediaStart(static_cast<std::uint32_t>(camera_),
                                              static_cast<std::uint32_t>(stream),
                                              own_ssrc_.load());
    SendControl(start, kControlRepeats, kControlSpacing);
  }
  starting_ = false;
  return true;
}

bool CCloudStreamChannel::RequestStream() {
  // The answer's bytes: codec at 2, stream version at 3, sub width and height at 6 and 8, main
  // width and height at 10 and 12.
  answer_ = {};
  const int result = connector_->SendCommand(static_cast<std::uint8_t>(camera_),
                                             static_cast<std::uint32_t>(stream_index_.load()),
                                             answer_.data(), kStreamRequestValue, nullptr);
  if (result != protocol::kResultOk) return false;
  description_ = {};
  description_.codec = answer_[2];
  // The cloud stream's fragments always carry the long frame header, whatever the answer says.
  description_.stream_version = std::max(answer_[3], protocol::kLongFrameHeaderVersion);
  description_.sub_width = protocol::LoadU16(&answer_[6]);
  description_.sub_height = protocol::LoadU16(&answer_[8]);
  description_.main_width = protocol::LoadU16(&answer_[10]);
  description_.main_height = protocol::LoadU16(&answer_[12]);
  description_.device_type = static_cast<std::uint8_t>(device_type_);
  stream_version_ = description_.stream_version;
  header_bytes_ = protocol::kFrameHeaderSize;
  // Sizes come from the device: they are checked before anything is sized by them.
  const auto size = SizeOf(stream_index_.load());
  return IsAcceptedPictureSize(size.width, size.height);
}

bool CCloudStreamChannel::OpenMediaPath() {
  media_socket_.reset();
  via_server_ = false;
  const in_addr any{INADDR_ANY};
  // The record's port when it is free; two cameras of one recorder share that port, so the
  // second takes a port of its own (the device answers whichever port asked).
  if (port_ > 0 && port_ <= 0xFFFF) {
    media_socket_ = platform::net::OpenUdp(any, static_cast<std::uint16_t>(port_));
  }
  // Port 0 takes any free port.
  if (!media_socket_.valid()) media_socket_ = platform::net::OpenUdp(any, 0);
  if (!media_socket_.valid()) return false;
  if (!media_socket_.SetReceiveBuffer(kMediaSocketBuffer) ||
      !media_socket_.SetSendBuffer(kMediaSocketBuffer)) {
    return false;
  }
  // On the LAN the connector already knows the peer; no punching or server query.
  if (connector_->IsOnLan()) {
    peer_ = connector_->GetPeer();
    return true;
  }
  const relay::RelaySettings& settings = connector_->Settings();
  const auto server = connector_->ServerEndpoint(settings.server_port);
  if (!server) return false;
  sockaddr_in peer{};
  // cancelled_ lets a Cancel end the punching early.
  if (relay::PunchHole(media_socket_.fd(), *server, address_, settings.media_punch, &peer,
                       &cancelled_)) {
    peer_ = peer;
    return true;
  }
  peer = {};
  // Hole punching failed: the server query is the last way, and its success puts the channel on
  // the UDT path.
  if (relay::QueryServer(media_socket_.fd(), *server, random_.Next16(), address_,
                         settings.media_query, &peer, &cancelled_) != protocol::kResultOk) {
    return false;
  }
  peer_ = peer;
  via_server_ = true;
  return true;
}

bool CCloudStreamChannel::CreateRtpSession() {
  relay::PrivateRtpParams params;
  // One socket carries both RTP and RTCP.
  params.rtp_socket = media_socket_.fd();
  params.rtcp_socket = media_socket_.fd();
  params.port_base = MediaPort();
  // The relay server's address is given only when the connector has a server endpoint.
  if (const auto server = connector_->ServerEndpoint(connector_->Settings().server_port)) {
    params.relay_server = server->sin_addr;
  }
  auto transmitter = relay::CPrivateRtpTransmitter::Create(kMaxRtpPacket, params);
  if (!transmitter) return false;
  platform::rtp::RtpSessionParams session;
  session.max_packet_size = kMaxRtpPacket;
  // 90 kHz RTP clock.
  session.timestamp_rate = 90'000;
  session.report_interval = timings_.report_interval;
  rtp_ = std::make_unique<platform::rtp::RtpSession>(session, std::move(transmitter));
  own_ssrc_ = rtp_->OwnSsrc();
  // The peer is the destination for both RTP and RTCP.
  return rtp_->AddDestination(peer_, peer_);
}

bool CCloudStreamChannel::StartUdtClient() {
  udt_ = std::make_unique<relay::CUdtStreamClient>(connector_->Settings().udt_stream_port,
                                                   timings_.udt_keep_alive);
  // The callback is set only after a successful connect.
  if (!udt_->Connect(peer_.sin_addr, address_, stream_index_.load(), camera_)) return false;
  udt_->SetCallback([this](const relay::UdtRecord* record, bool ok) { OnUdtData(record, ok); });
  return true;
}

void CCloudStreamChannel::StartAssembly() {
  // Both events are cleared before the thread starts, so a stop left from a previous run does not
  // end the new thread at once.
  assembly_stop_.Reset();
  assembly_exited_.Reset();
  assembly_thread_ = std::thread([this] { AssemblyThread(); });
}

// Closes everything, drops the decoder and state, then opens again on the same stream index.
bool CCloudStreamChannel::Reconnect(int) {
  CloseStream();
  decoder_.reset();
  ResetState();
  starting_ = true;
  return OpenCloudStream();
}

int CCloudStreamChannel::ChangeStream(int stream_index) {
  stopping_ = true;
  CloseStream();
  decoder_.reset();
  ResetState();
  // The new index is stored after ResetState so it is the one OpenCloudStream asks for.
  stream_index_ = stream_index;
  return OpenCloudStream() ? protocol::kResultOk : protocol::kResultFailed;
}

void CCloudStreamChannel::ResetState() {
  CStreamChannel::ResetState();
  answer_ = {};
  ssrc_lock_ = {};
  rtp_assembler_.Reset();
  udt_assembler_.Reset();
  via_server_ = false;
  own_ssrc_ = 0;
}

// ---- Control messages ----------------------------------------------------------------------

void CCloudStreamChannel::SendControl(std::span<const std::uint8_t> message, int times,
                                      milliseconds spacing) {
  // Without a socket nothing is sent.
  if (!media_socket_.valid()) return;
  for (int i = 0; i < times; ++i) {
    // No pause before the first send, so `times` sends take (times - 1) * spacing.
    if (i > 0) std::this_thread::sleep_for(spacing);
    platform::net::SendTo(media_socket_.fd(), peer_, message.data(), message.size());
  }
}

void CCloudStreamChannel::SendStreamChoice(int stream_choice) {
  const auto message = relay::BuildMediaStreamChoice(static_cast<std::uint32_t>(camera_),
                                                     static_cast<std::uint32_t>(stream_choice),
                                                     own_ssrc_.load());
  SendControl(message, kControlRepeats, kControlSpacing);
}

void CCloudStreamChannel::SendResend(std::uint32_t rtp_timestamp, std::uint32_t sequence) {
  const auto message = relay::BuildMediaResend(static_cast<std::uint32_t>(camera_),
                                               own_ssrc_.load(), rtp_timestamp, sequence);
  // A resend request goes out once, not repeated like the control messages.
  platform::net::SendTo(media_socket_.fd(), peer_, message.data(), message.size());
  // Spaced so a burst of requests does not outrun the device.
  receive_stop_.Wait(kResendSpacing);
}

// ---- Receiving and assembling --------------------------------------------------------------

int CCloudStreamChannel::ReceiveData() {
  // Returns 0 when the channel should stop receiving or start again, 1 to keep going.
  if (!receiving_) return 0;
  // Every slot is waiting, so PutFrame would refuse the next frame.
  if (ring_.Waiting() >= kFrameSlotCount) {
    // The decoder is behind: fragments wait (RTP packets in the socket's large buffer) rather
    // than whole frames being thrown away for want of a slot.
    receive_stop_.Wait(kRingFullPause);
    return 1;
  }
  if (via_server_) {
    // On the UDT path this step is the assembly; the UDT client receives on its own.
    if (!udt_assembler_.AssembleStep()) receive_stop_.Wait(kUdtAssemblyPause);
    return 1;
  }
  if (!rtp_->Poll()) {
    LogWrite(log_, "ip= %s ,iCameraID=%d,media socket failed", address_.c_str(), camera_);
    return 0;
  }
  bool refused = false;
  // Returning false stops the walk at the first packet that is not a cloud fragment.
  rtp_->WalkPackets([&](const platform::rtp::RtpPacket& packet) {
    auto fragment = cloud::ParseCloudRtpPacket(packet.bytes, &ssrc_lock_);
    if (!fragment) {
      refused = true;
      return false;
    }
    // Now() is the resend clock the assembler spaces its requests by.
    rtp_assembler_.OnFragment(std::move(*fragment), Now());
    return true;
  });
  if (refused) {
    // A packet of another kind means the peer is not the device we asked: start again.
    LogWrite(log_, "ip= %s ,iCameraID=%d,media packet refused", address_.c_str(), camera_);
    return 0;
  }
  bool available = false;
  // Waits up to 2 ms for more data; whether any came is not used.
  rtp_->WaitForIncomingData(kReceiveWait, &available);
  return 1;
}

void CCloudStreamChannel::AssemblyThread() {
  try {
    // Steps every 2 ms until stopped; while the ring is full it skips the step, so fragments wait
    // in the assembler instead of frames being refused.
    while (!assembly_stop_.Wait(kRtpAssemblyPause)) {
      if (ring_.Waiting() < kFrameSlotCount) rtp_assembler_.AssembleStep(Now());
    }
  } catch (const std::exception& e) {
    LogWrite(log_, "exit AssemblyThread !! (%s)", e.what());
    state_ = kStateStopped;
    Post(WM_STREAM_THREAD_EXIT);
    if (!closing_) OnServerException();
  }
  // Set on both exits, so FinishStop's wait does not time out.
  assembly_exited_.Set();
}

void CCloudStreamChannel::OnUdtData(const relay::UdtRecord* record, bool ok) {
  // A failed or empty callback is a server failure unless the channel is closing.
  if (!ok || record == nullptr) {
    if (!closing_) OnServerException();
    return;
  }
  if (!running_) return;
  const std::span<const std::uint8_t> payload(record->data.data(), record->length);
  // The transport is reliable: a record that is no fragment is skipped, not fatal.
  if (auto fragment = cloud::ParseCloudFragment(payload)) {
    udt_assembler_.OnFragment(std::move(*fragment));
  }
}

bool CCloudStreamChannel::PutFrame(std::span<const std::uint8_t> frame) {
  if (!receiving_) return false;
  // A frame must hold at least a header and fit in a slot.
  if (frame.size() < protocol::kFrameHeaderSize || frame.size() > kFrameSlotBytes) return false;
  // Fewer than all slots filled means the write slot is not the one being decoded.
  if (ring_.Waiting() >= kFrameSlotCount) return false;
  std::uint8_t* slot = ring_.Slot(ring_.write_index);
  std::memcpy(slot, frame.data(), frame.size());
  // Zero padding after the frame for the decoder.
  std::memset(slot + frame.size(), 0, kDecoderPadding);
  const auto header = protocol::DecodeFrameHeader(frame.first(protocol::kFrameHeaderSize));
  // A header that does not decode leaves the slot uncommitted.
  if (!header) return false;
  int stream = protocol::StreamIndexOf(*header);
  // Frames other than video are recorded under the stream being recorded.
  if (!protocol::IsVideoFrame(*header)) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    stream = recorded_stream_index_;
  }
  RecordFrame(slot, frame.size(), *header, stream);
  ring_.bytes_in_write_slot = 0;
  // Commit makes the slot visible to the play thread.
  ring_.Commit();
  return true;
}

// ---- Stopping ------------------------------------------------------------------------------

void CCloudStreamChannel::SignalStop() {
  CStreamChannel::SignalStop();
  // Ends the assembly loop at its next wait.
  assembly_stop_.Set();
  // Wakes a receive step waiting on the RTP session.
  if (rtp_) rtp_->AbortWait();
}

void CCloudStreamChannel::FinishStop() {
  // The UDT client goes first: once it is gone no callback reaches the channel.
  udt_.reset();
  // After 1400 ms it is only logged; the join below still waits for the thread.
  if (!assembly_exited_.Wait(kAssemblyStopWait)) {
    LogWrite(log_, "ip= %s ,iCameraID=%d,assembly thread did not stop in time", address_.c_str(),
             camera_);
  }
  if (assembly_thread_.joinable()) assembly_thread_.join();
  CStreamChannel::FinishStop();
  // Media closes after the base has stopped its threads; the RTP session sends a BYE before it
  // goes.
  CloseMedia();
  // Cleared so no fragment of this stream is left for the next open.
  rtp_assembler_.Reset();
  udt_assembler_.Reset();
}

void CCloudStreamChannel::CloseMedia() {
  udt_.reset();
  if (rtp_) {
    rtp_->SendBye();
    rtp_.reset();
  }
  media_socket_.reset();
}

int CCloudStreamChannel::FramePause(std::uint32_t) {
  // 30 ms once 6 or more frames wait, the default pause otherwise.
  return ring_.Waiting() < kBusyRing ? kDefaultFramePauseMs : 30;
}

}  // namespace engine
