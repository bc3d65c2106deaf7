#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace platform::net {

// The one gate every outgoing connect and sendto passes. Programs start with everything allowed;
// tests narrow it to loopback (and the networks of namespaces they made) and assert that nothing
// was refused. A refused send fails like an unreachable host and is counted.
class OutboundPolicy {
 public:
  static void AllowAll();
  static void AllowLoopbackOnly();
  // Adds a network (address in network byte order, prefix length) to a narrowed policy.
  static void AllowNetwork(in_addr network, int prefix);
  static bool Permits(const sockaddr_in& to);
  static std::uint64_t DeniedCount();
  // A test that provokes denials on purpose says so, so the end-of-run check does not fail it.
  static void ExpectDenials(bool expected);
  static bool DenialsExpected();
};

}  // namespace platform::net
