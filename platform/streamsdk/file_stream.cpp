/*
 * Reads one recorded file from a recorder. Open connects, sends the file request and checks the
 * stream description. IsFrameReady then reads each frame's header and payload into buffers that
 * GetFrame hands out until ReleaseFrame. All reads run on the caller's thread. Stop may come from
 * any thread: it sets stopping_ and shuts down the descriptor published in fd_, which wakes the
 * reader. SetStartOffset takes effect only before Open, because the offset goes into the request.
 */
#include "platform/streamsdk/file_stream.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "engine/decode/video_decoder.h"
#include "engine/protocol/protocol.h"
#include "platform/net/tcp.h"

namespace platform::streamsdk {
namespace {

namespace protocol = engine::protocol;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 10s;
constexpr auto kDescriptionTimeout = 10s;
// Each wait for data lasts this long before stopping_ and the silence limit are checked again.
constexpr auto kPoll = 100ms;
// A recorder silent this long in the middle of a file is gone (a dead network never closes).
constexpr auto kSilenceLimit = 10s;
// Room behind a payload that decoders may read ahead into.
constexpr std::size_t kPayloadPadding = 64;

}  // namespace

CFileStream::CFileStream(std::string address, int port, int channel, std::string remote_path)
    : address_(std::move(address)),
      port_(port),
      channel_(channel),
      remote_path_(std::move(remote_path)) {}

std::array<std::uint8_t, kFileRequestSize> CFileStream::BuildRequest(int camera, int offset_ms,
                                                                     const std::string& path) {
  std::array<std::uint8_t, kFileRequestSize> out{};
  // Example: BuildRequest(2, 5000, path) gives u16 3, u16 2, i32 5, i32 5000, then the path cut to
  // 64 bytes; any unused bytes of the 76 stay zero.
  protocol::StoreU16(out.data(), 3);
  protocol::StoreU16(out.data() + 2, static_cast<std::uint16_t>(camera));
  protocol::StoreI32(out.data() + 4, camera + 3);
  protocol::StoreI32(out.data() + 8, offset_ms);
  std::memcpy(out.data() + 12, path.data(), std::min(path.size(), kFileRequestPathBytes));
  return out;
}

int CFileStream::Open() {
  // The port must fit in 16 bits before the narrowing cast below.
  if (port_ <= 0 || port_ > 0xFFFF) return protocol::kResultConnectFailed;
  auto connected = net::ConnectTcp(address_, static_cast<std::uint16_t>(port_), kConnectTimeout,
                                   &stopping_);
  if (connected.error != net::ConnectError::kNone) return protocol::kResultConnectFailed;
  socket_ = std::move(connected.socket);
  // fd_ lets Stop find the descriptor from another thread without touching socket_.
  fd_.store(socket_.fd());
  // A stop that came while connecting found no socket to shut down.
  if (stopping_.load()) return protocol::kResultRecvFailed;
  // The constructor's channel counts from 0, while the request's camera number counts from 1.
  const auto request = BuildRequest(channel_ + 1, start_offset_ms_, remote_path_);
  if (net::SendAll(socket_.fd(), request.data(), request.size()) != net::IoStatus::kOk) {
    return protocol::kResultSendFailed;
  }
  std::array<std::uint8_t, protocol::kStreamDescriptionSize> bytes{};
  // A recorder without the file closes before it describes a stream.
  if (net::RecvAll(socket_.fd(), bytes.data(), bytes.size(), kDescriptionTimeout) !=
      net::IoStatus::kOk) {
    return protocol::kResultRecvFailed;
  }
  const auto description = protocol::DecodeStreamDescription(bytes);
  const int width = description->main_width;
  const int height = description->main_height;
  // Example: 1921x1080 fails on its odd width, and a description older than
  // kLongFrameHeaderVersion fails even with valid sides.
  if (width < engine::kMinPictureSide || height < engine::kMinPictureSide ||
      width > engine::kMaxPictureSide || height > engine::kMaxPictureSide || width % 2 != 0 ||
      height % 2 != 0 || description->stream_version < protocol::kLongFrameHeaderVersion) {
    return protocol::kResultFailed;
  }
  width_ = width;
  height_ = height;
  codec_ = description->codec;
  device_type_ = description->device_type;
  // A recorder rate of 0 becomes 25.
  frame_rate_ = CRvStreamSDKFactory::CheckedFrameRate(description->description_value);
  return protocol::kResultOk;
}

int CFileStream::Start() { return socket_ ? protocol::kResultOk : protocol::kResultNoSocket; }

void CFileStream::Stop() {
  stopping_.store(true);
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int CFileStream::ReadExact(void* data, std::size_t size, bool frame_start) {
  auto* out = static_cast<std::uint8_t*>(data);
  std::size_t got = 0;
  auto heard = std::chrono::steady_clock::now();
  // Read here rather than through the socket helpers, which count a reset as a close.
  while (got < size) {
    if (stopping_.load()) return protocol::kResultNotConnected;
    // The receive does not block, so the loop can check stopping_ and the silence clock between
    // waits.
    const ssize_t n = ::recv(socket_.fd(), out + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      heard = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (stopping_.load()) return protocol::kResultNotConnected;
    // The recorder's close ends the file only between frames.
    if (n == 0) {
      // Example: a close before any byte of a header ends the file, while a close after 10 of the
      // 18 header bytes, or anywhere inside a payload, is a broken file.
      return frame_start && got == 0 ? protocol::kResultNotConnected
                                     : protocol::kResultRecvFailed;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return protocol::kResultRecvFailed;
    if (net::WaitReadable(socket_.fd(), kPoll)) continue;
    // heard resets on every byte, so only 10 s with no byte at all counts as silence, and a slow
    // frame does not.
    if (std::chrono::steady_clock::now() - heard >= kSilenceLimit) {
      return protocol::kResultNoAnswer;
    }
  }
  return protocol::kResultOk;
}

int CFileStream::IsFrameReady() {
  if (frame_ready_) return protocol::kResultOk;
  if (!socket_ || stopping_.load()) return protocol::kResultNotConnected;
  if (const int code = ReadExact(head_.data(), head_.size(), true); code != protocol::kResultOk) {
    return code;
  }
  const auto header = protocol::DecodeFrameHeader(head_);
  // A payload above the cap is refused before anything is allocated for it.
  if (!header || header->payload_length > CRvStreamSDKFactory::kMaxFramePayload) {
    return protocol::kResultRecvFailed;
  }
  // The buffer only grows: the payload is read over it, and only the padding behind it needs
  // clearing (zeroing all of it wrote every payload twice).
  const std::size_t need = header->payload_length + kPayloadPadding;
  // Example: after a 100 KiB frame, a 20 KiB frame reuses the buffer and zeroes only the 64 bytes
  // behind its payload.
  if (payload_.size() < need) payload_.resize(need);
  std::memset(payload_.data() + header->payload_length, 0, kPayloadPadding);
  if (const int code = ReadExact(payload_.data(), header->payload_length, false);
      code != protocol::kResultOk) {
    return code;
  }
  // Until ReleaseFrame, later calls return at once without reading.
  frame_ready_ = true;
  return protocol::kResultOk;
}

int CFileStream::GetFrame(unsigned char head[20], unsigned char** data) {
  if (!frame_ready_ || head == nullptr || data == nullptr) return protocol::kResultFailed;
  std::memcpy(head, head_.data(), head_.size());
  // head_ holds 18 bytes, so the caller's 20-byte head gets zeros in its last two.
  head[18] = head[19] = 0;
  *data = payload_.data();
  return protocol::kResultOk;
}

}  // namespace platform::streamsdk
