/*
 * Owns the single process-wide socket on the probe port and fans every received datagram out to
 * subscribed listeners. Acquire hands out one shared instance through a weak pointer, so the
 * socket and thread live exactly as long as some holder does. The constructor binds, enables
 * packet info, joins the probe group on each multicast interface and only then starts the receive
 * thread. Run hands each datagram to the listeners while holding lock_, the same lock Subscribe
 * and Unsubscribe take. That is what makes a finished Unsubscribe final.
 */
#include "center/lansearch/lan_probe_service.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "center/lansearch/lan_probe.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace center::lansearch {
namespace {

// One datagram with the local address it arrived on; nothing within `timeout_ms`.
std::optional<std::size_t> Receive(int fd, std::uint8_t* data, std::size_t capacity,
                                   sockaddr_in* from, in_addr* receiving, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // A timeout and an error are both returned as nothing. The 100 ms timeout passed by Run is what
  // lets it see stop_ within a tenth of a second.
  if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  iovec io{data, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = from;
  message.msg_namelen = sizeof *from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // poll already reported data, so the non-blocking receive does not wait. A datagram longer than
  // `capacity` is truncated to it.
  const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
  if (got < 0) return std::nullopt;
  *receiving = in_addr{};
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      *receiving = info.ipi_spec_dst;
    }
  }
  return static_cast<std::size_t>(got);
}

std::mutex g_service_lock;  // guards g_service
// Weak, so the last holder's release destroys the service. The next Acquire then opens a new one.
std::weak_ptr<LanProbeService> g_service;

}  // namespace

void LanProbeService::Subscription::Reset() {
  // Default-constructed and moved-from subscriptions have no service and do nothing here.
  if (service_) service_->Unsubscribe(id_);
  service_.reset();
}

std::shared_ptr<LanProbeService> LanProbeService::Acquire() {
  std::lock_guard guard(g_service_lock);
  std::shared_ptr<LanProbeService> service = g_service.lock();
  if (!service) {
    // The constructor is private, so make_shared cannot reach it. The lock stops two threads from
    // creating two services.
    service.reset(new LanProbeService());
    g_service = service;
  }
  return service;
}

LanProbeService::LanProbeService() {
  socket_ = platform::net::OpenUdp(in_addr{htonl(INADDR_ANY)}, kProbePort, true);
  // With no socket, no thread is started: ready() is false, SendProbe returns false and the
  // destructor has nothing to join.
  if (!socket_) return;
  const int on = 1;
  ::setsockopt(socket_.fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  const in_addr group = *platform::net::ParseIPv4(kProbeGroup);
  for (const platform::net::LocalAddress& local : platform::net::LocalIPv4Addresses()) {
    // Multicast loop is on, so this process also receives its own probe.
    if (local.multicast) platform::net::JoinMulticast(socket_.fd(), group, local.address);
  }
  platform::net::SetMulticastLoop(socket_.fd(), true);
  // Started last, once the socket is fully set up. The destructor joins the thread before any
  // member is destroyed.
  thread_ = std::thread([this] { Run(); });
}

LanProbeService::~LanProbeService() {
  stop_ = true;
  socket_.Shutdown();
  // The thread checks stop_ at least every 100 ms, so the join ends within roughly that time.
  if (thread_.joinable()) thread_.join();
}

LanProbeService::Subscription LanProbeService::Subscribe(Listener listener) {
  std::lock_guard guard(lock_);
  const int id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  // shared_from_this needs the service to be owned by a shared_ptr, which Acquire guarantees. The
  // subscription keeps the service alive until it is reset. Ids start at 1 and are never reused.
  return Subscription(shared_from_this(), id);
}

void LanProbeService::Unsubscribe(int id) {
  std::lock_guard guard(lock_);
  // This waits while Run is handing out a datagram, because Run holds the same lock. A listener
  // that unsubscribes from inside its own call therefore blocks on itself.
  listeners_.erase(id);
}

bool LanProbeService::SendProbe() {
  if (!socket_) return false;
  const sockaddr_in to =
      platform::net::MakeAddress(*platform::net::ParseIPv4(kProbeGroup), kProbePort);
  return platform::net::SendOnEveryMulticastInterface(socket_.fd(), to, kProbe.data(),
                                                      kProbe.size());
}

void LanProbeService::Run() {
  // Longer than any answer, so an oversized one is seen as such rather than cut to fit.
  std::uint8_t buffer[512];
  while (!stop_) {
    sockaddr_in from{};
    in_addr receiving{};
    const auto got = Receive(socket_.fd(), buffer, sizeof buffer, &from, &receiving, 100);
    if (!got) continue;
    std::lock_guard guard(lock_);
    // Every listener sees every datagram, including noise and the looped-back probe. Filtering is
    // left to the listeners.
    for (const auto& [id, listener] : listeners_) {
      listener(from, receiving, std::span<const std::uint8_t>(buffer, *got));
    }
  }
}

}  // namespace center::lansearch
