/*
 * Simulates a cloud device on a `UdpLoop`. `Handle` sorts each datagram by first byte and size
 * into `log_`, answers logins and commands, and sends the whole stream once on the first live or
 * file start. `SendMedia` stores every RTP datagram in `sent_` under its fragment sequence, so
 * resend requests (type 15) can be answered later. `lock_` guards `log_`, `media_started_` and
 * `sent_`. Replies go out after unlocking. Tests read copies through `Log` and poll them with the
 * `WaitFor…` helpers.
 */
#include "testing/sim/cloud/sim_udp_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace sim::cloud {

namespace {
bool Is(const Bytes& d, std::uint8_t type, std::size_t size) {
  return d.size() == size && d[0] == type;
}
// A compound RTCP packet: each packet's second byte is its type, bytes 2-3 its length in 32-bit
// words less one (big-endian).
bool HoldsBye(const Bytes& compound) {
  constexpr std::uint8_t kBye = 203;
  for (std::size_t at = 0; at + 4 <= compound.size();
       at += 4 * (((std::size_t{compound[at + 2]} << 8) | compound[at + 3]) + 1)) {
    if (compound[at + 1] == kBye) return true;
  }
  return false;
}
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
  // Polls every 5 ms, then checks once more after the deadline, so a condition met during the last
  // sleep still counts.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}
}  // namespace

SimUdpDevice::SimUdpDevice(SimUdpDeviceOptions options) : options_(std::move(options)) {
  loop_ = std::make_unique<UdpLoop>(options_.address, 0,
                                    [this](const Bytes& d, const sockaddr_in& from) {
                                      Handle(d, from);
                                    });
  loop_->Start();
}

SimUdpDevice::~SimUdpDevice() { loop_->Stop(); }

void SimUdpDevice::PunchTo(const sockaddr_in& client) {
  Bytes g(6, 0);
  g[0] = 'g';
  loop_->Send(client, g);
}

SimUdpDevice::Received SimUdpDevice::Log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

bool SimUdpDevice::WaitForRtcp(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Log().rtcp.size() >= count; }, timeout);
}
bool SimUdpDevice::WaitForResends(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Log().resends.size() >= count; }, timeout);
}
bool SimUdpDevice::WaitForMediaStart(std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return !Log().media_starts.empty(); }, timeout);
}

bool SimUdpDevice::WaitForBye(std::chrono::milliseconds timeout) const {
  return WaitUntil([&] {
    // Copies the whole log on each poll.
    const auto rtcp = Log().rtcp;
    return std::any_of(rtcp.begin(), rtcp.end(), HoldsBye);
  }, timeout);
}

void SimUdpDevice::Handle(const Bytes& d, const sockaddr_in& from) {
  if (d.empty()) return;
  // An absent device answers every datagram except a punch with a 6-byte 0xFF reply, and logs
  // nothing.
  if (options_.absent && d[0] != 'g') {
    loop_->Send(from, Bytes{0xFF, 0, 0, 0, 6, 0});
    return;
  }
  // A `unique_lock` lets branches unlock before sending. Branches that return early release it on
  // exit.
  std::unique_lock<std::mutex> hold(lock_);
  if (d[0] == 10 && (d.size() == 30 || d.size() == 182)) {
    log_.logins.push_back(d);
    hold.unlock();
    // A silent login is still logged but gets no answer.
    if (!options_.silent_login) loop_->Send(from, LoginAnswer(d));
  } else if (Is(d, 11, 182)) {
    log_.commands.push_back(d);
    hold.unlock();
    const std::uint32_t kind = GetLe32(d.data() + 6);
    // The kind is the first word of the block at offset 6. Kinds 102 and 103 are answered only
    // when they name a camera; any other kind is always answered.
    if ((kind != 102 && kind != 103) || NamesACamera(d, kind == 103)) loop_->Send(from, CommandAnswer(d));
  } else if (Is(d, 12, 182)) {
    log_.media_starts.push_back(d);
    // A start for an unnamed camera is logged, but sends nothing and leaves `media_started_`
    // unset.
    if (!NamesACamera(d, false)) return;
    // Only the first start, live or file, sends the stream. Later starts are only logged.
    const bool first = !media_started_;
    media_started_ = true;
    hold.unlock();
    if (first) SendMedia(from);
  } else if (Is(d, 13, 182)) {
    // A recording file's start: its frames as the stream's.
    log_.file_starts.push_back(d);
    if (!NamesACamera(d, true)) return;
    const bool first = !media_started_;
    media_started_ = true;
    hold.unlock();
    if (first) {
      SendMedia(from);
      if (options_.bye_after_file) SendBye(from);
    }
  } else if (Is(d, 15, 182)) {
    log_.resends.push_back(d);
    // The requested fragment sequence sits 20 bytes into the block. An unknown sequence gets no
    // reply.
    const auto it = sent_.find(GetLe32(d.data() + 6 + 20));
    const Bytes again = it != sent_.end() ? it->second : Bytes{};
    hold.unlock();
    if (!again.empty()) loop_->Send(from, again);
  } else if (Is(d, 16, 182)) {
    log_.choices.push_back(d);
  } else if (d[0] == 0 && d.size() > 6) {
    // The 6-byte media head is stripped, so `HoldsBye` parses RTCP from byte 0.
    log_.rtcp.emplace_back(d.begin() + 6, d.end());
  } else if (d[0] == 'g') {
    log_.punches.push_back(d);
  } else {
    log_.other.push_back(d);
  }
}

Bytes SimUdpDevice::LoginAnswer(const Bytes& login) const {
  if (options_.check_login) {
    // The short login carries the user at 6 and the password at 18, the long one at 22 and 34.
    const std::size_t at = login.size() == 30 ? 6 : 22;
    auto text = [&](std::size_t offset) {
      const char* p = reinterpret_cast<const char*>(login.data() + offset);
      return std::string(p, strnlen(p, 12));
    };
    if (text(at) != options_.user || text(at + 12) != options_.password) {
      // A refusal is the 9-byte head with zero counts and no names.
      Bytes refused(9, 0);
      refused[0] = 10;
      refused[1] = 11;
      Le16(refused, 4, 9);
      return refused;
    }
  }
  // One name per camera. For example, `count_a` 2 and `count_b` 4 give Cam1 to Cam8 in 9 + 36 × 8
  // = 297 bytes, plus 5 when an online mask is set.
  const int names = std::max(0, options_.count_a * options_.count_b);
  Bytes a(9 + 36 * names + (options_.online_mask ? 5 : 0), 0);
  a[0] = 10;
  a[1] = 11;
  Le16(a, 4, static_cast<unsigned>(a.size()));
  a[6] = static_cast<std::uint8_t>(options_.count_a);
  a[7] = static_cast<std::uint8_t>(options_.count_b);
  a[8] = 1;
  for (int i = 0; i < names; ++i) Text(a, 9 + 36 * i, "Cam" + std::to_string(i + 1), 36);
  if (options_.online_mask) {
    // A tag byte of 2 follows the names, then the mask as a little-endian word.
    a[9 + 36 * names] = 2;
    Le32(a, 10 + 36 * names, *options_.online_mask);
  }
  return a;
}

bool SimUdpDevice::NamesACamera(const Bytes& request, bool with_path) const {
  if (!options_.numbered_cameras) return true;
  const std::uint8_t* block = request.data() + 6;
  const int camera = block[4];
  // The camera byte at block offset 4 must lie in 1 … `count_a` × `count_b`.
  if (camera < 1 || camera > options_.count_a * options_.count_b) return false;
  if (!with_path) return true;
  const std::string path(reinterpret_cast<const char*>(block + 16), strnlen(reinterpret_cast<const char*>(block + 16), 160));
  const auto at = path.find("\\camera ");
  // The path, up to 160 bytes at block offset 16, must contain "\camera N" with N equal to the
  // camera byte. `atoi` stops at the first non-digit.
  return at != std::string::npos && std::atoi(path.c_str() + at + 8) == camera;
}

Bytes SimUdpDevice::CommandAnswer(const Bytes& request) const {
  const std::uint8_t* block = request.data() + 6;
  Bytes a(14, 0);
  // Echoes the request's camera byte, plus one when `wrong_code` is set.
  a[0] = options_.wrong_code ? block[4] + 1 : block[4];
  if (GetLe32(block) == 102 || GetLe32(block) == 103) {  // a live stream or a file
    const SimCloudStreamOptions& s = options_.stream;
    a[2] = s.codec;
    a[3] = s.version;
    Le16(a, 6, s.sub_width);
    Le16(a, 8, s.sub_height);
    Le16(a, 10, s.main_width);
    Le16(a, 12, s.main_height);
  }
  return a;
}

void SimUdpDevice::SendBye(const sockaddr_in& to) {
  // The media head with kind 0 (RTCP), then a BYE of the stream's SSRC (big-endian, as RTP).
  Bytes d(6 + 8, 0);
  Le16(d, 4, static_cast<unsigned>(d.size()));
  // RTCP version 2 with one source, packet type 203 (BYE), and length 1, giving 8 bytes.
  d[6] = 0x81;
  d[7] = 203;
  d[9] = 1;
  for (int i = 0; i < 4; ++i) d[10 + i] = (options_.stream.ssrc >> (24 - 8 * i)) & 0xFF;
  loop_->Send(to, d);
}

void SimUdpDevice::SendMedia(const sockaddr_in& to) {
  const SimCloudStreamOptions& s = options_.stream;
  std::vector<std::pair<std::uint32_t, Bytes>> packets;
  std::uint32_t sequence = s.first_sequence;
  std::uint16_t rtp_sequence = 1;
  std::vector<SimFrame> frames = s.frames;
  for (std::size_t i = 0; i < s.tail; ++i) {
    // The tail frames are numbered from 100000, non-key and 40 bytes each.
    frames.push_back(NumberedFrame(static_cast<std::uint32_t>(100'000 + i), false, 40));
  }
  for (std::size_t f = 0; f < frames.size(); ++f) {
    // RTP time advances 3600 per frame, the 90 kHz clock at 25 frames a second; the fragment time
    // stamp advances 40 ms.
    const std::uint32_t time = static_cast<std::uint32_t>(f * 3600);
    for (const Bytes& piece : Fragment(frames[f], &sequence, s.piece,
                                       static_cast<std::uint32_t>(f * 40))) {
      // Keyed by the fragment sequence read back from the payload's bytes 4–7.
      packets.emplace_back(GetLe32(piece.data() + 4),
                           RtpDatagram(piece, rtp_sequence++, time, s.ssrc, s.payload_type));
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Stored before any swap or drop, so a dropped fragment can still be recovered by a resend
    // request.
    for (const auto& [seq, datagram] : packets) sent_[seq] = datagram;
  }
  if (s.swap_pairs) {
    // Swaps neighbours, giving send order 1, 0, 3, 2 …; an odd last packet stays in place.
    for (std::size_t i = 0; i + 1 < packets.size(); i += 2) std::swap(packets[i], packets[i + 1]);
  }
  int sent = 0;
  for (const auto& [seq, datagram] : packets) {
    // A dropped packet does not count toward `sent`, so it shifts the foreign-packet rhythm.
    if (s.drop_once.count(seq) != 0) continue;
    // Sends a payload-type-97 packet before every `foreign_every`-th packet, starting with the
    // first.
    if (s.foreign_every > 0 && sent % s.foreign_every == 0) {
      loop_->Send(to, RtpDatagram(Bytes(40, 0x5A), 0, 0, s.ssrc, 97));
    }
    for (int copy = 0; copy < (s.duplicate ? 2 : 1); ++copy) loop_->Send(to, datagram);
    // Paced a little so a loopback socket buffer never overflows.
    if (++sent % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace sim::cloud
