#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/net/socket.h"

namespace platform::net {

// A UDP socket bound to `address`:`port` (port 0: any free port); SO_REUSEADDR when `reuse`
// and a port is named. A free port is never shared: with SO_REUSEADDR the kernel hands out a
// port another such socket holds, and the datagrams meant for one reach the other.
Socket OpenUdp(in_addr address, std::uint16_t port, bool reuse = false);
// A UDP socket on `port` of every address, or on any free port when another socket holds that
// one (another program, or a stream still closing): the two never share a port, so datagrams
// meant for one never reach the other.
Socket OpenUdpPreferring(std::uint16_t port);
std::uint16_t LocalPort(int fd);

// One datagram through the outbound policy; false when refused or when the send failed.
bool SendTo(int fd, const sockaddr_in& to, const void* data, std::size_t size);
// One datagram, waiting at most `timeout` (zero: do not wait). A zero-length datagram is a
// datagram of size 0, not "nothing there": it returns 0 with *from set.
std::optional<std::size_t> RecvFrom(int fd, void* data, std::size_t capacity, sockaddr_in* from,
                                    std::chrono::milliseconds timeout);

// Sends one datagram out of every multicast interface, each time from that interface's own
// address, so a device answers on whichever network it is; a machine without one sends it once
// the default way. True when one send went out.
bool SendOnEveryMulticastInterface(int fd, const sockaddr_in& to, const void* data,
                                   std::size_t size);

bool JoinMulticast(int fd, in_addr group, in_addr interface_address);
bool SetMulticastInterface(int fd, in_addr interface_address);
bool SetMulticastTtl(int fd, int ttl);
bool SetMulticastLoop(int fd, bool on);
bool SetBroadcast(int fd, bool on);

}  // namespace platform::net
