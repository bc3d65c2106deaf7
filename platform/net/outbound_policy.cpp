/*
 * Keeps a process-wide allow list that Permits checks before each outgoing connection or datagram.
 * When the policy is not narrowed everything passes; otherwise the destination must fall in one
 * stored network, and each refusal bumps an atomic counter. AllowLoopbackOnly replaces the list,
 * so networks must be added with AllowNetwork after calling it.
 */
#include "platform/net/outbound_policy.h"

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace platform::net {
namespace {

struct Network {
  std::uint32_t network;  // host byte order
  std::uint32_t mask;
};

// Guards `narrowed` and `networks`; the counters are atomics read without it.
std::mutex g_lock;
bool g_narrowed = false;
std::vector<Network> g_networks;
std::atomic<std::uint64_t> g_denied{0};
std::atomic<bool> g_denials_expected{false};

std::uint32_t MaskOf(int prefix) {
  // Shifting a 32-bit value by 32 is undefined, so 0 and 32 are handled separately; prefix 16
  // gives 0xFFFF0000.
  if (prefix <= 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - prefix);
}

}  // namespace

void OutboundPolicy::AllowAll() {
  std::lock_guard lock(g_lock);
  g_narrowed = false;
  g_networks.clear();
}

void OutboundPolicy::AllowLoopbackOnly() {
  std::lock_guard lock(g_lock);
  g_narrowed = true;
  g_networks = {{0x7F000000u, MaskOf(8)}};
}

void OutboundPolicy::AllowNetwork(in_addr network, int prefix) {
  std::lock_guard lock(g_lock);
  const std::uint32_t mask = MaskOf(prefix);
  g_networks.push_back({ntohl(network.s_addr) & mask, mask});
}

bool OutboundPolicy::Permits(const sockaddr_in& to) {
  const std::uint32_t host = ntohl(to.sin_addr.s_addr);
  {
    std::lock_guard lock(g_lock);
    if (!g_narrowed) return true;
    for (const Network& n : g_networks) {
      if ((host & n.mask) == n.network) return true;
    }
  }
  g_denied.fetch_add(1);
  return false;
}

std::uint64_t OutboundPolicy::DeniedCount() { return g_denied.load(); }

void OutboundPolicy::ExpectDenials(bool expected) { g_denials_expected = expected; }

bool OutboundPolicy::DenialsExpected() { return g_denials_expected.load(); }

}  // namespace platform::net
