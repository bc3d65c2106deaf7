/*
 * Runs a live stream over UDT with two threads that share one reference-counted state block.
 * Connect opens the socket and sends the hello; Start launches the receive and keep-alive threads
 * and then sends the start request. The receive thread reads each message as a 6-byte head plus
 * the length it announces, and hands the record to the callback under a lock. A broken connection
 * or the destructor ends both threads, and the destructor waits only a bounded time before leaving
 * a stuck thread to finish on its own.
 */
#include "engine/relay/udt_stream_client.h"

#include <arpa/inet.h>

#include <cstdio>
#include <mutex>

#include "engine/protocol/byte_order.h"
#include "engine/relay/cloud_messages.h"
#include "engine/relay/udt_io.h"
#include "platform/win/event.h"

namespace engine::relay {

namespace {
constexpr int kSegmentSize = 1450;
constexpr int kTimeoutMs = 45'000;
constexpr std::size_t kHeadSize = 6;
// A fragment carries at least its 8-byte fragment header and at most 1500 bytes.
constexpr std::size_t kMinMessage = kHeadSize + 8;
// The longest message fills the record exactly: 6 + 1500 = 1506. A head announcing more would
// overflow UdtRecord::data, so it ends the stream instead.
constexpr std::size_t kMaxMessage = kHeadSize + kMaxFragmentData;
constexpr auto kStopWait = std::chrono::milliseconds(1000);
}  // namespace

struct CUdtStreamClient::Shared {
  std::atomic<UDTSOCKET> socket{UDT::INVALID_SOCK};
  std::atomic<bool> stopped{false};     // a failure or the destructor: both threads end
  std::atomic<bool> destroying{false};  // the owner is going: no more callbacks
  std::atomic<int> received{0};
  std::atomic<std::uint32_t> last_sequence{0};
  std::chrono::milliseconds keep_alive{1000};
  std::mutex send_lock;      // one message at a time on the socket
  std::mutex callback_lock;  // guards callback; cleared before a late thread is let go
  Callback callback;
  platform::win::Event receive_stop{platform::win::EventReset::kManual};
  platform::win::Event keep_alive_stop{platform::win::EventReset::kManual};
  platform::win::Event receive_exited{platform::win::EventReset::kManual};
  platform::win::Event keep_alive_exited{platform::win::EventReset::kManual};

  bool Send(const Message& m) {
    std::lock_guard<std::mutex> hold(send_lock);
    return UdtSendAll(socket.load(), m.data(), m.size());
  }
  void Deliver(const UdtRecord* record, bool ok) {
    std::lock_guard<std::mutex> hold(callback_lock);
    if (callback) callback(record, ok);
  }
  void Close() {
    // The exchange hands the real handle to only one caller when the destructor and the receive
    // thread close at the same time.
    UDTSOCKET s = socket.exchange(UDT::INVALID_SOCK);
    CloseUdt(&s);
  }
};

CUdtStreamClient::CUdtStreamClient(std::uint16_t stream_port,
                                   std::chrono::milliseconds keep_alive)
    : stream_port_(stream_port), shared_(std::make_shared<Shared>()) {
  shared_->keep_alive = keep_alive;
}

CUdtStreamClient::~CUdtStreamClient() {
  // This is set before the threads are woken, so a receive thread ending because of this
  // destructor skips its failure callback.
  shared_->destroying = true;
  shared_->stopped = true;
  shared_->receive_stop.Set();
  shared_->keep_alive_stop.Set();
  shared_->Close();
  const bool receive_done = !receive_thread_.joinable() || shared_->receive_exited.Wait(kStopWait);
  const bool keep_alive_done =
      !keep_alive_thread_.joinable() || shared_->keep_alive_exited.Wait(kStopWait);
  // A thread still running may call Deliver later; emptying the callback under its lock means that
  // call reaches nothing of the owner.
  if (!receive_done || !keep_alive_done) {
    std::lock_guard<std::mutex> hold(shared_->callback_lock);
    shared_->callback = nullptr;
  }
  for (auto* t : {&receive_thread_, &keep_alive_thread_}) {
    if (!t->joinable()) continue;
    const bool done = t == &receive_thread_ ? receive_done : keep_alive_done;
    if (done) {
      t->join();
    } else {
      std::fprintf(stderr, "UDT stream thread did not stop in time; left to finish\n");
      // The detached thread holds its own shared_ptr to Shared, so the state it uses outlives this
      // object.
      t->detach();
    }
  }
}

int CUdtStreamClient::ReceivedCount() const { return shared_->received.load(); }

void CUdtStreamClient::SetCallback(Callback callback) {
  std::lock_guard<std::mutex> hold(shared_->callback_lock);
  shared_->callback = std::move(callback);
}

bool CUdtStreamClient::Connect(in_addr address, const std::string& id, int stream_index,
                               int camera) {
  id_ = id.substr(0, kCloudIdChars);
  stream_index_ = stream_index;
  camera_ = camera;
  tag_ = random_.Next32();
  // A reconnect first drops any previous socket.
  shared_->Close();
  UDTSOCKET s = OpenUdtSocket(kSegmentSize, kTimeoutMs);
  if (s == UDT::INVALID_SOCK) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr = address;
  peer.sin_port = htons(stream_port_);
  if (!ConnectUdt(s, peer)) {
    CloseUdt(&s);
    return false;
  }
  shared_->socket = s;
  shared_->Send(BuildStreamHello(static_cast<std::uint8_t>(stream_index_),
                                 static_cast<std::uint16_t>(camera_), tag_, id_));
  return true;
}

bool CUdtStreamClient::Start() {
  // A second Start is refused without sending anything, because threads already run on the shared
  // state.
  if (receive_thread_.joinable()) return false;
  receive_thread_ = std::thread(ReceiveLoop, shared_);
  keep_alive_thread_ = std::thread(KeepAliveLoop, shared_);
  return shared_->Send(BuildStreamStart(static_cast<std::uint32_t>(camera_),
                                        static_cast<std::uint32_t>(stream_index_), tag_, id_));
}

void CUdtStreamClient::ReceiveLoop(std::shared_ptr<Shared> s) {
  auto record = std::make_unique<UdtRecord>();
  while (!s->stopped.load() && !s->receive_stop.Wait(std::chrono::milliseconds(0))) {
    const UDTSOCKET socket = s->socket.load();
    std::uint8_t head[kHeadSize];
    bool ok = UdtRecvAll(socket, head, sizeof head);
    const std::size_t total = ok ? protocol::LoadU16(head + 4) : 0;
    // A length shorter than a head plus the 8-byte fragment header, or longer than kMaxMessage,
    // ends the stream instead of being read into the record.
    ok = ok && total >= kMinMessage && total <= kMaxMessage;
    if (ok) {
      *record = UdtRecord{};
      record->length = static_cast<std::uint32_t>(total - kHeadSize);
      ok = UdtRecvAll(socket, record->data.data(), record->length);
    }
    if (!ok) break;
    // Bytes 4 to 7 of the fragment are its sequence, which the keep-alive thread reports back.
    s->last_sequence = protocol::LoadU32(record->data.data() + 4);
    ++s->received;
    // The record is reused on the next pass, so the callback must copy whatever it keeps.
    s->Deliver(record.get(), true);
  }
  // However the loop ended, short of the owner's own stop, the owner hears of it once.
  s->stopped = true;
  s->Close();
  if (!s->destroying.load()) s->Deliver(nullptr, false);
  s->receive_exited.Set();
}

void CUdtStreamClient::KeepAliveLoop(std::shared_ptr<Shared> s) {
  while (!s->stopped.load() && !s->keep_alive_stop.Wait(std::chrono::milliseconds(0))) {
    UDT::TRACEINFO counters{};
    // Failing statistics are the sign of a dead connection; passing true also resets the counters
    // on each pass.
    if (UDT::perfmon(s->socket.load(), &counters, true) == UDT::ERROR) {
      // The connection is broken. UDT itself wakes the receive thread, which still reads what
      // the peer sent before the end and then reports the failure; closing the socket or
      // stopping that thread here would throw those last fragments away.
      break;
    }
    s->Send(BuildKeepAlive(s->last_sequence.load()));
    // Waits one keep-alive interval, and ends at once when the destructor sets the stop event.
    if (s->keep_alive_stop.Wait(s->keep_alive)) break;
  }
  s->keep_alive_exited.Set();
}

}  // namespace engine::relay
