/*
 * Carries the relay's command session over UDT. Init records the peer, swaps its port for the
 * command port, connects and sends a hello. Login and SendCommand each send one request and read
 * whole answers, retrying a fixed number of times on the same socket, and map the answer's first
 * byte to a result code. Every read goes through ReceiveAnswer, which takes the fixed head first
 * and then the rest that its length field announces.
 */
#include "engine/relay/udt_session.h"

#include <arpa/inet.h>

#include <algorithm>

#include "engine/protocol/message_header.h"
#include "engine/protocol/result_codes.h"
#include "engine/relay/cloud_messages.h"
#include "engine/relay/udt_io.h"

namespace engine::relay {

namespace {
constexpr int kLoginAttempts = 8;
constexpr int kCommandAttempts = 10;
constexpr int kSegmentSize = 1400;
constexpr std::size_t kResultAt = 22;
}  // namespace

CUdtSession::CUdtSession(std::uint16_t command_port, SessionTimings timings)
    : CUdpSession(timings), command_port_(command_port) {}

CUdtSession::~CUdtSession() { CloseUdt(&udt_); }

bool CUdtSession::Init(int socket, const sockaddr_in& peer, const std::string& id) {
  CUdpSession::Init(socket, peer, id);
  udt_peer_ = peer;
  // Only the port changes: the device is reached at the address the server gave, on the command
  // port.
  udt_peer_.sin_port = htons(command_port_);
  return ConnectUdt();
}

bool CUdtSession::ConnectUdt() {
  // Any earlier connection is closed first, so calling this again replaces it instead of leaking
  // it.
  CloseUdt(&udt_);
  udt_ = OpenUdtSocket(kSegmentSize, timings_.udt_timeout_ms);
  if (udt_ == UDT::INVALID_SOCK) return false;
  if (!relay::ConnectUdt(udt_, udt_peer_)) return false;
  const Message hello = BuildUdtHello(id_);
  UdtSendAll(udt_, hello.data(), hello.size());
  return true;
}

bool CUdtSession::ReceiveAnswer(std::vector<std::uint8_t>* answer) {
  // A session that may be cancelled waits in slices that look at its cancel flag.
  const auto receive = [this](void* data, std::size_t size) {
    if (cancelled_ == nullptr) return UdtRecvAll(udt_, data, size);
    return UdtRecvAll(udt_, data, size, std::chrono::milliseconds(timings_.udt_timeout_ms),
                      *cancelled_);
  };
  answer->assign(protocol::kMessageHeaderSize, 0);
  if (!receive(answer->data(), answer->size())) return false;
  // The length in bytes 4 and 5 counts the head too. A head announcing its own size or less is
  // already a whole answer, while one announcing the head plus 10 bytes leads to a read of exactly
  // 10 more.
  const std::size_t total = protocol::LoadU16(answer->data() + 4);
  if (total <= protocol::kMessageHeaderSize) return true;
  answer->resize(total);
  return receive(answer->data() + protocol::kMessageHeaderSize,
                 total - protocol::kMessageHeaderSize);
}

int CUdtSession::Login(const std::string& id, const std::string& user,
                       const std::string& password, bool, const sockaddr_in&) {
  const Message request = BuildLongLogin(user, password, id);
  std::vector<std::uint8_t> answer;
  for (int attempt = 0; attempt < kLoginAttempts && !Cancelled(); ++attempt) {
    // Without a socket no attempt can succeed, so the loop ends at once and reports a receive
    // failure.
    if (udt_ == UDT::INVALID_SOCK) break;
    // A failed send or read uses up one attempt; the next one resends the same request on the same
    // socket.
    if (!UdtSendAll(udt_, request.data(), request.size())) continue;
    if (!ReceiveAnswer(&answer)) continue;
    if (answer[0] == kDeviceAbsent) return protocol::kResultDeviceUnknown;
    if (answer[0] == kLoginCommand && answer.size() >= 9) return TakeLoginAnswer(answer);
  }
  return protocol::kResultRecvFailed;
}

int CUdtSession::SendCommand(const std::string& id, std::uint8_t code, std::uint32_t value,
                             std::uint8_t* result, std::uint32_t request_value,
                             const char* text) {
  const Message request = BuildSessionCommand(id, code, value, request_value, text);
  std::vector<std::uint8_t> answer;
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    if (udt_ == UDT::INVALID_SOCK) break;
    if (!UdtSendAll(udt_, request.data(), request.size())) continue;
    if (!ReceiveAnswer(&answer)) continue;
    if (answer[0] == kSessionCommand && answer.size() >= kResultAt + kCommandResultSize) {
      std::copy_n(answer.begin() + kResultAt, kCommandResultSize, result);
      return protocol::kResultOk;
    }
    if (answer[0] == kCommandRefused) return protocol::kResultDeviceUnknown;
  }
  return protocol::kResultRecvFailed;
}

int CUdtSession::Query(std::uint8_t, const char*, std::uint8_t*, std::size_t,
                       std::uint8_t** answer, std::size_t*) {
  if (answer != nullptr) *answer = nullptr;
  return protocol::kResultFailed;
}

}  // namespace engine::relay
