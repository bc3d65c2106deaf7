/*
 * Runs the client side of three UDP exchanges: hole punching through the relay server, asking the
 * server where a device is, and a LAN probe. Each sends a datagram from the cloud message builders
 * and then reads answers through Receive. When a cancel flag is given, Receive splits each wait
 * into slices of at most 50 ms so that a closing owner is noticed quickly. Server answers count
 * only from the server's endpoint, and a peer's punch counts only from the address the server
 * announced. PunchHole and QueryServer use the caller's socket, while ProbeLan opens its own bound
 * to the given port.
 */
#include "engine/relay/rendezvous.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "engine/protocol/result_codes.h"
#include "engine/relay/cloud_messages.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

namespace engine::relay {

namespace {

using Clock = std::chrono::steady_clock;

// Decides a punch round's outcome: kUndecided moves on to the next attempt, kKnown ends PunchHole
// with false, and kConnected ends it with true.
enum class PunchState { kUndecided, kKnown, kConnected };

std::string Ip(const sockaddr_in& a) { return platform::net::ToString(a.sin_addr); }

// How soon a wait sees a cancel.
constexpr std::chrono::milliseconds kCancelSlice{50};

// A null flag means the caller cannot cancel, so this never reports a cancel.
bool Cancelled(const std::atomic<bool>* cancelled) {
  return cancelled != nullptr && cancelled->load();
}

// One datagram within `wait` as RecvFrom reads it (nothing on a receive error); nothing on
// time-out or once cancelled.
std::optional<std::size_t> Receive(int fd, std::uint8_t* buffer, std::size_t size,
                                   sockaddr_in* from, std::chrono::milliseconds wait,
                                   const std::atomic<bool>* cancelled) {
  // With no flag, one receive covers the whole wait and no cancel checks are needed.
  if (cancelled == nullptr) return platform::net::RecvFrom(fd, buffer, size, from, wait);
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (Cancelled(cancelled)) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Waiting in slices of at most kCancelSlice bounds how late a cancel is seen. A 200 ms wait
    // takes up to four slices. Once the socket is readable, the read itself uses a zero wait.
    if (platform::net::WaitReadable(fd, std::min(left, kCancelSlice))) {
      return platform::net::RecvFrom(fd, buffer, size, from, std::chrono::milliseconds(0));
    }
  }
}

}  // namespace

bool PunchHole(int fd, const sockaddr_in& server, const std::string& id,
               const PunchOptions& options, sockaddr_in* peer,
               const std::atomic<bool>* cancelled) {
  // Ids longer than kCloudIdChars are refused before anything is sent.
  if (id.size() > kCloudIdChars) return false;
  const Message request = BuildRendezvousRequest(id);
  const Message punch = BuildPunch(kPunch);
  std::optional<sockaddr_in> announced;
  // counter is kept across attempts, so later rounds start with longer pauses. For example, after
  // two peer addresses in the first round counter is 3, and the next round's step starts at
  // options.step × 3.
  int counter = 1;
  std::uint8_t buffer[kRelayReceiveSize];
  // Each round resends the rendezvous request, because the server's earlier answers may have been
  // lost.
  for (int attempt = 0; attempt < options.attempts && !Cancelled(cancelled); ++attempt) {
    platform::net::SendTo(fd, server, request.data(), request.size());
    PunchState state = PunchState::kUndecided;
    auto step = options.step * counter;
    for (;;) {
      sockaddr_in from{};
      // The inner loop ends only when a whole `wait` passes with no datagram, or on cancel. This
      // means even a round that has connected lasts until the line goes quiet.
      const auto n = Receive(fd, buffer, sizeof buffer, &from, options.wait, cancelled);
      if (!n) {
        std::printf("time out....\n");
        break;
      }
      const auto answer = DecodeRelayAnswer(protocol::ByteView(buffer, *n));
      const bool from_server = platform::net::SameEndpoint(from, server);
      if (answer && from_server && answer->type == kRendezvous) {
        // Flag 0 means the server does not know the id, and that ends the whole punch at once
        // rather than the round.
        if (answer->flag == 0) {
          std::printf("sorry, can't find this person---------------------\n");
          return false;
        }
        state = PunchState::kKnown;
        // With rendezvous_gives_peer, the rendezvous answer itself may announce the peer. An
        // address that is not unicast is left unannounced.
        if (options.rendezvous_gives_peer && answer->address &&
            IsUnicastEndpoint(*answer->address)) {
          announced = *answer->address;
          std::printf("get p2p ip: %s, port: %d from server\n", Ip(*announced).c_str(),
                      ntohs(announced->sin_port));
        }
      } else if (answer && from_server && answer->type == kPeerAddress) {
        const sockaddr_in target = *answer->address;
        std::printf("get p2p ip: %s, port: %d and make hole to there\n", Ip(target).c_str(),
                    ntohs(target.sin_port));
        // A non-unicast announced address ends the punch, so nothing is sent towards a group,
        // broadcast or zero endpoint.
        if (!IsUnicastEndpoint(target)) return false;
        announced = target;
        platform::net::SendTo(fd, target, punch.data(), punch.size());
        // The pause grows by one step for each peer address. With step 100 ms and counter 1, the
        // pauses are 200, 300, 400 and 500 ms. The fifth address makes step 600, which exceeds
        // 500, so the round is marked kKnown without sleeping.
        step += options.step;
        ++counter;
        if (step > options.step * 5) {
          state = PunchState::kKnown;
        } else {
          std::this_thread::sleep_for(step);
        }
      } else if (answer && answer->type == kPunch && announced &&
                 platform::net::SameEndpoint(from, *announced)) {
        *peer = from;
        std::printf("get p2p ip: %s, port: %d from remote_point directly\n", Ip(from).c_str(),
                    ntohs(from.sin_port));
        // A 'g' counts only after an address was announced and only from that exact endpoint.
        // *peer takes the datagram's source.
        state = PunchState::kConnected;
      } else {
        std::printf("dummy.........cam muber: %d...data len:%d...\n",
                    answer ? answer->byte6 : 0, answer ? answer->length : 0);
      }
    }
    // A known device that never punched back gives false so the caller can move on. An undecided
    // round tries again.
    if (state == PunchState::kConnected) return true;
    if (state == PunchState::kKnown) return false;
  }
  // Reached on cancel or when every attempt stayed undecided.
  return false;
}

int QueryServer(int fd, const sockaddr_in& server, std::uint16_t tag, const std::string& id,
                const QueryOptions& options, sockaddr_in* peer,
                const std::atomic<bool>* cancelled) {
  if (id.size() > kCloudIdChars) return protocol::kResultBadArgument;
  const Message request = BuildServerQuery(tag, id);
  std::uint8_t buffer[kRelayReceiveSize];
  // Cancel is checked before each send. A cancel seen inside Receive ends the attempt as a
  // time-out, so the next pass returns kResultConnectFailed.
  for (int attempt = 0; attempt < options.attempts; ++attempt) {
    if (Cancelled(cancelled)) return protocol::kResultConnectFailed;
    platform::net::SendTo(fd, server, request.data(), request.size());
    // There is one deadline per attempt. Foreign or unexpected datagrams do not extend it; they
    // only use up what is left of it.
    const auto deadline = Clock::now() + options.wait;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      sockaddr_in from{};
      // A spent deadline skips the receive and is treated as a time-out for this attempt.
      const auto n = left.count() > 0
                         ? Receive(fd, buffer, sizeof buffer, &from, left, cancelled)
                         : std::nullopt;
      if (!n) {
        std::printf("time out....\n");
        break;
      }
      // Datagrams from any other endpoint are dropped without being decoded.
      if (!platform::net::SameEndpoint(from, server)) continue;
      const auto answer = DecodeRelayAnswer(protocol::ByteView(buffer, *n));
      if (!answer || answer->type != kQueryAnswer) continue;
      if (answer->flag == 0) return protocol::kResultDeviceUnknown;
      // Only family and address are written, so the port stays whatever the caller had set.
      peer->sin_family = AF_INET;
      peer->sin_addr = *answer->query_address;
      return protocol::kResultOk;
    }
  }
  // The caller decides what running out of attempts reports.
  return options.exhausted_result;
}

bool ProbeLan(const sockaddr_in& group, in_addr interface_address, std::uint16_t local_port,
              std::uint32_t tag, const std::string& id, std::chrono::milliseconds wait,
              sockaddr_in* peer, const std::atomic<bool>* cancelled) {
  // LAN ids have their own limit, kLanIdChars, separate from the cloud id limit.
  if (id.size() > kLanIdChars) return false;
  platform::net::Socket s = platform::net::OpenUdp(in_addr{INADDR_ANY}, local_port, true);
  if (!s.valid()) return false;
  // Loopback on lets a responder on the same host receive the probe, and TTL 6 lets it cross a few
  // routers.
  if (!platform::net::SetMulticastLoop(s.fd(), true) ||
      !platform::net::SetMulticastTtl(s.fd(), 6)) {
    return false;
  }
  // INADDR_ANY leaves the outgoing interface to the system.
  if (interface_address.s_addr != INADDR_ANY &&
      !platform::net::SetMulticastInterface(s.fd(), interface_address)) {
    return false;
  }
  const Message probe = BuildLanProbe(tag, id);
  // A failed send returns false at once without waiting for answers.
  if (!platform::net::SendTo(s.fd(), group, probe.data(), probe.size())) return false;
  const auto deadline = Clock::now() + wait;
  std::uint8_t buffer[kRelayReceiveSize];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // One deadline covers the whole probe. Answers with the wrong tag or too few bytes loop back
    // but never extend it.
    if (left.count() <= 0) return false;
    sockaddr_in from{};
    const auto n = Receive(s.fd(), buffer, sizeof buffer, &from, left, cancelled);
    // A receive error or a cancel also ends the probe with false.
    if (!n) return false;
    if (IsLanAnswer(protocol::ByteView(buffer, *n), tag)) {
      *peer = from;
      return true;
    }
  }
}

}  // namespace engine::relay
