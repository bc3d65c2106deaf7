/*
 * Simulates an NVR's camera table over command 210: BuildTable lays out a 4-byte count and
 * `capacity` slots of 340 bytes, the constructor keeps it as table_, and a TcpServer on a free
 * port runs Serve per connection. Serve answers sub-code 213 with the current table, altered by
 * options_.fault, replaces table_ with the body of each 214 write, and records header-only codes
 * 215–220; any other header ends the connection. lock_ guards table_, writes_, outputs_ and
 * queries_, and changed_ wakes the WaitFor methods after each write or output code.
 */
#include "testing/sim/nvr/sim_nvr.h"

#include <sys/socket.h>

#include <algorithm>

#include "platform/net/tcp.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSlotBytes = 340;
constexpr std::size_t kHead = 6;
constexpr std::size_t kMaxWrite = 12250;

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  // Little-endian, the same byte order as the header length.
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutText(std::vector<std::uint8_t>& out, std::size_t at, std::size_t field, const std::string& text) {
  // Copies at most `field` bytes and leaves the rest as it was (zero in a new table); text as long
  // as the field leaves no NUL.
  for (std::size_t i = 0; i < field && i < text.size(); ++i) out[at + i] = static_cast<std::uint8_t>(text[i]);
}

// Only the low 16 bits of length fit; bytes 2–3 stay zero.
void PutHeader(std::vector<std::uint8_t>& out, int sub, std::size_t length) {
  out[0] = 210;
  out[1] = static_cast<std::uint8_t>(sub);
  out[2] = 0;
  out[3] = 0;
  out[4] = static_cast<std::uint8_t>(length & 0xFF);
  out[5] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
}

// The NVR's own layout of a slot: 18 bytes of its own, name 36, address 48, port, two words,
// user 13, password 13, 168 bytes of its own, kind, 31 bytes of its own.
std::vector<std::uint8_t> BuildTable(const SimNvrOptions& o) {
  // A negative capacity gives no slots and a 4-byte table; capacity 2 gives 4 + 2 × 340 = 684
  // bytes.
  const auto slot_count = static_cast<std::size_t>(std::max(o.capacity, 0));
  std::vector<std::uint8_t> table(4 + slot_count * kSlotBytes, 0);
  // Cameras beyond the slot count are left out and not counted.
  const std::size_t used = std::min(o.cameras.size(), slot_count);
  Put32(table, 0, static_cast<std::uint32_t>(used));
  for (std::size_t i = 0; i < slot_count; ++i) {
    const std::size_t s = 4 + i * kSlotBytes;
    // Its own bytes differ per slot, so a client that loses them is seen.
    for (std::size_t b = 0; b < 18; ++b) table[s + b] = static_cast<std::uint8_t>(0xA0 + i + b);
    // Bytes 309–339 of slot i each hold 0x30 + i.
    for (std::size_t b = 0; b < 31; ++b) table[s + 309 + b] = static_cast<std::uint8_t>(0x30 + i);
    if (i >= used) continue;
    const SimNvrCamera& c = o.cameras[i];
    const bool fill = o.fault == NvrReplyFault::kUnterminatedNames;
    // With kUnterminatedNames each text field is filled to its full width, so none holds a NUL.
    PutText(table, s + 18, 36, fill ? std::string(36, 'N') : c.name);
    PutText(table, s + 54, 48, fill ? std::string(48, '7') : c.address);
    Put32(table, s + 102, static_cast<std::uint32_t>(c.port));
    // Bytes 110–113 stay zero.
    Put32(table, s + 106, 1);
    PutText(table, s + 114, 13, fill ? std::string(13, 'u') : c.user);
    PutText(table, s + 127, 13, fill ? std::string(13, 'p') : c.password);
    for (std::size_t b = 0; b < 168; ++b) table[s + 140 + b] = 'C';
    table[s + 308] = c.kind;
  }
  // The count claims 50 slots however many the table holds.
  if (o.fault == NvrReplyFault::kCountAboveSlots) Put32(table, 0, 50);
  return table;
}

}  // namespace

SimNvr::SimNvr(SimNvrOptions options) : options_(std::move(options)), table_(BuildTable(options_)) {
  server_ = std::make_unique<TcpServer>(options_.address, 0, [this](int fd) { Serve(fd); });
}

// Stopping the server first joins the handler threads before table_ and the other fields they use
// are destroyed.
SimNvr::~SimNvr() { server_.reset(); }

std::vector<std::uint8_t> SimNvr::TableReply() const {
  std::vector<std::uint8_t> body;
  {
    std::lock_guard guard(lock_);
    body = table_;
  }
  std::size_t length = kHead + body.size();
  int sub = 213;
  switch (options_.fault) {
    case NvrReplyFault::kLength65535:
      length = 65535;
      // 65535 is both declared and sent, the body padded with 0x41 bytes to reach it.
      body.resize(length - kHead, 0x41);
      break;
    case NvrReplyFault::kLengthBelowCount:
      // Eight bytes carry only two body bytes, fewer than the 4-byte count.
      length = 8;
      body.resize(2);
      break;
    case NvrReplyFault::kWrongSubCode:
      sub = 212;
      break;
    default:
      break;
  }
  std::vector<std::uint8_t> reply(kHead + body.size());
  PutHeader(reply, sub, length);
  std::copy(body.begin(), body.end(), reply.begin() + kHead);
  // The header keeps the full length while only half the body is sent; Serve then shuts the
  // connection down.
  if (options_.fault == NvrReplyFault::kCloseMidReply) reply.resize(kHead + body.size() / 2);
  return reply;
}

void SimNvr::Serve(int fd) {
  for (;;) {
    std::uint8_t head[kHead];
    if (platform::net::RecvAll(fd, head, kHead, 30s) != platform::net::IoStatus::kOk) return;
    const std::size_t length = head[4] | (head[5] << 8);
    // A command byte other than 210, or a length under the header's 6 bytes, ends the connection.
    if (head[0] != 210 || length < kHead) return;
    const int sub = head[1];
    if (sub == 213) {
      {
        std::lock_guard guard(lock_);
        ++queries_;
      }
      const std::vector<std::uint8_t> reply = TableReply();
      if (platform::net::SendAll(fd, reply.data(), reply.size()) != platform::net::IoStatus::kOk) return;
      if (options_.fault == NvrReplyFault::kCloseMidReply) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      continue;
    }
    if (sub == 214) {
      // A declared length over 12,250 ends the connection without reading the body.
      if (length > kMaxWrite) return;
      std::vector<std::uint8_t> message(length);
      for (std::size_t i = 0; i < kHead; ++i) message[i] = head[i];
      if (platform::net::RecvAll(fd, message.data() + kHead, length - kHead, 5s) != platform::net::IoStatus::kOk) {
        return;
      }
      std::lock_guard guard(lock_);
      // The written body becomes the table later 213 queries return; the whole message, header
      // included, is kept in writes_.
      table_.assign(message.begin() + kHead, message.end());
      writes_.push_back(std::move(message));
      changed_.notify_all();
      continue;
    }
    // Output codes count only as bare headers; with a body they fall through and the connection
    // ends.
    if (sub >= 215 && sub <= 220 && length == kHead) {
      std::lock_guard guard(lock_);
      outputs_.push_back(sub);
      changed_.notify_all();
      continue;
    }
    return;  // anything else: the NVR hangs up
  }
}

std::vector<std::uint8_t> SimNvr::Table() const {
  std::lock_guard guard(lock_);
  return table_;
}

std::vector<std::vector<std::uint8_t>> SimNvr::Writes() const {
  std::lock_guard guard(lock_);
  return writes_;
}

std::vector<int> SimNvr::OutputCodes() const {
  std::lock_guard guard(lock_);
  return outputs_;
}

int SimNvr::queries() const {
  std::lock_guard guard(lock_);
  return queries_;
}

bool SimNvr::WaitForWrites(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  // False when the timeout passes before `count` writes have arrived.
  return changed_.wait_for(guard, timeout, [&] { return writes_.size() >= count; });
}

bool SimNvr::WaitForOutputCodes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return outputs_.size() >= count; });
}

}  // namespace sim
