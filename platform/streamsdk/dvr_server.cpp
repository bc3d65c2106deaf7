/*
 * Runs a login link to a recorder. Connect builds a device session, and Login starts one reader
 * thread on its socket. The reader takes whole messages, plus any block whose size a message
 * announces, and passes them either to a queue that Recv drains while paused or straight to the
 * sink's callback. mutex_ and changed_ tie the reader, Recv, PauseRecv and SetMessageSink
 * together, while cancel_mutex_ lets Cancel reach the device from any thread. Login needs a prior
 * Connect, and StopReader ends the old reader before a new login or a disconnect.
 */
#include "platform/streamsdk/dvr_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/protocol/protocol.h"
#include "platform/net/tcp.h"

namespace platform::streamsdk {
namespace {

namespace protocol = engine::protocol;
using namespace std::chrono_literals;

// One message or block must arrive whole within this once it has begun.
constexpr auto kUnitTimeout = 30s;
// An idle link is polled in steps of this length, so that a stop is noticed within it even when
// nothing arrives.
constexpr auto kIdlePoll = 200ms;
constexpr std::size_t kSkipPiece = 64 * 1024;

// Reads and drops a block too large to keep, so that the link stays in step.
bool SkipBytes(int fd, std::uint64_t size, const std::atomic<bool>& stopping) {
  // The buffer is reused: dropping a 100 MiB block takes 1600 reads of 64 KiB each.
  std::vector<std::uint8_t> piece(kSkipPiece);
  while (size > 0) {
    if (stopping.load()) return false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size()));
    if (net::RecvAll(fd, piece.data(), n, kUnitTimeout) != net::IoStatus::kOk) return false;
    size -= n;
  }
  return true;
}

}  // namespace

long long ParseSizeText(const std::uint8_t* text, std::size_t length, std::uint64_t cap) {
  // A trailing NUL is tolerated; nothing else but digits.
  while (length > 0 && text[length - 1] == 0) --length;
  // Ten digits at most keeps value below 10^10, far from the uint64 limit, before the loop runs.
  if (length == 0 || length > 10) return -1;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  // Example: "0" and "12a" both give -1, while "4096" followed by a NUL gives 4096 when cap allows
  // it.
  if (value == 0 || value > cap) return -1;
  return static_cast<long long>(value);
}

CDVRServer::CDVRServer(std::string address, int port, std::size_t queue_limit)
    : address_(std::move(address)), port_(port), queue_limit_(queue_limit) {}

std::size_t CDVRServer::QueuedBytes() {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

CDVRServer::~CDVRServer() { Disconnect(); }

int CDVRServer::Connect(const char* user, const char* password) {
  Disconnect();
  protocol::DeviceRecord record;
  record.device_type = protocol::kDeviceTypeDvr;
  protocol::SetText(record.address, address_);
  record.port = port_;
  protocol::SetText(record.user, user != nullptr ? user : "", protocol::kCredentialChars);
  protocol::SetText(record.password, password != nullptr ? password : "",
                    protocol::kCredentialChars);
  // The device is built outside cancel_mutex_ and swapped in under it, so a concurrent Cancel
  // reaches one whole device. A Cancel that came earlier shuts the new device down before it
  // connects.
  auto device = std::make_unique<engine::CDevice>(record, nullptr);
  {
    std::lock_guard cancel(cancel_mutex_);
    device_ = std::move(device);
    if (cancelled_) device_->Cancel();
  }
  // Connect runs outside the lock, so that Cancel can take the lock and cut the connect short.
  return device_->Connect();
}

int CDVRServer::Login() {
  if (!device_) return protocol::kResultNotConnected;
  // A reader left from an earlier login is stopped first, because assigning over a joinable
  // std::thread terminates the program.
  StopReader();
  const int result = device_->Login();
  if (result != protocol::kResultOk) return result;
  device_type_.store(device_->GetLoginReplyArgument());
  const int fd = device_->GetSocket();
  // A Cancel from now on stops the reader; one that came before leaves the link closed.
  std::lock_guard cancel(cancel_mutex_);
  // Cancel also holds cancel_mutex_, so it either came before this check and no reader starts, or
  // it comes after the reader exists and stops it.
  if (cancelled_) return protocol::kResultNotConnected;
  {
    std::lock_guard lock(mutex_);
    // Leftovers from an earlier session are dropped, and closed_ is cleared so that Recv waits
    // again instead of returning -1.
    ClearQueue();
    closed_ = false;
  }
  stopping_.store(false);
  reader_ = std::thread([this, fd] { ReadLoop(fd); });
  return protocol::kResultOk;
}

void CDVRServer::Cancel() {
  std::lock_guard cancel(cancel_mutex_);
  cancelled_ = true;
  stopping_.store(true);
  // Shuts the socket down: the connect, the login and the reader's receive end now.
  if (device_) device_->Cancel();
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void CDVRServer::StopReader() {
  if (!reader_.joinable()) return;
  stopping_.store(true);
  // shutdown wakes a reader blocked in a receive; a reader in its idle poll sees stopping_ within
  // kIdlePoll.
  if (device_ && device_->GetSocket() >= 0) ::shutdown(device_->GetSocket(), SHUT_RDWR);
  {
    // A reader waiting for room in the queue wakes up.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  {
    // A sink that disconnects from inside its own callback cannot wait for itself.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
}

void CDVRServer::Disconnect() {
  StopReader();
  if (device_) device_->Release();
  std::lock_guard lock(mutex_);
  // closed_ makes every waiting or later Recv return -1 once the queue is empty, until the next
  // Login.
  closed_ = true;
  ClearQueue();
  changed_.notify_all();
}

int CDVRServer::GetDeviceInfo(_DVR_INFO* info) {
  if (info == nullptr) return 0;
  std::memset(info, 0, sizeof(*info));
  if (!device_) return 0;
  const protocol::ChannelTable table = device_->GetChannelTable();
  info->byChannelCount = table.count;
  // Rows past 64 are dropped. Names are cut to 36 bytes, so the zeroed last byte of szName stays
  // its terminator.
  for (int n = 0; n < table.count && n < 64; ++n) {
    info->channels[n].byPresent = 1;
    const auto name = protocol::TextOf(table.rows[n].name);
    std::memcpy(info->channels[n].szName, name.data(), std::min<std::size_t>(name.size(), 36));
  }
  return protocol::kResultOk;
}

int CDVRServer::Send(const void* message, unsigned short length) {
  if (!device_ || message == nullptr || length == 0) return -1;
  return device_->SendRaw(message, length) == 1 ? length : -1;
}

void CDVRServer::SetRecvTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  recv_timeout_ = timeout;
}

int CDVRServer::Recv(void* buffer, int length) {
  if (buffer == nullptr || length <= 0) return -1;
  std::unique_lock lock(mutex_);
  if (!has_current_) {
    // The predicate is also true on a closed link, so with an empty queue a closed link gives -1
    // and a plain timeout gives 0.
    const bool arrived = changed_.wait_for(lock, recv_timeout_,
                                           [this] { return !units_.empty() || closed_; });
    if (units_.empty()) return arrived ? -1 : 0;
    current_ = std::move(units_.front());
    units_.pop_front();
    // The queue shrinks as soon as a unit leaves it, and the notify lets a reader waiting in
    // Deliver for room go on.
    queued_bytes_ -= current_.bytes.size();
    changed_.notify_all();
    current_at_ = 0;
    has_current_ = true;
    // A read of exactly the head size at a boundary falls through: it copies the head, and later
    // calls return the payload.
    if (current_.is_message && length > static_cast<int>(protocol::kMessageHeaderSize)) {
      // A read of more than a head at a boundary takes the whole message.
      const std::size_t n = std::min<std::size_t>(length, current_.bytes.size());
      std::memcpy(buffer, current_.bytes.data(), n);
      has_current_ = false;
      return static_cast<int>(n);
    }
  }
  // Example: a 10000-byte block read with a length of 4096 comes as 4096, 4096, then 1808 bytes.
  const std::size_t n = std::min<std::size_t>(length, current_.bytes.size() - current_at_);
  std::memcpy(buffer, current_.bytes.data() + current_at_, n);
  current_at_ += n;
  if (current_at_ >= current_.bytes.size()) has_current_ = false;
  return static_cast<int>(n);
}

void CDVRServer::PauseRecv(int pause) {
  std::unique_lock lock(mutex_);
  paused_ = pause != 0;
  if (paused_) {
    // Waits out a callback that is already running, so no callback runs after PauseRecv(1)
    // returns.
    changed_.wait(lock, [this] { return !sink_running_; });
  } else {
    // Replies nobody read belong to no one once the exchange is over.
    ClearQueue();
    changed_.notify_all();
  }
}

void CDVRServer::SetMessageSink(CStreamMessageSink* sink) {
  std::unique_lock lock(mutex_);
  // The sink is never replaced while its callback runs.
  changed_.wait(lock, [this] { return !sink_running_; });
  sink_ = sink;
}

bool CDVRServer::ReadUnit(int fd, const std::atomic<bool>& stopping, Unit* message,
                          Unit* block) {
  // Once a message has begun, each of its parts gets kUnitTimeout.
  while (!net::WaitReadable(fd, kIdlePoll)) {
    if (stopping.load()) return false;
  }
  message->bytes.resize(protocol::kMessageHeaderSize);
  if (net::RecvAll(fd, message->bytes.data(), message->bytes.size(), kUnitTimeout) !=
      net::IoStatus::kOk) {
    return false;
  }
  const auto header = protocol::DecodeMessageHeader(message->bytes);
  // A header that fails to decode or has a bad length ends the link, since the stream can no
  // longer be framed.
  if (!header || !protocol::HasValidLength(*header)) return false;
  message->bytes.resize(header->length);
  if (net::RecvAll(fd, message->bytes.data() + protocol::kMessageHeaderSize,
                   protocol::BodyLength(*header), kUnitTimeout) != net::IoStatus::kOk) {
    return false;
  }
  block->bytes.clear();
  block->is_message = false;
  if (header->command != kCmdFileList && header->command != kCmdChannelFileList) return true;
  // The size is parsed without a cap, so that an oversized size still reads as a number and its
  // block can be skipped to keep in step.
  const long long size =
      ParseSizeText(message->bytes.data() + protocol::kMessageHeaderSize,
                    protocol::BodyLength(*header), std::numeric_limits<std::uint64_t>::max());
  // A size of 0 (a day without recordings) or a text that is no size: no block follows. The
  // exchange ends there; the link goes on.
  if (size <= 0) return true;
  // Example: a 206 announcing 5 MiB exceeds the 4 MiB cap and is skipped, while a 201 of the same
  // size is kept.
  const std::uint64_t cap = header->command == kCmdChannelFileList
                                ? CRvStreamSDKFactory::kMaxChannelListBytes
                                : CRvStreamSDKFactory::kMaxBlockBytes;
  if (static_cast<std::uint64_t>(size) > cap) {
    // The message is still delivered, with an empty block.
    return SkipBytes(fd, static_cast<std::uint64_t>(size), stopping);
  }
  block->bytes.resize(static_cast<std::size_t>(size));
  return net::RecvAll(fd, block->bytes.data(), block->bytes.size(), kUnitTimeout) ==
         net::IoStatus::kOk;
}

void CDVRServer::ReadLoop(int fd) {
  for (;;) {
    Unit message, block;
    const bool ok = ReadUnit(fd, stopping_, &message, &block);
    if (!ok) break;
    const bool has_block = !block.bytes.empty();
    Deliver(std::move(message), std::move(block), has_block);
  }
  std::lock_guard lock(mutex_);
  // Every end of the reader, whether a stop or a failure, sets closed_ and wakes the Recv callers.
  closed_ = true;
  changed_.notify_all();
}

void CDVRServer::Deliver(Unit message, Unit block, bool has_block) {
  std::unique_lock lock(mutex_);
  if (paused_ || sink_ == nullptr) {
    // With no pause and no sink, the message is dropped.
    if (!paused_) return;  // nobody listens
    // A recorder that sends faster than the exchange reads waits for it.
    changed_.wait(lock, [this] {
      return queued_bytes_ <= queue_limit_ || !paused_ ||
             stopping_.load();
    });
    // An unpause or a stop during the wait drops this message.
    if (!paused_ || stopping_.load()) return;
    Queue(std::move(message));
    if (has_block) Queue(std::move(block));
    changed_.notify_all();
    return;
  }
  // The sink reads the block with Recv from inside its callback.
  ClearQueue();
  if (has_block) Queue(std::move(block));
  sink_running_ = true;
  CStreamMessageSink* sink = sink_;
  // The lock is released during the callback so that the sink can call Recv; sink_running_ makes
  // PauseRecv(1) and SetMessageSink wait until it returns.
  lock.unlock();
  sink->OnRecvMessage(reinterpret_cast<const char*>(message.bytes.data()));
  lock.lock();
  sink_running_ = false;
  // Whatever the sink left unread of the block is dropped here.
  ClearQueue();
  changed_.notify_all();
}

void CDVRServer::Queue(Unit unit) {
  queued_bytes_ += unit.bytes.size();
  units_.push_back(std::move(unit));
}

void CDVRServer::ClearQueue() {
  units_.clear();
  queued_bytes_ = 0;
  has_current_ = false;
}

}  // namespace platform::streamsdk
