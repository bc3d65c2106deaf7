/*
 * Sends encoded messages to TV-wall decoders over TCP, either through a per-address connection
 * cache or on a connection of its own. ConnectDecoder makes each connection and gives it fixed I/O
 * time-outs. DecoderConnections reuses one link per address, checks it with PeerClosed before each
 * send and connects again when it is closed or a send fails. DecoderSender gives each address a
 * lane with its own worker thread and job queue: Queue appends under lock_, and Run pops jobs in
 * order and hands them to Handle outside the lock. stop_, set by the destructor, ends every worker
 * and cancels any connect in progress.
 */
#include "center/tvwall/decoder_link.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/net/tcp.h"

namespace center::tvwall {
namespace {

void SetIoTimeouts(int fd) {
  timeval tv{};
  // Splits the millisecond time-out into seconds and microseconds: 1000 ms gives 1 s and 0 µs, and
  // 1500 ms would give 1 s and 500000 µs.
  tv.tv_sec = kDecoderIoTimeout.count() / 1000;
  tv.tv_usec = static_cast<suseconds_t>((kDecoderIoTimeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A decoder never has to answer, and what it does answer is not read: drain it, and tell a
// connection the decoder has closed (its end of file, or an error) from one still open. A send
// on a closed connection would otherwise seem to succeed and the message be lost.
bool PeerClosed(int fd) {
  std::uint8_t sink[512];
  for (;;) {
    // MSG_DONTWAIT keeps this check from blocking on an open connection that has nothing to read,
    // whatever the receive time-out is.
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // EAGAIN or EWOULDBLOCK means the connection is still open with nothing pending; any other
    // error counts as closed.
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace

platform::net::Socket ConnectDecoder(const std::string& address, std::uint16_t port,
                                     const std::atomic<bool>* cancel) {
  // An empty address gives an invalid socket at once, without a connect attempt.
  if (address.empty()) return {};
  auto result = platform::net::ConnectTcp(address, port, kDecoderConnectTimeout, cancel);
  if (result.error != platform::net::ConnectError::kNone) return {};
  SetIoTimeouts(result.socket.fd());
  return std::move(result.socket);
}

bool DecoderConnections::Send(const std::string& address, const DecoderMessage& message,
                              const std::atomic<bool>* cancel) {
  if (address.empty()) return false;
  // There are two attempts at most. A send that fails on a cached link is tried again on a new
  // connection, and a failure there ends the loop with false. A failed connect returns false at
  // once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = std::find_if(links_.begin(), links_.end(),
                           [&](const Link& link) { return link.address == address; });
    // Checking before every send catches a decoder that closed between messages, so the message
    // goes on a new connection and not into the closed one.
    if (it != links_.end() && PeerClosed(it->socket.fd())) {
      links_.erase(it);
      it = links_.end();
    }
    if (it == links_.end()) {
      platform::net::Socket socket = ConnectDecoder(address, port_, cancel);
      if (!socket) return false;
      links_.push_back({std::move(socket), address});
      it = std::prev(links_.end());
    }
    if (platform::net::SendAll(it->socket.fd(), message.data(), message.size(),
                               kDecoderIoTimeout) == platform::net::IoStatus::kOk) {
      return true;
    }
    // Dropping the link makes the next attempt connect anew.
    links_.erase(it);
  }
  return false;
}

DecoderSender::DecoderSender(std::uint16_t port) : port_(port) {}

// Jobs still queued when stop_ is set are never run, and their done callbacks are never called.
DecoderSender::~DecoderSender() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  // A worker in a connect sees the stop within its cancel check.
  for (auto& lane : lanes_) lane->worker.join();
}

void DecoderSender::Send(std::string address, DecoderMessage message, Done done) {
  Queue(address, {JobKind::kCached, std::move(message), std::move(done)});
}

void DecoderSender::SendOnce(std::string address, DecoderMessage message) {
  Queue(address, {JobKind::kOnce, std::move(message), {}});
}

void DecoderSender::CloseAll() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& lane : lanes_) lane->jobs.push_back({JobKind::kClose, {}, {}});
  }
  changed_.notify_all();
}

void DecoderSender::Queue(const std::string& address, Job job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(lanes_.begin(), lanes_.end(),
                           [&](const auto& lane) { return lane->address == address; });
    if (it == lanes_.end()) {
      // Lanes are held by unique_ptr, so the raw pointer given to the worker stays valid when
      // lanes_ grows. The worker starts while lock_ is held, so Run blocks on its first lock until
      // this job is queued.
      auto lane = std::make_unique<Lane>(port_);
      lane->address = address;
      Lane* raw = lane.get();
      lane->worker = std::thread([this, raw] { Run(*raw); });
      lanes_.push_back(std::move(lane));
      it = std::prev(lanes_.end());
    }
    (*it)->jobs.push_back(std::move(job));
  }
  changed_.notify_all();
}

bool DecoderSender::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  // Run notifies after it clears busy, so this predicate is checked again each time a job
  // finishes. A job that has been popped but is still running keeps busy set, so an empty queue
  // alone is not idle.
  return changed_.wait_for(hold, timeout, [this] {
    return std::all_of(lanes_.begin(), lanes_.end(),
                       [](const auto& lane) { return lane->jobs.empty() && !lane->busy; });
  });
}

void DecoderSender::Run(Lane& lane) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return stop_ || !lane.jobs.empty(); });
    if (stop_) break;
    Job job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lane.busy = true;
    // The network work runs without lock_, so Queue, WaitIdle and the other lanes' workers are not
    // held up by a slow decoder.
    hold.unlock();
    Handle(lane, job);
    hold.lock();
    lane.busy = false;
    changed_.notify_all();
  }
  hold.unlock();
  // Closing the cache after the loop releases the lane's connections on its worker, the only
  // thread that uses them.
  lane.connections.CloseAll();
}

void DecoderSender::Handle(Lane& lane, const Job& job) {
  switch (job.kind) {
    case JobKind::kClose:
      lane.connections.CloseAll();
      return;
    case JobKind::kCached: {
      // Passing &stop_ lets the destructor cut a pending connect short.
      const bool ok = lane.connections.Send(lane.address, job.message, &stop_);
      (ok ? sent_ : failed_).fetch_add(1);
      if (job.done) job.done(ok);
      return;
    }
    case JobKind::kOnce: {
      platform::net::Socket socket = ConnectDecoder(lane.address, port_, &stop_);
      // kOnce never touches the cache and has no done callback. The socket is local to this case.
      const bool ok = socket && platform::net::SendAll(socket.fd(), job.message.data(),
                                                       job.message.size(), kDecoderIoTimeout) ==
                                    platform::net::IoStatus::kOk;
      (ok ? sent_ : failed_).fetch_add(1);
      return;
    }
  }
}

}  // namespace center::tvwall
