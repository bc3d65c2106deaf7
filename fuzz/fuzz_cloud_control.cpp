// Datagrams of the cloud's control traffic as a relay server, a punching device, a LAN device or
// a stranger may send them, several in a row: the relay server's and device's answers with
// their socket addresses, the LAN probe answer, the command session's login answer, and what
// the hole-punching and relay ways of libcrnat take off their session socket before the
// reliable-UDP layer sees it.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/relay/cloud_messages.h"
#include "engine/relay/udp_session.h"
#include "fuzz/fuzz_pieces.h"
#include "p2p/hole.h"
#include "p2p/turn.h"
#include "platform/net/address.h"

namespace {

// The login answer as the command session applies it.
class LoginReader : public engine::relay::CUdpSession {
 public:
  void Take(engine::protocol::ByteView answer) {
    TakeLoginAnswer(answer);
    if (channels_.count > engine::protocol::kMaxChannels) __builtin_trap();
  }
};

// Hands one datagram to a way's receive hook in a session-sized buffer, as the session does.
template <class Way>
void Receive(Way& way, const std::vector<std::uint8_t>& datagram, const sockaddr_in& from) {
  std::vector<std::uint8_t> buffer(crnat::kPacketBufferSize);
  const std::size_t n = std::min(datagram.size(), buffer.size());
  std::copy_n(datagram.begin(), n, buffer.begin());
  crnat::CRudpSession::ReceiveInfo info{buffer.data(), static_cast<int>(buffer.size()), &from,
                                        sizeof from, static_cast<int>(n), buffer.data(), 0};
  way.RecvProc(&info);
  if (info.packet < buffer.data() || info.length < 0 ||
      info.packet + info.length > buffer.data() + buffer.size()) {
    __builtin_trap();  // the hook may only narrow the packet within the buffer
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace engine::relay;
  static const crnat::Settings settings;
  static crnat::CHole hole(settings.timings);
  static crnat::CCRudpaProtocol turn(settings);
  static const sockaddr_in from = platform::net::MakeAddress(in_addr{htonl(0x7F000002)}, 60101);
  LoginReader login;
  for (const auto& datagram : fuzz::Pieces(data, size)) {
    const ByteView view(datagram);
    (void)DecodeRelayAnswer(view);
    (void)IsLanAnswer(view, 0x01020304u);
    if (datagram.size() >= kWireAddressSize) (void)IsUnicastEndpoint(DecodeWireAddress(datagram.data()));
    if (!datagram.empty() && datagram[0] == kLoginCommand) login.Take(view);
    Receive(hole, datagram, from);
    Receive(turn, datagram, from);
  }
  return 0;
}
