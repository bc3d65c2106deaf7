/*
 * Relays UDP between one client and one target through two loopback sockets, with one thread doing
 * all the work. Datagrams arriving on front_ go out of back_ to the target, and datagrams from the
 * target arriving on back_ go out of front_ to the last client seen. For each datagram, Schedule
 * decides under lock_ whether it is dropped, doubled or held back. Held datagrams wait in pending_
 * until Run's loop releases them. The destructor only sets stop_, which Run sees within one poll
 * wait of at most 5 ms.
 */
#include "testing/sim/p2p/impair_proxy.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace sim {
namespace {

// Steady clock in milliseconds, so due times do not jump when the wall clock changes.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ImpairProxy::ImpairProxy(const sockaddr_in& target, Impairment impairment, std::uint32_t seed)
    : target_(target), impairment_(impairment), random_(seed) {
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  front_ = platform::net::OpenUdp(lo, 0);
  back_ = platform::net::OpenUdp(lo, 0);
  front_.SetReceiveBuffer(1 << 20);
  back_.SetReceiveBuffer(1 << 20);
  // Started last, because Run uses both sockets at once.
  thread_ = std::thread([this] { Run(); });
}

ImpairProxy::~ImpairProxy() {
  stop_ = true;
  thread_.join();
}

sockaddr_in ImpairProxy::endpoint() const {
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  return platform::net::MakeAddress(lo, platform::net::LocalPort(front_.fd()));
}

ImpairProxy::Stats ImpairProxy::stats() const {
  std::lock_guard guard(lock_);
  return stats_;
}

void ImpairProxy::SetImpairment(Impairment impairment) {
  std::lock_guard guard(lock_);
  impairment_ = impairment;
}

// Caller holds lock_. Draws come in a fixed order: drop, then reorder, then duplicate, so the same
// seed and the same arrival order repeat the same decisions.
void ImpairProxy::Schedule(bool to_target, const sockaddr_in& to, std::string data) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (chance(random_) < impairment_.drop) {
    ++stats_.dropped;
    return;
  }
  const std::int64_t now = Now();
  std::int64_t due = now + impairment_.delay_ms;
  // Example: with delay_ms 10 and reorder_ms 15, a reordered datagram is due 25 ms after arrival
  // instead of 10.
  if (chance(random_) < impairment_.reorder) {
    due += impairment_.reorder_ms;
    ++stats_.reordered;
  }
  const int copies = chance(random_) < impairment_.duplicate ? 2 : 1;
  stats_.duplicated += static_cast<std::uint64_t>(copies - 1);
  // Only reached with no delay and no reorder; the datagram is sent from inside Run's receive
  // loop, still under lock_.
  if (due <= now) {
    // Nothing to hold back: forwarded at once, so the proxy adds no latency of its own.
    stats_.forwarded += static_cast<std::uint64_t>(copies);
    for (int i = 0; i < copies; ++i) {
      platform::net::SendTo(to_target ? back_.fd() : front_.fd(), to, data.data(), data.size());
    }
    return;
  }
  // The copy is queued first so that `data` can be moved into the second entry; both copies share
  // one due time.
  if (copies == 2) pending_.push_back({due, to_target, to, data});
  pending_.push_back({due, to_target, to, std::move(data)});
}

void ImpairProxy::Run() {
  char buffer[65536];
  while (!stop_.load()) {
    int wait = 5;
    std::vector<Pending> due_now;
    {
      std::lock_guard guard(lock_);
      const std::int64_t now = Now();
      // Moves due entries to the back while keeping both groups in arrival order, so due datagrams
      // leave in the order they came.
      auto it = std::stable_partition(pending_.begin(), pending_.end(),
                                      [now](const Pending& p) { return p.due_ms > now; });
      due_now.assign(std::make_move_iterator(it), std::make_move_iterator(pending_.end()));
      pending_.erase(it, pending_.end());
      // The poll wait shrinks to the nearest due time, capped at 5 ms; for example, an entry due
      // in 3 ms makes poll wait 3 ms.
      for (const Pending& p : pending_) {
        wait = std::min<int>(wait, static_cast<int>(std::max<std::int64_t>(0, p.due_ms - now)));
      }
      stats_.forwarded += due_now.size();
    }
    // Sent outside lock_, so SetImpairment and stats never wait on sockets.
    for (const Pending& p : due_now) {
      platform::net::SendTo(p.to_target ? back_.fd() : front_.fd(), p.to, p.data.data(),
                            p.data.size());
    }
    pollfd fds[2] = {{front_.fd(), POLLIN, 0}, {back_.fd(), POLLIN, 0}};
    // On a timeout or error, the loop returns to releasing due datagrams.
    if (::poll(fds, 2, wait) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      // Drains the socket with zero-timeout reads until none is left.
      for (;;) {
        sockaddr_in from{};
        const auto n = platform::net::RecvFrom(fds[i].fd, buffer, sizeof buffer, &from,
                                               std::chrono::milliseconds(0));
        if (!n) break;
        std::lock_guard guard(lock_);
        // Any sender on the front becomes the client, and the latest one wins.
        if (i == 0) {
          client_ = from;
          Schedule(true, target_, std::string(buffer, *n));
        } else if (client_ && platform::net::SameEndpoint(from, target_)) {
          Schedule(false, *client_, std::string(buffer, *n));
        }
      }
    }
  }
}

}  // namespace sim
