/*
 * Keeps one TCP connection to a device and a worker thread to serve it. ConnectToServer dials on
 * the caller's thread, sends the probe request, reads the probe answer and starts
 * ThreadSocketClient. Callers queue frames and wake the worker through an eventfd. The worker
 * polls the socket and the eventfd, sends one queued frame per writable pass, adds heartbeats, and
 * hands decoded frames to the owning CNetClient. When a connection ends, the worker clears the
 * queue and socket, then reconnects by itself or as the disconnect callback decides. state_lock_
 * guards address, mode, channel and callbacks; socket_lock_ the socket; queue_lock_ the queue;
 * thread_lock_ the thread.
 */
#include "p2p/net_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "p2p/callback_gate.h"
#include "p2p/device_probe.h"
#include "p2p/leaving.h"
#include "p2p/lumo_xml.h"
#include "p2p/notes.h"
#include "p2p/rudp_session.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace crnat {
namespace {

// Receive waits are cut into slices so that a stop is seen while the probe waits.
constexpr std::chrono::milliseconds kSlice{100};

}  // namespace

// The eventfd is non-blocking, so neither WakeThread's write nor the worker's draining read can
// stall.
CNetClientIns::CNetClientIns(CNetClient* owner, const Timings& timings)
    : owner_(owner), timings_(timings), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CNetClientIns::~CNetClientIns() {
  CloseAll();
  std::lock_guard guard(thread_lock_);
  // CloseAll has already joined, unless the destructor runs on the worker itself.
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // never happens through the direct way: handles die off library threads
  } else {
    thread_.join();
  }
}

std::uint32_t CNetClientIns::Tick() const { return static_cast<std::uint32_t>(SystemTick()); }

void CNetClientIns::WakeThread() {
  const std::uint64_t one = 1;
  // Each write adds one to the eventfd counter, and one read in RunConnection drains every pending
  // wake.
  if (wake_.valid()) [[maybe_unused]] auto n = ::write(wake_.fd(), &one, sizeof one);
}

void CNetClientIns::RegDisConnectCallback(DisconnectCallback callback, void* user) {
  std::lock_guard guard(state_lock_);
  on_disconnect_ = callback;
  disconnect_user_ = user;
}

void CNetClientIns::RegReconnectCallback(ReconnectCallback callback, void* user) {
  std::lock_guard guard(state_lock_);
  on_reconnect_ = callback;
  reconnect_user_ = user;
}

int CNetClientIns::ConnectToServer(const char* address, int port, int mode) {
  if (address == nullptr) return -1;
  {
    std::lock_guard guard(state_lock_);
    address_ = address;
    port_ = port;
  }
  // Address and port are stored even when already connected, but an existing connection is kept
  // and 0 returned.
  if (connected_.load()) return 0;
  const auto host = platform::net::ParseIPv4(address);
  if (!host || host->s_addr == 0 || port <= 0 || port > 65535) return -1;  // 0.0.0.0: none
  {
    std::lock_guard guard(state_lock_);
    mode_ = mode;
    peer_ = platform::net::MakeAddress(*host, static_cast<std::uint16_t>(port));
  }
  std::lock_guard guard(thread_lock_);
  // An ended thread is joined before thread_ is reused, since assigning to a joinable std::thread
  // calls std::terminate.
  if (thread_.joinable()) thread_.join();  // the thread of an earlier connection has ended
  // stop_ is cleared before dialing, because Dial's cancel check reads it.
  stop_ = false;
  platform::net::Socket socket = Connect();
  if (!socket.valid()) return -1;
  Install(std::move(socket));
  // reconnect_ allows the worker's retry paths; CloseAll clears it.
  reconnect_ = true;
  try {
    thread_ = std::thread(&CNetClientIns::ThreadSocketClient, this);
  } catch (const std::system_error&) {
    std::lock_guard lock(socket_lock_);
    socket_.reset();
    connected_ = false;
    return -1;
  }
  return 0;
}

void CNetClientIns::Install(platform::net::Socket socket) {
  std::lock_guard guard(socket_lock_);
  socket_ = std::move(socket);
  connected_ = true;
}

platform::net::ConnectResult CNetClientIns::Dial() {
  sockaddr_in peer{};
  {
    std::lock_guard guard(state_lock_);
    peer = peer_;
  }
  // Closed, or the library left: the device's connect ends within a slice.
  return platform::net::ConnectTcp(peer, std::chrono::milliseconds(timings_.tcp_connect_ms),
                                   [this] { return stop_.load() || Leaving(); });
}

platform::net::Socket CNetClientIns::Connect() {
  auto connection = Dial();
  if (connection.error != platform::net::ConnectError::kNone) return {};
  connection.socket.SetNoDelay(true);
  // A probe answer of -1 discards the connection. Other results keep whatever socket ReqStream
  // left in place.
  if (ReqStream(&connection.socket) == -1) return {};
  connection.socket.SetReceiveBuffer(kReceiveBufferSize);
  return std::move(connection.socket);
}

// Returns 0 and sets stream_count_ on an accepted answer. Returns -1 on send or receive error,
// refusal, a full buffer or stop. On timeout (-2) or a stream-type answer (-3), it dials again and
// replaces *socket, or returns -1 if that dial fails.
int CNetClientIns::ReqStream(platform::net::Socket* socket) {
  if (platform::net::SendAll(socket->fd(), kProbeRequest.data(), kProbeRequest.size()) !=
      platform::net::IoStatus::kOk) {
    return -1;
  }
  // The device is asked once more on a fresh connection after an answer that is not ours.
  auto fresh = [this, socket](int result) {
    auto again = Dial();
    if (again.error != platform::net::ConnectError::kNone) return -1;
    again.socket.SetNoDelay(true);
    *socket = std::move(again.socket);
    return result;
  };
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.probe_wait_ms);
  std::string received;
  char buffer[kProbeBufferSize];
  while (!stop_.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fresh(-2);
    std::size_t got = 0;
    const auto status =
        platform::net::RecvSome(socket->fd(), buffer, kProbeBufferSize - received.size(), &got,
                                std::min(left, kSlice));
    if (status == platform::net::IoStatus::kTimeout) continue;
    if (status != platform::net::IoStatus::kOk) return -1;
    received.append(buffer, got);
    const ProbeVerdict verdict = ReadProbeAnswer(received);
    switch (verdict.kind) {
      case ProbeVerdict::kOk: stream_count_ = verdict.stream_count; return 0;
      case ProbeVerdict::kStreamType: return fresh(-3);
      case ProbeVerdict::kRefused: return -1;
      case ProbeVerdict::kIncomplete: break;
    }
    if (received.size() >= kProbeBufferSize) return -1;  // full, and still no answer
  }
  return -1;
}

int CNetClientIns::Queue(Bytes frame, bool always) {
  {
    std::lock_guard guard(queue_lock_);
    // Heartbeats pass always = true and skip the limit. Because the test is size > kMaxQueued, a
    // frame is still accepted at size kMaxQueued, giving kMaxQueued + 1.
    if (!always && queue_.size() > kMaxQueued) return -1;
    queue_.push_back(std::move(frame));
  }
  WakeThread();
  return 0;
}

int CNetClientIns::SendCmdToServer(const void* bytes, std::uint32_t n) {
  // Null bytes with n = 0 makes an empty command.
  if (bytes == nullptr && n != 0) return -1;
  int mode = 0;
  {
    std::lock_guard guard(state_lock_);
    mode = mode_;
  }
  return Queue(CommandMessageFrame(mode, Tick(), bytes, n), false);
}

int CNetClientIns::SendRecCmdToServer(std::uint8_t type, const void* bytes, std::uint32_t n) {
  if (bytes == nullptr && n != 0) return -1;
  int mode = 0;
  {
    std::lock_guard guard(state_lock_);
    mode = mode_;
  }
  return Queue(BuildFrame(StartByte(mode), type, Tick(), bytes, n), false);
}

int CNetClientIns::OpenId(int channel, bool open) {
  int mode = 0;
  {
    std::lock_guard guard(state_lock_);
    mode = mode_;
  }
  // channel_ and stream_ change only once the frame is queued; ReConnectServer reads them to
  // reopen the channel. stream_ is cleared because this opens the whole channel.
  if (Queue(ChannelOpenFrame(mode, Tick(), channel, open), false) != 0) return -1;
  std::lock_guard guard(state_lock_);
  channel_ = open ? channel : -1;
  stream_ = -1;
  return 0;
}

int CNetClientIns::OpenStreamEx(int channel, int stream, bool open) {
  const int count = stream_count_.load();
  // Falls back to OpenId when the stream count is unknown (-1) or the stream is out of range; with
  // a count of 2, stream 2 falls back.
  if (count < 0 || stream >= count) return OpenId(channel, open);
  if (Queue(StreamOpenFrame(Tick(), channel, stream, open), false) != 0) return -1;
  std::lock_guard guard(state_lock_);
  channel_ = open ? channel : -1;
  stream_ = open ? stream : -1;
  return 0;
}

int CNetClientIns::BindClient(std::uint32_t id) {
  int mode = 0;
  {
    std::lock_guard guard(state_lock_);
    mode = mode_;
  }
  return Queue(BindFrame(mode, Tick(), id), false);
}

// One pass per connection. Clearing the queue keeps frames meant for the old connection off the
// new one. Without a disconnect callback, ReConnectServer retries until it succeeds or is stopped.
// With one, each true answer triggers a V2 attempt, and a -2 pauses reconnect_ms before asking
// again. The thread exits unless a V2 attempt returned 0.
void CNetClientIns::ThreadSocketClient() {
  MarkLibraryThread();
  for (;;) {
    int fd = -1;
    {
      std::lock_guard guard(socket_lock_);
      fd = socket_.fd();
    }
    const int reason = RunConnection(fd);
    {
      std::lock_guard guard(queue_lock_);
      queue_.clear();
    }
    {
      std::lock_guard guard(socket_lock_);
      socket_.reset();
      connected_ = false;
    }
    if (stop_.load()) return;
    DisconnectCallback callback = nullptr;
    void* user = nullptr;
    int mode = 0;
    {
      std::lock_guard guard(state_lock_);
      callback = on_disconnect_;
      user = disconnect_user_;
      mode = mode_;
    }
    if (callback == nullptr) {
      if (!ReConnectServer()) return;
      continue;
    }
    int result = -1;
    while (!stop_.load() && callback(mode, reason, user)) {
      result = ReConnectServerV2();
      if (result != -2 || !PauseBeforeRetry()) break;
    }
    if (result != 0) return;
  }
}

// The returned reason goes to the disconnect callback: 0 stopped, 2 receive error, 3 peer closed,
// 4 frame reader refused the data, 5 send failed.
int CNetClientIns::RunConnection(int fd) {
  FrameReader reader;
  std::vector<std::uint8_t> buffer(kReceiveBufferSize);
  int mode = 0;
  {
    std::lock_guard guard(state_lock_);
    mode = mode_;
  }
  std::int64_t next_heartbeat = NowMs() + timings_.tcp_heartbeat_ms;
  while (!stop_.load()) {
    const std::int64_t now = NowMs();
    if (now >= next_heartbeat) {
      Queue(HeartbeatFrame(mode, Tick()), true);
      next_heartbeat = now + timings_.tcp_heartbeat_ms;
    }
    bool pending = false;
    {
      std::lock_guard guard(queue_lock_);
      pending = !queue_.empty();
    }
    // POLLOUT is asked for only while frames wait, since a writable socket would otherwise end
    // every poll at once.
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0},
                     {wake_.fd(), POLLIN, 0}};
    // The wait runs until the next heartbeat but never over 1000 ms; a heartbeat due in 2500 ms
    // gives 1000, one due in 300 ms gives 300.
    const int wait = static_cast<int>(std::clamp<std::int64_t>(next_heartbeat - now, 0, 1000));
    // On timeout or poll failure the loop starts over, checking stop_ again.
    if (::poll(fds, 2, wait) <= 0) continue;
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t drained = 0;
      [[maybe_unused]] auto n = ::read(wake_.fd(), &drained, sizeof drained);
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      // MSG_DONTWAIT keeps a POLLERR or POLLHUP without data from blocking; EAGAIN and EINTR are
      // not errors here.
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        crnat::Note("recv error\n");
        return 2;
      }
      if (n == 0) return 3;
      if (n > 0 && !reader.Feed(buffer.data(), static_cast<std::size_t>(n),
                                [this](const Frame& f) { Dispatch(f); })) {
        return 4;
      }
    }
    // At most one frame is sent per pass, so reads and heartbeats interleave with a long queue.
    if ((fds[0].revents & POLLOUT) != 0 && !SendFront(fd)) return 5;
  }
  return 0;
}

bool CNetClientIns::SendFront(int fd) {
  Bytes frame;
  {
    std::lock_guard guard(queue_lock_);
    if (queue_.empty()) return true;
    frame = std::move(queue_.front());
    queue_.pop_front();
  }
  // Each frame must go out within tcp_connect_ms, or the connection ends with reason 5.
  return platform::net::SendAll(fd, frame.data(), frame.size(),
                                std::chrono::milliseconds(timings_.tcp_connect_ms)) ==
         platform::net::IoStatus::kOk;
}

void CNetClientIns::Dispatch(const Frame& frame) {
  int client_id = 0;
  {
    std::lock_guard guard(state_lock_);
    // The client id is the device's IPv4 address in host byte order.
    client_id = static_cast<int>(ntohl(peer_.sin_addr.s_addr));
  }
  switch (frame.type) {
    case kFrameCommandMsg:
      if (const auto message = ParseCommandMessage(frame)) owner_->OnCommandMsg(client_id, *message);
      break;
    case kFrameCommandData:
      if (const auto data = ParseCommandData(frame)) owner_->OnCommandData(client_id, *data);
      break;
    case kFrameRefused:
      // A refusal frame with an empty body is ignored.
      if (frame.length >= 1) owner_->OnConnectRefused(frame.body[0]);
      break;
    default: break;  // heartbeat answers and types of no use here
  }
}

bool CNetClientIns::PauseBeforeRetry() {
  // retry_cv_ waits on state_lock_, which is why CloseAll notifies while holding it. Returns true
  // only if retrying is still allowed after up to reconnect_ms.
  std::unique_lock lock(state_lock_);
  retry_cv_.wait_for(lock, std::chrono::milliseconds(timings_.reconnect_ms),
                     [this] { return stop_.load() || !reconnect_.load(); });
  return !stop_.load() && reconnect_.load();
}

bool CNetClientIns::ReConnectServer() {
  {
    std::lock_guard guard(state_lock_);
    // Mode 3 never reconnects on this path.
    if (mode_ == 3) return false;
  }
  for (;;) {
    if (stop_.load() || !reconnect_.load()) return false;
    platform::net::Socket socket = Connect();
    if (socket.valid()) {
      Install(std::move(socket));
      break;
    }
    if (!PauseBeforeRetry()) return false;
  }
  int channel = -1;
  int stream = -1;
  {
    std::lock_guard guard(state_lock_);
    channel = channel_;
    stream = stream_;
  }
  // The last opened channel is reopened the way it was opened; -1 means none was open.
  if (channel >= 0) {
    if (stream < 0) {
      OpenId(channel, true);
    } else {
      OpenStreamEx(channel, stream, true);
    }
  }
  return true;
}

// Returns -1 when reconnecting is off, -2 when dial or probe failed (the caller may retry), and 0
// after installing the socket and calling the reconnect callback.
int CNetClientIns::ReConnectServerV2() {
  if (!reconnect_.load()) return -1;
  platform::net::Socket socket = Connect();
  if (!socket.valid()) return -2;
  Install(std::move(socket));
  ReconnectCallback callback = nullptr;
  void* user = nullptr;
  {
    std::lock_guard guard(state_lock_);
    callback = on_reconnect_;
    user = reconnect_user_;
  }
  if (callback != nullptr) callback(user);
  return 0;
}

int CNetClientIns::CloseAll() {
  // The flags come first so every loop sees the stop, then the retry pause and the poll are woken.
  reconnect_ = false;
  stop_ = true;
  {
    std::lock_guard guard(state_lock_);
    retry_cv_.notify_all();
  }
  WakeThread();
  {
    // Shut down first: it wakes a thread blocked on the socket; the descriptor is closed only
    // after the thread has been joined.
    std::lock_guard guard(socket_lock_);
    if (socket_.valid()) socket_.Shutdown();
  }
  {
    std::lock_guard guard(thread_lock_);
    // The worker cannot join itself, so a close from the worker thread skips the join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  {
    std::lock_guard guard(socket_lock_);
    socket_.reset();
    connected_ = false;
  }
  {
    std::lock_guard guard(queue_lock_);
    queue_.clear();
  }
  {
    // Channel, stream, mode and stream count go back to their unset values, so a later connect
    // starts without a channel to reopen.
    std::lock_guard guard(state_lock_);
    channel_ = -1;
    stream_ = -1;
    mode_ = 0;
  }
  stream_count_ = -1;
  return 0;
}

// this becomes the owner that Dispatch hands frames to; destroying ins_ runs CloseAll through its
// destructor.
CNetClient::CNetClient(const Timings& timings)
    : ins_(std::make_unique<CNetClientIns>(this, timings)) {}

CNetClient::~CNetClient() = default;

}  // namespace crnat
