/*
 * Runs one recorder connection on two threads that share a reference-counted State. The receive
 * thread reads a header and then the body it announces into one fixed buffer, and passes selected
 * replies to the sink. The sender thread drains the queue that Post fills. Send writes from the
 * caller's own thread, and every writer serializes on send_lock, so two messages never interleave
 * on the wire. Connect starts both threads. Stop sets the stopping flag, wakes the queue, shuts
 * the socket down and waits a bounded time for each thread, detaching any that does not finish.
 */
#include "browsercontrol/server_session.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "browsercontrol/command_messages.h"
#include "browsercontrol/vantor_globals.h"
#include "engine/protocol/message_header.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
constexpr auto kConnectTimeout = 10s;
// How long Stop waits for each of the two threads before detaching it, so a stop can take up to
// about 4 s in all.
constexpr auto kStopWait = 2s;
// Holds one whole reply, header included; Receive ends the connection on a reply that announces a
// longer length.
constexpr std::size_t kReceiveBuffer = 64 * 1024;

// Reads exactly n bytes; false on close or error (a shutdown wakes it).
bool ReadExact(int fd, std::uint8_t* out, std::size_t n, std::string* error) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    // A zero read is a close. At a reply boundary (nothing read yet) the error stays empty, which
    // the caller reports as an orderly close.
    if (r == 0) {
      if (got > 0) *error = "the connection closed inside a reply";
      return false;
    }
    if (r < 0) {
      // A signal interrupting recv is not a failure; the read is simply retried.
      if (errno == EINTR) continue;
      *error = std::string("receive failed: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// Everything both threads touch. The session and each thread's lambda hold it jointly, so it lives
// until the last of them lets go.
struct CServerSession::State {
  platform::net::Socket socket;
  Sink sink;
  std::atomic<bool> stopping{false};
  std::mutex send_lock;  // guards sends on the socket and `user`
  std::string user;
  std::thread thread;
  std::future<void> finished;

  std::mutex queue_lock;  // guards `queue`
  std::condition_variable queued;
  std::deque<std::vector<std::uint8_t>> queue;
  std::thread sender;
  std::future<void> sender_finished;

  // Sender thread loop: it waits for a queued message or the stop flag. The stop test comes first,
  // so messages still queued when Stop runs are dropped, not sent.
  void SendQueued() {
    for (;;) {
      std::vector<std::uint8_t> bytes;
      {
        std::unique_lock lock(queue_lock);
        queued.wait(lock, [&] { return stopping.load() || !queue.empty(); });
        if (stopping.load()) return;
        bytes = std::move(queue.front());
        queue.pop_front();
      }
      if (!SendLocked(bytes.data(), bytes.size())) return;  // the receiver reports the close
    }
  }

  // Every write to the socket takes send_lock, whether it comes from Send, the sender thread or
  // the identity answer, so each message goes out whole before the next starts.
  bool SendLocked(const void* data, std::size_t length) {
    std::lock_guard lock(send_lock);
    return platform::net::SendAll(socket.fd(), data, length) == platform::net::IoStatus::kOk;
  }

  void AnswerIdentity() {
    // The address the recorder reaches us by is the one this connection left from.
    sockaddr_in local{};
    socklen_t size = sizeof local;
    std::uint32_t address = 0;
    // On success the address is also published to g_LocalAddress; when getsockname fails, the last
    // published one is answered instead.
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      address = local.sin_addr.s_addr;
      g_LocalAddress.store(address);
    } else {
      address = g_LocalAddress.load();
    }
    // The name is copied under send_lock and the lock is released before SendLocked takes it
    // again, since std::mutex is not recursive.
    std::string name;
    {
      std::lock_guard lock(send_lock);
      name = user;
    }
    const IdentityAnswer answer = BuildIdentityAnswer(address, name);
    SendLocked(answer.data(), answer.size());
  }

  void Receive() {
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    std::string error;
    for (;;) {
      if (!ReadExact(socket.fd(), buffer.data(), engine::protocol::kMessageHeaderSize, &error)) break;
      const auto header = engine::protocol::DecodeMessageHeader(
          ByteView(buffer.data(), engine::protocol::kMessageHeaderSize));
      // A length that cannot delimit its reply leaves no way to find the next one.
      if (!header || !engine::protocol::HasValidLength(*header) || header->length > buffer.size()) {
        error = "a reply with a length of " + std::to_string(header ? header->length : 0);
        break;
      }
      if (!ReadExact(socket.fd(), buffer.data() + engine::protocol::kMessageHeaderSize,
                     engine::protocol::BodyLength(*header), &error)) {
        // ReadExact leaves the error empty when the close falls before the body's first byte, yet
        // that is still a close inside a reply.
        if (error.empty()) error = "the connection closed inside a reply";
        break;
      }
      const std::uint8_t type = buffer[0];
      // Identity requests never reach the sink; the session answers them itself on this thread.
      if (type == kReplyIdentity) {
        AnswerIdentity();
        continue;
      }
      // Any other reply type has already been read in full, so the stream stays aligned, and is
      // then dropped.
      if (type != kReplyLogin && type != kReplyFileList && type != kReplyGone) continue;
      Event event;
      event.type = type;
      event.bytes.assign(buffer.begin(), buffer.begin() + header->length);
      sink(std::move(event));
      // After delivering a gone reply the thread ends without sending a closed event.
      if (type == kReplyGone) return;
    }
    // A close caused by Stop is not reported. Any other end of the loop becomes a kClosed event
    // carrying the error, which is empty for an orderly close.
    if (stopping.load()) return;
    Event closed;
    closed.kind = Event::Kind::kClosed;
    closed.error = error;
    sink(std::move(closed));
  }
};

CServerSession::CServerSession(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

// The address text is cut to 47 bytes, as in Connect.
CServerSession::CServerSession(Sink sink, std::string address_text, std::uint32_t address, int port)
    : address_text_(address_text.substr(0, 47)), address_(address), port_(port), state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

CServerSession::~CServerSession() { Stop(); }

bool CServerSession::Connect(const std::string& address, int port, const std::atomic<bool>* cancel) {
  // Refuses an empty address, a port outside 1..65535, or a session whose socket is already set.
  if (address.empty() || port <= 0 || port > 0xFFFF || state_->socket.valid()) return false;
  address_text_ = address.substr(0, 47);
  port_ = port;
  const auto resolved = platform::net::Resolve(address_text_);
  if (!resolved) return false;
  address_ = resolved->s_addr;
  return Connect(cancel);
}

bool CServerSession::Connect(const std::atomic<bool>* cancel) {
  // An address of 0 means none was given or resolved, so there is nothing to connect to.
  if (address_ == 0 || port_ <= 0 || port_ > 0xFFFF || state_->socket.valid()) return false;
  in_addr to{};
  to.s_addr = address_;
  auto result = platform::net::ConnectTcp(platform::net::MakeAddress(to, static_cast<std::uint16_t>(port_)),
                                          kConnectTimeout, cancel);
  // On any connect error (timeout, cancel, refusal) no thread is started and the socket stays
  // unset.
  if (result.error != platform::net::ConnectError::kNone) return false;
  state_->socket = std::move(result.socket);
  // The thread holds the state; the state holds only the future (no cycle back to the thread's
  // own function).
  std::promise<void> done;
  state_->finished = done.get_future();
  state_->thread = std::thread([state = state_, done = std::move(done)]() mutable {
    state->Receive();
    done.set_value();
  });
  std::promise<void> sent;
  state_->sender_finished = sent.get_future();
  state_->sender = std::thread([state = state_, sent = std::move(sent)]() mutable {
    state->SendQueued();
    sent.set_value();
  });
  return true;
}

bool CServerSession::Send(const void* data, std::size_t length) {
  // Blocks the caller until the bytes are out or the send fails, and also waits behind any message
  // the sender thread is writing.
  if (data == nullptr || length == 0 || !state_->socket.valid()) return false;
  return state_->SendLocked(data, length);
}

bool CServerSession::Post(std::vector<std::uint8_t> bytes) {
  // Refused once Stop has begun, so nothing is queued that the sender would never take.
  if (bytes.empty() || !state_->socket.valid() || state_->stopping.load()) return false;
  {
    std::lock_guard lock(state_->queue_lock);
    state_->queue.push_back(std::move(bytes));
  }
  state_->queued.notify_one();
  return true;
}

void CServerSession::SetUser(const std::string& user) {
  std::lock_guard lock(state_->send_lock);
  state_->user = user.substr(0, 14);
}

void CServerSession::Stop() {
  // Only a started session has a joinable receive thread, so Stop before Connect, or a second
  // Stop, does nothing.
  if (!state_->thread.joinable()) return;
  {
    // Under the queue's lock, so the sender cannot miss the wake-up between its test and its wait.
    std::lock_guard lock(state_->queue_lock);
    state_->stopping.store(true);
  }
  state_->queued.notify_all();
  ::shutdown(state_->socket.fd(), SHUT_RDWR);
  // The sender never calls back into the owner: it ends once woken (a blocked send is woken by
  // the shutdown).
  if (state_->sender.joinable()) {
    if (state_->sender_finished.wait_for(kStopWait) == std::future_status::ready) {
      state_->sender.join();
    } else {
      state_->sender.detach();
    }
  }
  // The thread may be inside the sink; it holds the state, so it can finish on its own.
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    // Joining itself would deadlock. When the sink calls Stop on the receive thread, that thread
    // is detached instead and ends once the sink returns.
    state_->thread.detach();
    return;
  }
  if (state_->finished.wait_for(kStopWait) == std::future_status::ready) {
    state_->thread.join();
  } else {
    std::fprintf(stderr, "vantor: the receive thread of %s did not stop within 2 s; left running\n",
                 address_text_.c_str());
    state_->thread.detach();
  }
}

}  // namespace vantor
