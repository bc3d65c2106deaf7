/*
 * Simulates a device reached over UDT. The constructor opens a command listener and a stream
 * listener on free ports of the configured address, and one acceptor thread per listener starts a
 * worker thread running Serve for each connection. Serve reads length-framed messages, logs each
 * under the lock by port, then answers login and commands on the command port or sends fragmented
 * media on the stream port. The destructor raises stop_ and joins the acceptors before the
 * workers, so no worker is added after the list is taken; then it closes the listeners.
 */
#include "testing/sim/cloud/sim_udt_device.h"

#include <arpa/inet.h>

#include "platform/net/address.h"

namespace sim::cloud {

namespace {

// Loops because UDT::send may take only part of the buffer; a zero or negative return ends with
// false, and the peer may be left with a partial message.
bool SendWhole(UDTSOCKET s, const Bytes& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    const int n = UDT::send(s, reinterpret_cast<const char*>(b.data() + at),
                            static_cast<int>(b.size() - at), 0);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

SimUdtDevice::SimUdtDevice(SimUdtDeviceOptions options) : options_(std::move(options)) {
  UDT::startup();
  command_listener_ = Listen(&command_port_);
  stream_listener_ = Listen(&stream_port_);
  command_acceptor_ = std::thread(&SimUdtDevice::AcceptLoop, this, command_listener_, false);
  stream_acceptor_ = std::thread(&SimUdtDevice::AcceptLoop, this, stream_listener_, true);
}

SimUdtDevice::~SimUdtDevice() {
  // Workers check stop_ between reads, which time out after 50 ms.
  stop_ = true;
  command_acceptor_.join();
  stream_acceptor_.join();
  // Workers are moved out under the lock and joined outside it, because a worker takes the same
  // lock to log and joining while holding it could deadlock.
  std::list<std::thread> workers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  UDT::close(command_listener_);
  UDT::close(stream_listener_);
  // Paired with the start: the library counts its users and stops its collector thread when
  // the last goes, which must happen before the process ends and the library's globals go.
  UDT::cleanup();
}

// Binds port 0 so the system picks a free port, then reads it back into *port; on a failed bind
// the socket is returned unbound and *port stays 0.
UDTSOCKET SimUdtDevice::Listen(std::uint16_t* port) {
  const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = platform::net::MakeAddress(*platform::net::ParseIPv4(options_.address), 0);
  const bool no = false;
  // Non-blocking, so accept in AcceptLoop returns at once and the loop can notice stop_.
  UDT::setsockopt(s, 0, UDT_RCVSYN, &no, sizeof no);
  if (UDT::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == UDT::ERROR) return s;
  int len = sizeof a;
  UDT::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  UDT::listen(s, 8);
  return s;
}

// Polls the listener every 10 ms until stop_; each accepted socket gets its own thread, kept in
// workers_ under the lock so the destructor can join it.
void SimUdtDevice::AcceptLoop(UDTSOCKET listener, bool stream) {
  while (!stop_) {
    sockaddr_in from{};
    int len = sizeof from;
    const UDTSOCKET s = UDT::accept(listener, reinterpret_cast<sockaddr*>(&from), &len);
    if (s == UDT::INVALID_SOCK) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::lock_guard<std::mutex> hold(lock_);
    workers_.emplace_back(&SimUdtDevice::Serve, this, s, stream);
  }
}

bool SimUdtDevice::ReadMessage(UDTSOCKET s, Bytes* message) {
  // Reads with a short time-out so a stop is noticed; a message is read whole or not at all.
  auto read = [&](std::uint8_t* p, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
      if (stop_) return false;
      const int r = UDT::recv(s, reinterpret_cast<char*>(p + at), static_cast<int>(n - at), 0);
      if (r > 0) {
        at += static_cast<std::size_t>(r);
      } else if (UDT::getlasterror_code() != CUDTException::ETIMEOUT) {
        return false;
      }
    }
    return true;
  };
  // Bytes 4 and 5 of the header hold the whole message length, header included, so a header saying
  // 182 leads to 176 more bytes; a length under 6 cannot frame anything and ends the connection.
  message->assign(6, 0);
  if (!read(message->data(), 6)) return false;
  const unsigned total = GetLe16(message->data() + 4);
  if (total < 6) return false;
  message->resize(total);
  return read(message->data() + 6, total - 6);
}

void SimUdtDevice::Serve(UDTSOCKET s, bool stream) {
  // The 50 ms receive time-out makes recv return ETIMEOUT, which ReadMessage retries after
  // checking stop_.
  const int timeout = 50;
  const bool blocking = true;  // the listener's non-blocking mode is inherited
  UDT::setsockopt(s, 0, UDT_RCVSYN, &blocking, sizeof blocking);
  UDT::setsockopt(s, 0, UDT_SNDSYN, &blocking, sizeof blocking);
  UDT::setsockopt(s, 0, UDT_RCVTIMEO, &timeout, sizeof timeout);
  Bytes m;
  bool junk_sent = false;
  while (ReadMessage(s, &m)) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      (stream ? log_.stream_port : log_.command_port).push_back(m);
    }
    if (stream) {
      // On the stream port only a 182-byte type-12 message starts media; other messages are logged
      // and otherwise ignored.
      if (m[0] == 12 && m.size() == 182) {
        SendMedia(s);
        if (options_.close_after_media) break;
      }
      continue;
    }
    if (m.size() != 182) continue;  // the hello
    if (m[0] == 10 && options_.silent_login) continue;
    // A silent login skips this, so the type-99 junk still comes just before the first answer
    // actually sent, once per connection; for a size of 20 it is 20 bytes of 0x5A with byte 0 set
    // to 99 and bytes 4 and 5 set to 20.
    if (options_.junk_before_answer > 0 && !junk_sent) {
      junk_sent = true;
      Bytes junk(options_.junk_before_answer, 0x5A);
      junk[0] = 99;
      Le16(junk, 4, static_cast<unsigned>(junk.size()));
      SendWhole(s, junk);
    }
    if (m[0] == 10) {
      // A 9-byte head, then one 36-byte slot per name; with the defaults 2 and 2 that is names
      // Udt1 to Udt4 and 9 + 144 = 153 bytes. A negative product is clamped to no names.
      const int names = std::max(0, options_.count_a * options_.count_b);
      Bytes a(9 + 36 * names, 0);
      a[0] = 10;
      Le16(a, 4, static_cast<unsigned>(a.size()));
      a[6] = static_cast<std::uint8_t>(options_.count_a);
      a[7] = static_cast<std::uint8_t>(options_.count_b);
      a[8] = 1;
      for (int i = 0; i < names; ++i) Text(a, 9 + 36 * i, "Udt" + std::to_string(i + 1), 36);
      SendWhole(s, a);
    } else if (m[0] == 11 && options_.refuse_commands) {
      // A refusal is a bare 6-byte header of type 22; command-port messages of other types get no
      // answer.
      SendWhole(s, Bytes{22, 0, 0, 0, 6, 0});
    } else if (m[0] == 11) {
      // Byte 22 of the answer echoes the byte at offset 4 of the request's block. Only a block
      // whose first 32-bit value is 102 also gets the stream's codec, version and sub and main
      // sizes.
      Bytes a(36, 0);
      a[0] = 11;
      Le16(a, 4, 36);
      const std::uint8_t* block = m.data() + 6;
      a[22] = block[4];
      if (GetLe32(block) == 102) {
        const SimCloudStreamOptions& st = options_.stream;
        a[24] = st.codec;
        a[25] = st.version;
        Le16(a, 28, st.sub_width);
        Le16(a, 30, st.sub_height);
        Le16(a, 32, st.main_width);
        Le16(a, 34, st.main_height);
      }
      SendWhole(s, a);
    }
  }
  // Reached when a read fails, stop_ is seen, or close_after_media ends the loop.
  UDT::close(s);
}

// Appends tail extra frames numbered from 100000, and passes frame f the value f*40 (0, 40, 80,
// ...). Sequence numbers run on from first_sequence across all frames. A fragment whose sequence,
// the 32-bit value at offset 4, is in drop_once is skipped, and this class has no resend handling
// for it. A failed send stops the rest.
void SimUdtDevice::SendMedia(UDTSOCKET s) {
  const SimCloudStreamOptions& st = options_.stream;
  std::uint32_t sequence = st.first_sequence;
  std::vector<SimFrame> frames = st.frames;
  for (std::size_t i = 0; i < st.tail; ++i) {
    frames.push_back(NumberedFrame(static_cast<std::uint32_t>(100'000 + i), false, 40));
  }
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (const Bytes& piece :
         Fragment(frames[f], &sequence, st.piece, static_cast<std::uint32_t>(f * 40))) {
      if (st.drop_once.count(GetLe32(piece.data() + 4)) != 0) continue;
      if (!SendWhole(s, UdtMessage(piece))) return;
    }
  }
}

SimUdtDevice::Received SimUdtDevice::Log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

// Polls a copy of the log every 5 ms, since logging raises no signal; true once at least count
// stream-port messages are logged.
bool SimUdtDevice::WaitForStreamMessages(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Log().stream_port.size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace sim::cloud
