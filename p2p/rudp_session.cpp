/*
 * Runs one reliable-UDP session on its own thread as a state machine: it proposes a session id,
 * waits for the reply that echoes it, then works by exchanging heartbeats, sub-packs and
 * acknowledgements, and ends with a close and close-ack exchange. Connect starts the thread and
 * blocks until FinishConnect, or the thread's exit, reports the outcome. SendData builds a whole
 * message into a CSendTask under task_lock_, wakes the thread through the eventfd and waits on
 * task_cv_. Meanwhile the thread's Retransmit paces and resends the sub-packs and OnAck marks
 * them. Hooks see, and may change or drop, every packet sent and received.
 */
#include "p2p/rudp_session.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "p2p/callback_gate.h"
#include "p2p/leaving.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace crnat {
namespace {

// One engine for all sessions, seeded once; the mutex serializes draws from concurrent sessions,
// since each draw changes the engine's state.
std::uint32_t RandomWord() {
  static std::mutex lock;  // guards engine
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard guard(lock);
  return static_cast<std::uint32_t>(engine());
}

// Upper bound on the head room a hook may ask for.
constexpr int kMaxHeadRoom = 256;

// Asked for the session's socket: a peer sends a whole message in one burst, and 1 MB (the
// kernel doubles it) holds about 900 sub-packs, where the protocol's 100 KB held fewer than 90.
constexpr int kReceiveBufferBytes = 1 << 20;

// Reads back the receive buffer size the kernel granted, or 0 when the query fails.
int GrantedReceiveBuffer(int fd) {
  int granted = 0;
  socklen_t len = sizeof granted;
  return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0 ? granted : 0;
}

}  // namespace

// Milliseconds of the steady clock, so changes to wall time do not move any timeout.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The incoming side of a working session: the message being collected and the acknowledgement
// bookkeeping.
struct CRudpSession::Incoming {
  std::unique_ptr<CFrameContainer> container;
  std::uint32_t pack_id = 0;
  std::optional<std::uint32_t> last_ticket;  // none seen yet
  std::int64_t last_periodic_ack_ms = 0;
  int since_ack = 0;
};

// Tickets and pack ids start at random values; the eventfd is non-blocking, so neither Wake nor
// the drain in WaitSocket blocks.
CRudpSession::CRudpSession(const Timings& timings)
    : timings_(timings),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      ticket_(RandomWord()),
      pack_id_(RandomWord()) {}

// Close asks the thread to stop; a thread still joinable afterwards is joined here, or detached
// when the destructor runs on that thread, which cannot join itself.
CRudpSession::~CRudpSession() {
  Close();
  std::lock_guard guard(join_lock_);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // never happens through the ways: they are destroyed off this thread
    } else {
      thread_.join();
    }
  }
}

int CRudpSession::SetEventProc(int event, EventProc proc, void* user) {
  // Events run from 0 to kEventCreateSession; any other number returns 1 and registers nothing.
  if (event < 0 || event > kEventCreateSession) return 1;
  hooks_[event] = Hook{proc, user};
  return 0;
}

// An unset hook answers 0, which the callers read as no objection.
int CRudpSession::CallHook(int event, void* payload, int length) {
  const Hook& h = hooks_[event];
  return h.proc == nullptr ? 0 : h.proc(event, payload, length, h.user);
}

// The hook writes the room it wants into room, which stays 0 without a hook; a request of 300 gets
// 256, one of -5 gets 0.
int CRudpSession::HeadRoom() {
  int room = 0;
  CallHook(kEventHeadRoom, &room, sizeof room);
  return std::clamp(room, 0, kMaxHeadRoom);
}

bool CRudpSession::Stopped() const { return kill_.load() || Leaving(); }

// Adds 1 to the eventfd counter so a WaitSocket polling with with_wake returns early; a failed
// write is ignored.
void CRudpSession::Wake() {
  const std::uint64_t one = 1;
  if (wake_.valid()) [[maybe_unused]] auto n = ::write(wake_.fd(), &one, sizeof one);
}

std::uint16_t CRudpSession::local_port() const { return platform::net::LocalPort(socket_.fd()); }

// Returns only after the thread has reported: on kRudpOk the thread stays running in kWorking, and
// on any other result it is joined before returning.
int CRudpSession::Connect(const char* ip, unsigned short port) {
  if (running_.load()) return kRudpAlreadyConnected;
  if (ip == nullptr) return kRudpBadPeer;
  const auto address = platform::net::ParseIPv4(ip);
  if (!address) return kRudpBadPeer;
  {
    std::lock_guard guard(join_lock_);
    // A finished thread from an earlier session is joined before thread_ is reassigned, since
    // assigning to a joinable std::thread terminates the program.
    if (thread_.joinable()) thread_.join();
  }
  socket_ = platform::net::OpenUdp(in_addr{INADDR_ANY}, 0);
  if (!socket_.valid()) return kRudpNoSocket;
  socket_.SetReceiveBuffer(kReceiveBufferBytes);
  // The granted size is kept, as the kernel may double or cap the request.
  receive_buffer_bytes_ = GrantedReceiveBuffer(socket_.fd());
  configured_peer_ = platform::net::MakeAddress(*address, port);
  // No peer is known until the first successful send; SendPacket falls back to configured_peer_
  // until then.
  peer_.reset();
  session_id_ = kNoSessionId;
  first_close_ms_ = -1;
  {
    std::lock_guard guard(connect_lock_);
    // Reset under the lock so the wait below cannot see the previous session's completion.
    connect_done_ = false;
  }
  kill_ = false;
  // Set before the thread starts, so a second Connect is refused at once.
  running_ = true;
  start_ms_ = NowMs();
  state_ = kSendRequest;
  thread_ = std::thread(&CRudpSession::Run, this);

  int result = 0;
  {
    std::unique_lock lock(connect_lock_);
    // Woken by FinishConnect, or by Run's exit, which reports kRudpTimeout when nothing else did.
    connect_cv_.wait(lock, [this] { return connect_done_; });
    result = connect_result_;
  }
  if (result == kRudpOk) return kRudpOk;
  // The thread runs the session-end hook and stops by itself.
  std::lock_guard guard(join_lock_);
  if (thread_.joinable()) thread_.join();
  return result;
}

// The state is set before Connect wakes, so a caller that sees kRudpOk already finds kWorking and
// SendData accepts its message.
void CRudpSession::FinishConnect(int result) {
  state_ = result == kRudpOk ? kWorking : kClosed;
  std::lock_guard guard(connect_lock_);
  connect_result_ = result;
  connect_done_ = true;
  connect_cv_.notify_all();
}

// A working session moves to kSendClose; a session still connecting is killed; an idle or closed
// one is left alone. Close then wakes the thread and joins it unless it was called from that
// thread.
int CRudpSession::Close() {
  int st = state_.load();
  for (;;) {
    if (st == kIdle || st == kClosed) break;
    if (st == kWorking) {
      // On failure, spurious ones included, compare_exchange_weak reloads st, so the loop decides
      // again on the current state.
      if (state_.compare_exchange_weak(st, kSendClose)) break;
      continue;
    }
    if (st == kSendRequest || st == kWaitReply || st == kConnectReady) kill_ = true;
    break;
  }
  Wake();
  task_cv_.notify_all();
  std::lock_guard guard(join_lock_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return 0;
}

int CRudpSession::DirectSendTo(const void* data, std::size_t length, const sockaddr_in& to) {
  if (!socket_.valid()) return kRudpSendFailed;
  return platform::net::SendTo(socket_.fd(), to, data, length) ? kRudpOk : kRudpSendFailed;
}

// The hook may change destination, buffer and length, and the checks below apply to what it left;
// a successful send makes that destination the session's peer.
int CRudpSession::SendPacket(std::uint8_t* buffer, std::uint8_t* packet, int length) {
  SendInfo info{peer_.value_or(configured_peer_), buffer, packet, length};
  if (CallHook(kEventBeforeSend, &info, sizeof info) != 0) return kRudpHookRefused;
  const sockaddr_in& to = info.destination;
  if (to.sin_addr.s_addr == 0 || to.sin_port == 0) return kRudpSendFailed;  // 0.0.0.0: none
  if (info.buffer == nullptr || info.length < 0) return kRudpSendFailed;
  if (!platform::net::SendTo(socket_.fd(), to, info.buffer, static_cast<std::size_t>(info.length))) {
    return kRudpSendFailed;
  }
  peer_ = to;
  return kRudpOk;
}

// The packet is built after head room in a fresh buffer, so a hook can put its own head in front
// without copying; a negative build length is reported as kRudpNoMemory.
template <class Build>
int CRudpSession::SendBuilt(Build build) {
  const int room = HeadRoom();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(room) + kPacketBufferSize);
  CRudpPackBuilder builder(buffer.data() + room, kPacketBufferSize);
  builder.set_ticket(NextTicket());
  builder.set_session_id(session_id_);
  const int length = build(builder);
  if (length < 0) return kRudpNoMemory;
  return SendPacket(buffer.data(), buffer.data() + room, length);
}

// True only when the socket is readable or has an error; a wake just drains the eventfd so the
// caller goes round its loop again, and a deadline already passed polls for 0 ms.
bool CRudpSession::WaitSocket(std::int64_t until_ms, bool with_wake) {
  // In slices, so the loops see a library being left soon.
  const std::int64_t wait = std::clamp<std::int64_t>(until_ms - NowMs(), 0, kLeavingSlice.count());
  pollfd fds[2] = {{socket_.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  const int r = ::poll(fds, with_wake ? 2 : 1, static_cast<int>(wait));
  if (r > 0 && with_wake && (fds[1].revents & POLLIN) != 0) {
    std::uint64_t drained = 0;
    [[maybe_unused]] auto n = ::read(wake_.fd(), &drained, sizeof drained);
  }
  return r > 0 && (fds[0].revents & (POLLIN | POLLERR)) != 0;
}

// Drains every queued datagram without blocking; handle returns false to stop early, which still
// counts as success, and only an unexpected receive error returns false.
template <class Handle>
bool CRudpSession::ReceiveAll(Handle handle) {
  std::uint8_t buffer[kPacketBufferSize];
  for (;;) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(socket_.fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An ICMP error from an earlier send is no reason to end the session.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) return true;
      return false;
    }
    ReceiveInfo info{buffer, static_cast<int>(sizeof buffer), &from, static_cast<int>(from_len),
                     static_cast<int>(n), buffer, 0};
    // A hook may drop the datagram or point packet and length at a part of the buffer, for example
    // past its own head.
    if (CallHook(kEventReceived, &info, sizeof info) != 0 || info.drop != 0) continue;
    // Only datagrams from the current peer are handled; before the first send there is no peer and
    // all are skipped.
    if (!peer_ || !platform::net::SameEndpoint(from, *peer_)) continue;
    // The range the hook left must lie within the buffer, so handle never reads outside it.
    if (info.packet < buffer || info.length < 0 ||
        info.packet + info.length > buffer + sizeof buffer) {
      continue;
    }
    if (!handle(info.packet, static_cast<std::size_t>(info.length))) return true;
  }
}

// Each step runs once per turn and may change state_; the loop ends when kill_ is set, by Close
// while connecting or by StepClosed, or when Leaving reports true.
void CRudpSession::Run() {
  MarkLibraryThread();
  while (!Stopped()) {
    switch (state_.load()) {
      case kSendRequest: StepRequest(); break;
      case kWaitReply: StepReplyWait(); break;
      case kWorking: RunWorking(); break;
      case kSendClose: StepClose(); break;
      case kWaitCloseAck: StepCloseWait(); break;
      case kClosed: StepClosed(); break;
      case kPeerClosing: StepPeerClosing(); break;
      default: std::this_thread::sleep_for(std::chrono::milliseconds(1)); break;
    }
  }
  {
    // Without this, a thread stopped before the connect completed would leave Connect waiting.
    std::lock_guard guard(connect_lock_);
    if (!connect_done_) {
      connect_result_ = kRudpTimeout;
      connect_done_ = true;
      connect_cv_.notify_all();
    }
  }
  // kIdle and running_ false come only at the very end, so Connect refuses until this loop is
  // over; the notify frees a SendData still waiting, since kIdle is not kWorking.
  state_ = kIdle;
  running_ = false;
  std::lock_guard guard(task_lock_);
  task_cv_.notify_all();
}

void CRudpSession::StepRequest() {
  // The whole connect, every resent request included, is bounded by session_timeout_ms from
  // start_ms_.
  if (NowMs() - start_ms_ > timings_.session_timeout_ms) return FinishConnect(kRudpTimeout);
  // A negative proposed_id_ means none is chosen yet. The mask keeps a new one non-negative so it
  // fits the int. It is kept across resends, so a late reply to an earlier request still matches.
  if (proposed_id_ < 0) proposed_id_ = RandomWord() & 0x7FFFFFFF;
  const auto proposed = static_cast<std::uint32_t>(proposed_id_);

  // The way prepares the path meanwhile; what arrives on the socket still passes hook 4, so it
  // sees the cloud server's answers.
  std::atomic<bool> stop{false};
  // Polls in 5 ms steps so it sees stop soon after the hook returns; hook results are ignored and
  // nothing reaches the state machine.
  std::thread receiver([this, &stop] {
    MarkLibraryThread();
    while (!stop.load()) {
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      std::uint8_t buffer[kPacketBufferSize];
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = ::recvfrom(socket_.fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) continue;
        break;
      }
      ReceiveInfo info{buffer, static_cast<int>(sizeof buffer), &from,
                       static_cast<int>(from_len), static_cast<int>(n), buffer, 0};
      CallHook(kEventReceived, &info, sizeof info);
    }
  });
  int id_for_hook = static_cast<int>(proposed);
  const int prepared = CallHook(kEventCreateSession, &id_for_hook, sizeof id_for_hook);
  // The receiver is joined before the request goes out, so from then on only this thread reads the
  // socket.
  stop = true;
  receiver.join();
  if (prepared != 0 || Stopped()) return FinishConnect(kRudpRequestFailed);

  const int sent = SendBuilt([proposed](CRudpPackBuilder& b) {
    b.set_proposed_id(proposed);
    return b.CreateNewSession();
  });
  if (sent != kRudpOk) return FinishConnect(kRudpRequestFailed);
  state_ = kWaitReply;
}

void CRudpSession::StepReplyWait() {
  // Each wait lasts reply_wait_ms; without an answer the request goes out again from kSendRequest
  // until its session timeout ends the connect.
  const std::int64_t deadline = NowMs() + timings_.reply_wait_ms;
  int outcome = -1;  // -1 still waiting
  while (outcome < 0 && !Stopped()) {
    if (NowMs() >= deadline) {
      state_ = kSendRequest;
      return;
    }
    if (!WaitSocket(deadline, false)) continue;
    const bool ok = ReceiveAll([&](const std::uint8_t* p, std::size_t len) {
      const auto head = ParseRudpHead(p, len);
      if (!head) return true;
      if (head->command == kCmdError) {
        outcome = kRudpReplyFailed;
        return false;
      }
      if (head->command != kCmdNewSessionReply) return true;
      const auto echo = ParseBodyWord(p, len);
      if (!echo) return true;
      // A reply that echoes another proposed id fails the connect instead of being skipped.
      if (*echo != static_cast<std::uint32_t>(proposed_id_)) {
        outcome = kRudpReplyFailed;
        return false;
      }
      session_id_ = head->session_id;
      outcome = kRudpOk;
      return false;
    });
    // A receive error also fails the connect.
    if (!ok) outcome = kRudpReplyFailed;
  }
  // When stopped while waiting, outcome stays -1 and Run's exit reports the timeout.
  if (outcome >= 0) FinishConnect(outcome);
}

// Sends what is due and returns the time of the next due send, at most one second ahead. For
// example, when unsent sub-packs meet in_flight already at kSendWindow, none goes out, and next
// becomes the oldest in-flight send plus send_pace_ms, when that one stops counting.
std::int64_t CRudpSession::Retransmit(std::int64_t now) {
  std::int64_t next = now + 1000;
  std::lock_guard guard(task_lock_);
  if (!task_) return next;
  // First transmissions are paced: a message sent in one burst overflows the peer's receive
  // buffer, and every sub-pack lost there waits a whole retransmission interval. A sub-pack
  // counts as in flight until it is acknowledged or send_pace_ms old, so a peer that
  // acknowledges late (every 20 sub-packs, or only the whole message) slows the sending but
  // never stops it.
  std::uint32_t in_flight = 0;
  std::int64_t oldest_in_flight = now;
  for (std::uint32_t i = 0; i < task_->count(); ++i) {
    const CSendTask::Entry& e = task_->entry(i);
    if (e.sent && !e.acknowledged && now - e.last_send_ms < timings_.send_pace_ms) {
      ++in_flight;
      oldest_in_flight = std::min(oldest_in_flight, e.last_send_ms);
    }
  }
  for (std::uint32_t i = 0; i < task_->count(); ++i) {
    CSendTask::Entry& e = task_->entry(i);
    if (e.acknowledged) continue;
    if (!e.sent) {
      if (in_flight >= kSendWindow) {
        next = std::min(next, oldest_in_flight + timings_.send_pace_ms);
        continue;
      }
      ++in_flight;
    } else if (now - e.last_send_ms >= timings_.retransmit_ms) {
      retransmissions_.fetch_add(1);
    } else {
      next = std::min(next, e.last_send_ms + timings_.retransmit_ms);
      continue;
    }
    // The send result is not checked: a failed send is retried like a lost datagram after
    // retransmit_ms.
    SendPacket(task_->slot(i), task_->packet(i), static_cast<int>(e.length));
    e.sent = true;
    e.last_send_ms = now;
    next = std::min(next, now + timings_.retransmit_ms);
  }
  return next;
}

void CRudpSession::SendAcks(std::uint32_t pack_id, const std::vector<std::uint32_t>& ids) {
  // One acknowledgement holds at most what fits one packet buffer; longer lists are split.
  const std::size_t per_packet = CRudpPackBuilder::MaxAckIndexes(kPacketBufferSize);
  // With the 2048-byte buffer each packet holds 503 indexes, so 1000 ids go out as 503 and then
  // 497.
  for (std::size_t at = 0; at < ids.size(); at += per_packet) {
    const std::size_t k = std::min(per_packet, ids.size() - at);
    SendBuilt([&](CRudpPackBuilder& b) { return b.CreatePackAck(pack_id, k, ids.data() + at); });
  }
}

void CRudpSession::OnSubPack(const std::uint8_t* packet, std::size_t len, std::uint32_t ticket,
                             Incoming* in) {
  const auto sub = ParseSubPack(packet, len);
  if (!sub) return;
  // A sub-pack of another message replaces the container and drops the old message's parts, but
  // only when its ticket is later than the last one seen.
  if (!in->container || sub->pack_id != in->pack_id) {
    // Serial comparison: only a later packet starts a new message.
    if (in->last_ticket && static_cast<std::int32_t>(ticket - *in->last_ticket) <= 0) return;
    in->container = std::make_unique<CFrameContainer>(sub->count);
    in->pack_id = sub->pack_id;
  } else if (sub->count != in->container->count()) {
    return;
  }
  if (!in->last_ticket || static_cast<std::int32_t>(ticket - *in->last_ticket) > 0) {
    in->last_ticket = ticket;
  }
  // ParseSubPack bounded the index below count, and count equals the container's, so this insert
  // cannot fail.
  in->container->InsertSubPack(sub->index, sub->data, sub->length);
  ++in->since_ack;

  // IsChecked stops a second delivery when duplicates arrive after completion; the full
  // acknowledgement goes out before the message hook so the sender can stop resending.
  if (in->container->CheckPack() && !in->container->IsChecked()) {
    SendAcks(in->pack_id, in->container->GetSubIds());
    auto frame = in->container->GetFrame();
    in->container->Checked();
    MessageInfo message{frame->data(), static_cast<int>(frame->size())};
    CallHook(kEventMessage, &message, sizeof message);
  }
  const std::int64_t now = NowMs();
  // Partial acknowledgements also go out every ack_interval_ms or after 20 sub-packs, so a long
  // message's sender learns of progress.
  if (now - in->last_periodic_ack_ms > timings_.ack_interval_ms || in->since_ack > 19) {
    if (in->container) SendAcks(in->pack_id, in->container->GetSubIds());
    in->last_periodic_ack_ms = now;
    in->since_ack = 0;
  }
}

void CRudpSession::OnAck(const std::uint8_t* packet, std::size_t len) {
  const auto ack = ParsePackAck(packet, len);
  if (!ack) return;
  std::lock_guard guard(task_lock_);
  // Acknowledgements of another pack id, or with no task, are ignored; waiters wake only once
  // every entry is acknowledged.
  if (task_ && task_->pack_id() == ack->pack_id && task_->Acknowledge(ack->indexes)) {
    task_cv_.notify_all();
  }
}

// Holds the working state: a heartbeat every heartbeat_ms, an end with kRudpTimeout after
// dead_peer_ms without a valid packet, and in between the due sends and the received packets.
void CRudpSession::RunWorking() {
  std::int64_t now = NowMs();
  std::int64_t last_heartbeat = now;
  std::int64_t last_valid = now;
  Incoming in;
  in.last_periodic_ack_ms = now;
  int end = 0;
  while (state_.load() == kWorking && !Stopped()) {
    now = NowMs();
    if (now - last_heartbeat > timings_.heartbeat_ms) {
      SendBuilt([](CRudpPackBuilder& b) { return b.CreateSessionHeartBeat(); });
      last_heartbeat = now;
    }
    if (now - last_valid > timings_.dead_peer_ms) {
      end = kRudpTimeout;
      break;
    }
    std::int64_t next = Retransmit(now);
    // The wait ends at the earliest of the next send, the next heartbeat and the dead-peer limit;
    // the +1 makes the strict comparisons above hold on waking.
    next = std::min({next, last_heartbeat + timings_.heartbeat_ms + 1,
                     last_valid + timings_.dead_peer_ms + 1});
    if (!WaitSocket(next, true)) continue;
    const bool ok = ReceiveAll([&](const std::uint8_t* p, std::size_t len) {
      const auto head = ParseRudpHead(p, len);
      // Only packets of this session count as signs of life.
      if (!head || head->session_id != session_id_) return true;
      last_valid = NowMs();
      switch (head->command) {
        case kCmdSubPack: OnSubPack(p, len, head->ticket, &in); break;
        case kCmdPackAck: OnAck(p, len); break;
        case kCmdError:
          // An error packet with code 1 ends the session; other codes are ignored.
          if (ParseBodyWord(p, len).value_or(0) == 1) {
            end = kRudpNotWorking;
            return false;
          }
          break;
        case kCmdClose:
          // The peer closes: one close ack goes out now, and StepPeerClosing keeps acknowledging.
          SendBuilt([](CRudpPackBuilder& b) { return b.CreateCloseAck(); });
          state_ = kPeerClosing;
          return false;
        default: break;
      }
      return true;
    });
    if (!ok) end = kRudpReceiveError;
    if (end != 0) break;
  }
  // A close keeps its own state (kSendClose or kPeerClosing), and only a failure goes straight to
  // kClosed; the notify frees a SendData waiting on a session no longer working.
  if (end != 0) state_ = kClosed;
  std::lock_guard guard(task_lock_);
  task_cv_.notify_all();
}

void CRudpSession::StepClose() {
  // The close limit counts from the first attempt and is kept across resends.
  if (first_close_ms_ < 0) first_close_ms_ = NowMs();
  if (SendBuilt([](CRudpPackBuilder& b) { return b.CreateClose(); }) != kRudpOk) {
    state_ = kClosed;
    return;
  }
  state_ = kWaitCloseAck;
}

void CRudpSession::StepCloseWait() {
  // Each wait lasts at most close_ack_wait_ms; without a close ack or error 1 the close is sent
  // again, until a tenth of session_timeout_ms after the first attempt, when the session closes
  // anyway.
  const std::int64_t limit = first_close_ms_ + timings_.session_timeout_ms / 10;
  const std::int64_t deadline = std::min(NowMs() + timings_.close_ack_wait_ms, limit);
  bool done = false;
  while (!done && !Stopped() && NowMs() < deadline) {
    if (!WaitSocket(deadline, false)) continue;
    const bool ok = ReceiveAll([&](const std::uint8_t* p, std::size_t len) {
      const auto head = ParseRudpHead(p, len);
      if (!head || head->session_id != session_id_) return true;
      if (head->command == kCmdCloseAck ||
          (head->command == kCmdError && ParseBodyWord(p, len).value_or(0) == 1)) {
        done = true;
        return false;
      }
      // Any other packet of this session is answered with error 1.
      SendBuilt([](CRudpPackBuilder& b) { return b.CreateError(1); });
      return true;
    });
    if (!ok) done = true;
  }
  if (done || NowMs() >= limit) {
    state_ = kClosed;
  } else {
    state_ = kSendClose;
  }
}

void CRudpSession::StepPeerClosing() {
  // Bounded by the close limit: a peer that never sends its error packet does not keep the
  // session thread alive.
  const std::int64_t limit = NowMs() + timings_.session_timeout_ms / 10;
  // The first close ack went out from RunWorking, so the next waits a full peer_close_ack_ms.
  std::int64_t next_ack = NowMs() + timings_.peer_close_ack_ms;
  bool done = false;
  while (!done && !Stopped() && NowMs() < limit) {
    if (NowMs() >= next_ack) {
      SendBuilt([](CRudpPackBuilder& b) { return b.CreateCloseAck(); });
      next_ack += timings_.peer_close_ack_ms;
    }
    if (!WaitSocket(std::min(next_ack, limit), false)) continue;
    const bool ok = ReceiveAll([&](const std::uint8_t* p, std::size_t len) {
      const auto head = ParseRudpHead(p, len);
      if (!head || head->session_id != session_id_) return true;
      if (head->command == kCmdError && ParseBodyWord(p, len).value_or(0) == 1) {
        done = true;
        return false;
      }
      if (head->command == kCmdClose) {
        SendBuilt([](CRudpPackBuilder& b) { return b.CreateCloseAck(); });
      } else {
        SendBuilt([](CRudpPackBuilder& b) { return b.CreateError(1); });
      }
      return true;
    });
    if (!ok) done = true;
  }
  state_ = kClosed;
}

// Runs the end hook and forgets both ids so a later Connect proposes afresh; kill_ makes Run leave
// its loop, so this runs once per session.
void CRudpSession::StepClosed() {
  CallHook(kEventEnded, nullptr, 0);
  session_id_ = kNoSessionId;
  proposed_id_ = -1;
  kill_ = true;
}

int CRudpSession::SendData(const char* data, unsigned len) {
  // One message at a time: the call blocks until every sub-pack is acknowledged, the session stops
  // working, or the timeout hook declines to go on.
  std::lock_guard serial(send_lock_);
  if (state_.load() != kWorking) return kRudpNotWorking;
  if (data == nullptr && len != 0) return kRudpNoMemory;
  // 3000 bytes give 3 sub-packs of 1320, 1320 and 360 bytes.
  const std::uint32_t count = SubPackCount(len);
  // 4096 sub-packs of 1320 bytes cap a message at 5,406,720 bytes.
  if (count > kMaxSubPackCount) return kRudpNoMemory;
  const std::uint32_t pack_id = pack_id_.fetch_add(1);
  // The head room is asked for once, and every slot keeps it for all resends.
  auto task = std::make_unique<CSendTask>(count, pack_id, static_cast<std::size_t>(HeadRoom()));
  const std::uint32_t session_id = session_id_.load();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t offset = static_cast<std::size_t>(i) * kMaxSubPackData;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxSubPackData, len - offset));
    CRudpPackBuilder b(task->packet(i), CSendTask::kSlotPacketSize);
    b.set_ticket(NextTicket());
    b.set_session_id(session_id);
    // With len 0 there is one sub-pack with n 0, and CreateSubPack copies nothing from data.
    const int length = b.CreateSubPack(pack_id, i, count, n, data + offset);
    if (length < 0) return kRudpNoMemory;
    task->InsertSubPack(i, static_cast<std::size_t>(length));
  }

  std::unique_lock lock(task_lock_);
  // Handing the task over under task_lock_ and waking the thread lets Retransmit send it on its
  // next turn.
  task_ = std::move(task);
  Wake();
  int result = kRudpTimeout;
  std::uint32_t rounds = 0;
  const auto period = std::chrono::milliseconds(timings_.send_timeout_ms);
  for (;;) {
    std::uint32_t total = 0;
    std::uint32_t acked = 0;
    auto finished = [&] {
      return task_->CheckSendStatus(&total, &acked) || state_.load() != kWorking;
    };
    // Each round waits send_timeout_ms; unfinished, the timeout hook gets the totals and round
    // number and must set cont to go on, with the lock released so OnAck can keep marking
    // meanwhile.
    task_cv_.wait_for(lock, period, finished);
    if (task_->CheckSendStatus(&total, &acked)) {
      result = kRudpOk;
      break;
    }
    if (state_.load() != kWorking) break;
    SendTimeoutInfo info{total, acked, ++rounds, 0};
    lock.unlock();
    CallHook(kEventSendTimeout, &info, sizeof info);
    lock.lock();
    if (info.cont == 0) break;
  }
  task_.reset();  // a timed-out message is not retransmitted any longer
  return result;
}

}  // namespace crnat
