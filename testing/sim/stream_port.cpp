/*
 * Simulates a device's stream port: it encodes descriptions and frames byte by byte in
 * little-endian, builds audio frames, and serves each accepted connection. AcceptLoop copies the
 * current script for each connection and starts Serve on its sender thread; Serve reads the
 * request, sends the description, starts ReadClient on a reader thread and calls SendFrames, which
 * paces the encoded stream and writes it in the pieces CutPoints gives. All threads share mutex_
 * and changed_, which the Wait methods, Resume and CloseConnections use. The destructor stops
 * accepting first, then shuts each socket and joins both threads.
 */
#include "testing/sim/stream_port.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Little-endian, low byte first: Put16 of 0x1234 writes 0x34 then 0x12; only the low 16 bits of v
// are used.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  Put16(out, at, v);
  Put16(out, at + 2, v >> 16);
}
// Reads the same layout back: Get32 on bytes 78 56 34 12 gives 0x12345678.
std::uint32_t Get16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// 2014-07-09 13:05:59 in the device's packed form.
constexpr std::uint32_t kPackedDateTime = 14 | 7u << 6 | 9u << 10 | 13u << 15 | 5u << 20 | 59u << 26;

// Byte offsets in the whole stream where the device ends a write.
std::vector<std::size_t> CutPoints(const StreamScript& script, const std::vector<std::size_t>& starts,
                                   std::size_t total) {
  // Each cut is the end offset of one write; SendRange writes up to each in turn, so the list must
  // rise strictly and end at total.
  std::vector<std::size_t> cuts;
  // A frame ends where the next one starts; the last ends at total.
  auto end_of = [&](std::size_t i) { return i + 1 < starts.size() ? starts[i + 1] : total; };
  switch (script.chunking) {
    case Chunking::kWholeFrames:
      for (std::size_t i = 0; i < starts.size(); ++i) cuts.push_back(end_of(i));
      break;
    case Chunking::kSplitHeaders:
      for (std::size_t i = 0; i < starts.size(); ++i) {
        // Offset 7 falls inside the length field of both header forms (bytes 6-7 or 6-9).
        cuts.push_back(starts[i] + 7);
        cuts.push_back(end_of(i));
      }
      break;
    case Chunking::kHalfFrames: {
      // A count below 1 is taken as 1, so every half frame gets its own write.
      const int every = std::max(1, script.halves_per_write);
      int halves = 0;
      for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t middle = starts[i] + (end_of(i) - starts[i]) / 2;
        // halves counts across frames: with every = 5, cuts fall after halves 5 and 10, at the
        // middle of the third frame and the end of the fifth.
        if (++halves % every == 0) cuts.push_back(middle);
        if (++halves % every == 0) cuts.push_back(end_of(i));
      }
      // Writes whatever halves remain after the last multiple.
      cuts.push_back(total);
      break;
    }
    case Chunking::kOneByte:
      for (std::size_t p = 1; p <= total; ++p) cuts.push_back(p);
      break;
  }
  // Sorting and removing repeats keeps offsets strictly rising, e.g. when the pushed total equals
  // the last frame's end.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

}  // namespace

std::vector<std::uint8_t> EncodeSimFrame(const SimFrame& frame, std::uint8_t stream_version) {
  // From version 104 the header is 18 bytes with a 32-bit length and a stream index; before that,
  // 16 bytes with a 16-bit length.
  const bool long_header = stream_version >= 104;
  const std::size_t header = long_header ? 18 : 16;
  std::vector<std::uint8_t> out(header + frame.payload.size(), 0);
  // A non-negative declared_length replaces the real size in the header only; the payload is
  // copied unchanged, and in the short header only its low 16 bits fit.
  const std::uint32_t length = frame.declared_length >= 0
                                   ? static_cast<std::uint32_t>(frame.declared_length)
                                   : static_cast<std::uint32_t>(frame.payload.size());
  // Byte 0 carries the key flag in 0x10 and audio in 0x01; byte 1 stays zero.
  out[0] = static_cast<std::uint8_t>((frame.key ? 0x10 : 0x00) |
                                     (frame.media == FrameMedia::kAudio ? 0x01 : 0x00));
  Put32(out, 2, frame.time_stamp);
  if (long_header) {
    Put32(out, 6, length);
    Put32(out, 10, kPackedDateTime);
    // The milliseconds part of the stamp: 12345 gives 345.
    Put16(out, 14, frame.time_stamp % 1000);
    Put16(out, 16, frame.stream_index & 3u);
  } else {
    Put16(out, 6, length);
    Put32(out, 8, kPackedDateTime);
    Put16(out, 12, frame.time_stamp % 1000);
  }
  std::copy(frame.payload.begin(), frame.payload.end(), out.begin() + header);
  return out;
}

std::vector<std::uint8_t> EncodeSimDescription(const StreamProfile& p) {
  // A fixed 32-byte record; every byte not set here stays zero.
  std::vector<std::uint8_t> out(32, 0);
  out[3] = p.stream_version;
  Put16(out, 8, p.main_width);
  Put16(out, 10, p.sub_width);
  Put16(out, 12, p.main_height);
  Put16(out, 14, p.sub_height);
  out[26] = p.codec;
  out[27] = p.device_type;
  // The cast keeps the bit pattern, so a negative value goes out as its two's-complement 32 bits.
  Put32(out, 28, static_cast<std::uint32_t>(p.description_value));
  return out;
}

SimFrame AlawAudioFrame(std::uint32_t time_stamp, std::size_t bytes) {
  SimFrame f;
  f.media = FrameMedia::kAudio;
  f.time_stamp = time_stamp;
  f.payload.resize(bytes);
  // A-law of a quiet square wave: 0xD5 is zero, 0x55 alternates its sign bit.
  for (std::size_t i = 0; i < bytes; ++i) f.payload[i] = (i / 8) % 2 ? 0xA5 : 0x25;
  return f;
}

SimFrame VoiceKitAudioFrame(std::uint32_t time_stamp) {
  SimFrame f;
  f.media = FrameMedia::kAudio;
  f.time_stamp = time_stamp;
  // Six records of 168 bytes: a 4-byte head followed by 160 payload bytes.
  f.payload.assign(6 * 168, 0);
  for (std::size_t k = 0; k < 6; ++k) {
    std::uint8_t* v = f.payload.data() + k * 168;
    v[0] = 0x00;
    v[1] = 0x01;  // head word 0x0100: bits 8-9 are 01
    v[2] = 80;    // 160 payload bytes, counted in 16-bit words
    v[3] = 0;
    for (std::size_t i = 0; i < 160; ++i) v[4 + i] = (i / 8) % 2 ? 0xA5 : 0x25;
  }
  return f;
}

std::vector<SimFrame> InterleaveAudio(const std::vector<SimFrame>& video, int every,
                                      const SimFrame& audio) {
  std::vector<SimFrame> out;
  for (std::size_t i = 0; i < video.size(); ++i) {
    out.push_back(video[i]);
    // every of 0 or less adds no audio; with every = 2 an audio frame follows the 2nd, 4th, …
    // video frame and takes that frame's time stamp.
    if (every > 0 && (i + 1) % static_cast<std::size_t>(every) == 0) {
      SimFrame a = audio;
      a.time_stamp = video[i].time_stamp;
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Held by unique_ptr in connections_, so its address stays fixed while the sender and reader
// threads use it by reference.
struct StreamPortSim::Connection {
  platform::net::Socket socket;
  std::mutex mutex;  // guards socket replacement against the destructor's shutdown
  std::atomic<bool> closed{false};
  std::atomic<int> end_request{-1};  // an Ending asked for by CloseConnections
  std::thread sender;
  std::thread reader;
};

StreamPortSim::StreamPortSim(StreamScript script, std::uint16_t port, const std::string& address)
    : script_(std::move(script)) {
  // An address that does not parse leaves listener_ invalid, so listening() reports false and no
  // thread starts.
  const auto host = platform::net::ParseIPv4(address);
  if (!host) return;
  listener_ = platform::net::ListenTcp(*host, port, &port_, 128);
  if (listener_.valid()) acceptor_ = std::thread([this] { AcceptLoop(); });
}

StreamPortSim::~StreamPortSim() {
  // The acceptor is joined before the swap below, so no connection can be added to connections_
  // afterwards.
  stopping_ = true;
  listener_.Shutdown();
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // Moved out under the lock so the joins run without holding mutex_, which the connection threads
  // take.
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& c : connections) {
    // closed stops ReadClient and SendRange; c->mutex keeps the shutdown from racing with the
    // socket reset in Serve's abortive close.
    c->closed = true;
    {
      std::lock_guard<std::mutex> lock(c->mutex);
      c->socket.Shutdown();
    }
  }
  { std::lock_guard<std::mutex> lock(mutex_); }  // no waiter sits between its test and its wait
  changed_.notify_all();
  for (auto& c : connections) {
    if (c->sender.joinable()) c->sender.join();
    if (c->reader.joinable()) c->reader.join();
  }
}

void StreamPortSim::SetScript(StreamScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void StreamPortSim::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  resumed_ = true;
  changed_.notify_all();
}

void StreamPortSim::CloseConnections(Ending how) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only connections open now get the request, and a later call overwrites one not yet acted on.
  for (auto& c : connections_) c->end_request = static_cast<int>(how);
  changed_.notify_all();
}

bool StreamPortSim::WaitConnections(int count, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is rechecked after each wake, so unrelated notifies on changed_ are harmless;
  // false means the timeout came first.
  return changed_.wait_for(lock, timeout, [&] { return accepted_.load() >= count; });
}

bool StreamPortSim::WaitStreamsEnded(int count, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_.load() >= count; });
}

bool StreamPortSim::WaitClientsClosed(int count, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return clients_closed_.load() >= count; });
}

bool StreamPortSim::WaitFramesSent(std::uint64_t count, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Uses frames_changed_, which SendRange notifies whenever frames complete.
  return frames_changed_.wait_for(lock, timeout, [&] { return frames_sent_.load() >= count; });
}

bool StreamPortSim::WaitMessages(std::size_t count, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

std::vector<SeenRequest> StreamPortSim::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<SeenMessage> StreamPortSim::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void StreamPortSim::AcceptLoop() {
  while (!stopping_) {
    // SOCK_CLOEXEC keeps the accepted socket from passing to child processes.
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Interrupted or aborted handshakes are retried; any other error ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto c = std::make_unique<Connection>();
    c->socket.reset(fd);
    c->socket.SetNoDelay(true);
    Connection* raw = c.get();
    std::lock_guard<std::mutex> lock(mutex_);
    // Rechecked under mutex_ so that nothing is added after the destructor has taken connections_;
    // c is dropped instead.
    if (stopping_) return;
    // Each connection keeps a copy of the script taken at accept time, so SetScript only affects
    // later connections.
    StreamScript script = script_;
    connections_.push_back(std::move(c));
    raw->sender = std::thread([this, raw, script = std::move(script)]() mutable {
      Serve(*raw, std::move(script));
    });
    ++accepted_;
    changed_.notify_all();
  }
}

void StreamPortSim::Serve(Connection& c, StreamScript script) {
  std::uint8_t request[12];
  // The 12-byte request holds the camera at offset 2, a 32-bit value at 4 and the stream index at
  // byte 8; a short or late request (5 s) drops the connection without recording it.
  if (platform::net::RecvAll(c.socket.fd(), request, sizeof request, milliseconds(5000)) !=
      platform::net::IoStatus::kOk) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({static_cast<std::uint16_t>(Get16(request + 2)),
                         static_cast<std::int32_t>(Get32(request + 4)), request[8]});
    changed_.notify_all();
  }
  const int camera = static_cast<int>(Get16(request + 2));
  // With cameras = 4, a request for camera 0 or 5 is refused by closing without a description, as
  // is any request when refuse_request is set; the request was still recorded above.
  if (script.refuse_request || (script.cameras > 0 && (camera == 0 || camera > script.cameras))) {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.socket.Shutdown();
    return;
  }
  const auto description = EncodeSimDescription(script.profile);
  if (platform::net::SendAll(c.socket.fd(), description.data(), description.size()) !=
      platform::net::IoStatus::kOk) {
    return;
  }
  // Started only after the description went out, so messages are read only on answered
  // connections.
  c.reader = std::thread([this, &c] { ReadClient(c); });
  const bool all_sent = SendFrames(c, script);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted for complete and abandoned sends alike.
    ++ended_;
    changed_.notify_all();
  }

  // A failed or abandoned send holds instead of running the script's ending; if CloseConnections
  // caused it, the hold finds end_request set at once and takes that ending.
  Ending ending = all_sent ? script.ending : Ending::kHold;
  if (ending == Ending::kHold) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return c.closed.load() || c.end_request.load() >= 0; });
    // Closed by the destructor, which has already shut the socket down.
    if (c.closed) return;
    ending = static_cast<Ending>(c.end_request.load());
  }
  // SHUT_WR sends FIN but leaves reading open, so ReadClient keeps counting messages until the
  // client closes.
  if (ending == Ending::kFin) {
    ::shutdown(c.socket.fd(), SHUT_WR);
    return;
  }
  // An abortive close: linger 0 makes close() send RST. The reader must be gone first.
  c.closed = true;
  if (c.reader.joinable()) c.reader.join();
  linger l{1, 0};
  // c.mutex keeps the destructor's shutdown from using the socket while it is reset.
  std::lock_guard<std::mutex> lock(c.mutex);
  ::setsockopt(c.socket.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  c.socket.reset();
}

bool StreamPortSim::SendFrames(Connection& c, const StreamScript& script) {
  const std::size_t all = script.frames.size();
  // A negative stall_after, or one at or past the frame count, means no stall.
  if (script.stall_after < 0 || static_cast<std::size_t>(script.stall_after) >= all) {
    return SendRange(c, script, 0, all);
  }
  const auto stall = static_cast<std::size_t>(script.stall_after);
  if (!SendRange(c, script, 0, stall)) return false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a resume continues; a close or CloseConnections returns false. resumed_ is never
    // cleared, so a connection reaching its stall after Resume goes straight on.
    changed_.wait(lock, [&] {
      return resumed_.load() || c.closed.load() || c.end_request.load() >= 0;
    });
    if (!resumed_) return false;
  }
  // SendRange restarts its clock and stamp base, so the rest starts at once rather than at its
  // scripted time.
  return SendRange(c, script, stall, all);
}

bool StreamPortSim::SendRange(Connection& c, const StreamScript& script, std::size_t begin,
                              std::size_t end) {
  // An empty range counts as sent; past this, frames is non-empty, which front() and back() need.
  if (begin >= end) return true;
  const std::vector<SimFrame> frames(script.frames.begin() + static_cast<std::ptrdiff_t>(begin),
                                     script.frames.begin() + static_cast<std::ptrdiff_t>(end));
  // One pass spans the stamp range plus 40 ms, so stamps keep rising in a loop: stamps 0 to 960
  // give period 1000, and the second pass starts at 1000.
  const std::uint32_t period = frames.back().time_stamp - frames.front().time_stamp + 40;
  const auto start = Clock::now();
  const std::uint32_t first_stamp = frames.front().time_stamp;
  auto give_up = [&] { return c.closed.load() || c.end_request.load() >= 0; };

  for (std::uint32_t pass = 0;; ++pass) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> stamps;
    // f is a copy, so the script's own stamps stay unchanged between passes.
    for (SimFrame f : frames) {
      f.time_stamp += pass * period;
      starts.push_back(bytes.size());
      stamps.push_back(f.time_stamp);
      const auto encoded = EncodeSimFrame(f, script.profile.stream_version);
      bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    std::size_t sent = 0;
    std::size_t next_frame = 0;  // first frame whose start has not been written
    std::size_t done_frames = 0;
    for (std::size_t cut : CutPoints(script, starts, bytes.size())) {
      // Waits only before a cut that writes the start of a new frame, until start plus that
      // frame's stamp offset (which includes pass * period); a given-up connection wakes early and
      // the send loop then returns.
      if (script.pacing == Pacing::kTimeStamps && next_frame < starts.size() &&
          starts[next_frame] < cut) {
        const auto due = start + milliseconds(stamps[next_frame] - first_stamp);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_until(lock, due, give_up);
      }
      while (next_frame < starts.size() && starts[next_frame] < cut) {
        if (script.stamp_send_clock) {
          // Whole milliseconds of the steady clock, which every process of the machine shares.
          const auto now = std::chrono::duration_cast<milliseconds>(
              Clock::now().time_since_epoch());
          // Offset 2 is the stamp field in both header forms; it is rewritten before any byte of
          // this frame has gone out.
          Put32(bytes, starts[next_frame] + 2, static_cast<std::uint32_t>(now.count()));
        }
        ++next_frame;
      }
      while (sent < cut) {
        if (give_up()) return false;
        // MSG_DONTWAIT keeps a full buffer from blocking, so give_up is checked at least every 100
        // ms of poll; MSG_NOSIGNAL avoids SIGPIPE when the client has gone.
        const ssize_t n = ::send(c.socket.fd(), bytes.data() + sent, cut - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
          continue;
        }
        // Zero, would-block and interrupt fall through to poll and retry; any other error means
        // the client went.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{c.socket.fd(), POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
      // A frame counts as sent once every byte before the next frame's start is written, so a cut
      // in mid-frame leaves the count unchanged.
      std::size_t complete = done_frames;
      while (complete < starts.size() &&
             (complete + 1 < starts.size() ? starts[complete + 1] : bytes.size()) <= sent) {
        ++complete;
      }
      if (complete > done_frames) {
        frames_sent_ += complete - done_frames;
        done_frames = complete;
        // Notifying under mutex_ means a waiter that has just tested frames_sent_ cannot miss the
        // wake.
        std::lock_guard<std::mutex> lock(mutex_);
        frames_changed_.notify_all();
      }
    }
    // Only looping scripts build another pass, with stamps raised by period each time.
    if (!script.loop) return true;
  }
}

void StreamPortSim::ReadClient(Connection& c) {
  std::vector<std::uint8_t> pending;
  std::uint8_t buffer[4096];
  // closed is rechecked at least every 100 ms, the receive timeout.
  while (!c.closed) {
    std::size_t got = 0;
    const auto status =
        platform::net::RecvSome(c.socket.fd(), buffer, sizeof buffer, &got, milliseconds(100));
    if (status == platform::net::IoStatus::kTimeout) continue;
    if (status != platform::net::IoStatus::kOk) {
      // Not the device's own end of it: the client went.
      if (!c.closed.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++clients_closed_;
        changed_.notify_all();
      }
      return;
    }
    pending.insert(pending.end(), buffer, buffer + got);
    while (pending.size() >= 6) {
      // Each message has a 6-byte head (command, sub, 16-bit argument, 16-bit total including the
      // head); a total of 10 carries a 4-byte body.
      const std::size_t total = Get16(pending.data() + 4);
      if (total < 6) return;  // a broken client: stop listening to it
      // A partial message stays in pending until more bytes arrive.
      if (pending.size() < total) break;
      SeenMessage m{pending[0], pending[1], static_cast<std::uint16_t>(Get16(pending.data() + 2)),
                    std::vector<std::uint8_t>(pending.begin() + 6, pending.begin() + total)};
      pending.erase(pending.begin(), pending.begin() + total);
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(std::move(m));
      changed_.notify_all();
    }
  }
}

}  // namespace sim
