/*
 * Runs the login and command exchange with a device over a UDP socket that the caller owns. Init
 * records the socket, peer and id; Login fills the channel table from the device's answer;
 * SendCommand and Query each resend their request until an answer of the right shape arrives.
 * Every wait goes through ReceiveFromPeer, which drops datagrams from other endpoints and, when a
 * cancel flag is set, waits in short slices so the flag is seen quickly. A device-absent reply
 * ends an exchange at once.
 */
#include "engine/relay/udp_session.h"

#include <algorithm>
#include <thread>

#include "engine/protocol/result_codes.h"
#include "engine/relay/cloud_messages.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

namespace engine::relay {

namespace {
// With the default 500 ms login wait, ten attempts allow about five seconds before
// kResultNoAnswer.
constexpr int kLoginAttempts = 10;
// How soon a wait sees a cancel.
constexpr std::chrono::milliseconds kCancelSlice{50};
constexpr int kCommandAttempts = 10;
// Nine head bytes precede the channel names, and a login answer shorter than that is refused.
constexpr std::size_t kLoginNamesAt = 9;
}  // namespace

CUdpSession::CUdpSession(SessionTimings timings) : timings_(timings) {}
CUdpSession::~CUdpSession() = default;

bool CUdpSession::Init(int socket, const sockaddr_in& peer, const std::string& id) {
  socket_ = socket;
  peer_ = peer;
  // The id is cut to kCloudIdChars, and Init always returns true.
  id_ = id.substr(0, kCloudIdChars);
  return true;
}

std::optional<std::size_t> CUdpSession::ReceiveFromPeer(std::uint8_t* buffer, std::size_t size,
                                                        std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Stops on an expired deadline or a set cancel flag before each new wait.
    if (left.count() <= 0 || Cancelled()) return std::nullopt;
    // In slices while it may be cancelled.
    if (cancelled_ != nullptr &&
        !platform::net::WaitReadable(socket_, std::min(left, kCancelSlice))) {
      continue;
    }
    sockaddr_in from{};
    // After WaitReadable succeeds a datagram is pending, so the read need not wait; without a
    // flag, a single read waits out the whole remainder.
    const auto read_wait = cancelled_ != nullptr ? std::chrono::milliseconds(0) : left;
    const auto n = platform::net::RecvFrom(socket_, buffer, size, &from, read_wait);
    // A failed or timed-out read ends the wait; a datagram from another endpoint loops back and
    // spends whatever remains of the deadline.
    if (!n) return std::nullopt;
    if (platform::net::SameEndpoint(from, peer_)) return n;
  }
}

int CUdpSession::TakeLoginAnswer(protocol::ByteView answer) {
  if (answer.size() < kLoginNamesAt || answer[8] == 0) return protocol::kResultLoginRejected;
  // Both counts are signed bytes. For example, 9 and 8 give 72, which the tests show ends up as a
  // 64-row table, while -1 and 4 give -4 and an empty table.
  const int count = static_cast<std::int8_t>(answer[6]) * static_cast<std::int8_t>(answer[7]);
  SetChannelList(answer.subspan(kLoginNamesAt), count);
  return protocol::kResultOk;
}

int CUdpSession::Login(const std::string& id, const std::string& user,
                       const std::string& password, bool via_server, const sockaddr_in& peer) {
  // The peer given here replaces the one from Init for this exchange and every later one.
  peer_ = peer;
  const Message request =
      via_server ? BuildLongLogin(user, password, id) : BuildShortLogin(user, password);
  // The buffer is big enough for any UDP datagram, so a long name list is not cut short.
  std::vector<std::uint8_t> answer(65'535);
  for (int attempt = 0; attempt < kLoginAttempts && !Cancelled(); ++attempt) {
    platform::net::SendTo(socket_, peer_, request.data(), request.size());
    const auto n = ReceiveFromPeer(answer.data(), answer.size(), timings_.login_wait);
    // A timeout or an empty datagram uses up an attempt, and so does an answer of any unexpected
    // kind.
    if (!n || *n == 0) continue;
    if (answer[0] == kDeviceAbsent) return protocol::kResultDeviceUnknown;
    if (answer[0] == kLoginCommand && *n >= kLoginNamesAt) {
      return TakeLoginAnswer(protocol::ByteView(answer.data(), *n));
    }
  }
  return protocol::kResultNoAnswer;
}

void CUdpSession::SetChannelList(protocol::ByteView names, int count) {
  channels_ = protocol::MakeChannelTable(names, count);
}

int CUdpSession::GetChannelList(protocol::ChannelTable* out) {
  *out = channels_;
  return protocol::kResultOk;
}

int CUdpSession::SendCommand(const std::string& id, std::uint8_t code, std::uint32_t value,
                             std::uint8_t* result, std::uint32_t request_value, const char* text) {
  const Message request = BuildSessionCommand(id, code, value, request_value, text);
  std::uint8_t answer[1024];
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    platform::net::SendTo(socket_, peer_, request.data(), request.size());
    const auto n = ReceiveFromPeer(answer, sizeof answer, timings_.command_wait);
    // A 14-byte answer is copied into result even when its code differs, then the request is
    // resent without a pause; a nullopt read never equals 14.
    if (n == kCommandResultSize) {
      std::copy_n(answer, kCommandResultSize, result);
      if (answer[0] == code) return protocol::kResultOk;
      continue;
    }
    // Only a 6-byte absent reply counts as absent; any other size pauses for retry_pause and
    // resends.
    if (n == 6u && answer[0] == kDeviceAbsent) return protocol::kResultDeviceUnknown;
    std::this_thread::sleep_for(timings_.retry_pause);
  }
  return protocol::kResultRecvFailed;
}

int CUdpSession::Query(std::uint8_t code, const char* text, std::uint8_t* buffer,
                       std::size_t size, std::uint8_t** answer, std::size_t* answer_size) {
  // Cleared first, so every failure leaves *answer null.
  if (answer != nullptr) *answer = nullptr;
  if (text == nullptr || size == 0 || buffer == nullptr) return protocol::kResultBadArgument;
  const Message request = BuildSessionQuery(code, text);
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    platform::net::SendTo(socket_, peer_, request.data(), request.size());
    const auto n = ReceiveFromPeer(buffer, size, timings_.command_wait);
    // On success, the answer stays in the caller's buffer, and *answer and *answer_size describe
    // it.
    if (n && *n > 0 && buffer[0] == kSessionQuery) {
      if (answer != nullptr) *answer = buffer;
      if (answer_size != nullptr) *answer_size = *n;
      return protocol::kResultOk;
    }
    if (n && *n > 0 && buffer[0] == kDeviceAbsent) return protocol::kResultDeviceUnknown;
    std::this_thread::sleep_for(timings_.retry_pause);
  }
  return protocol::kResultRecvFailed;
}

// Accepts any notification and does nothing with it.
int CUdpSession::Notify(int, int, int) { return protocol::kResultOk; }

}  // namespace engine::relay
