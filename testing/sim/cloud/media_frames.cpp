/*
 * Builds the bytes a simulated cloud device sends. Numbered frames carry a pattern that
 * `FrameNumberOf` can check on arrival. `Fragment` splits a frame into payloads with their
 * headers. `RtpDatagram` and `UdtMessage` put a payload behind the 6-byte head whose bytes 4–5
 * give the total length.
 */
#include "testing/sim/cloud/media_frames.h"

#include <algorithm>

namespace sim::cloud {

SimFrame NumberedFrame(std::uint32_t number, bool key, std::size_t size) {
  SimFrame f;
  f.key = key;
  // Never under 4 bytes, so the number always fits. A size of 0 gives 4.
  f.data.resize(std::max<std::size_t>(size, 4));
  Le32(f.data, 0, number);
  // Each byte depends on number and position. For number 2 at i = 5: (14 + 5) & 0xFF = 19.
  for (std::size_t i = 4; i < f.data.size(); ++i) f.data[i] = (number * 7 + i) & 0xFF;
  return f;
}

long FrameNumberOf(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;
  const std::uint32_t number = GetLe32(data);
  for (std::size_t i = 4; i < size; ++i) {
    // A single byte off the pattern rejects the whole frame.
    if (data[i] != ((number * 7 + i) & 0xFF)) return -1;
  }
  return number;
}

std::vector<Bytes> Fragment(const SimFrame& frame, std::uint32_t* sequence, std::size_t piece,
                            std::uint32_t time_stamp_ms) {
  // Rounds up, and empty data still makes one fragment. For example, 1000 bytes in pieces of 400
  // gives 3 fragments of 400, 400 and 200.
  const std::size_t count = std::max<std::size_t>(1, (frame.data.size() + piece - 1) / piece);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = i * piece;
    const std::size_t n = std::min(piece, frame.data.size() - from);
    // The first fragment's head is 8 bytes plus the 18-byte frame header; each later fragment adds
    // only 1 kind byte.
    const std::size_t head = i == 0 ? 26 : 9;
    Bytes p(head + n, 0);
    // 0x80 is set only on the first fragment.
    p[0] = i == 0 ? 0x80 | 29 : 29;
    p[1] = static_cast<std::uint8_t>(i);
    p[2] = static_cast<std::uint8_t>(count);
    // Each fragment takes the next sequence, and the caller sees the advanced counter.
    Le32(p, 4, (*sequence)++);
    if (i == 0) {
      p[8] = frame.key ? 0x10 : 0x00;
      Le32(p, 10, time_stamp_ms);
      Le32(p, 14, static_cast<std::uint32_t>(frame.data.size()));
      Le32(p, 18, 0x2A5A1418);  // some date
      Le16(p, 24, 1);            // sub stream
    } else {
      p[8] = frame.key ? 1 : 0;
    }
    std::copy_n(frame.data.begin() + from, n, p.begin() + head);
    out.push_back(std::move(p));
  }
  return out;
}

Bytes RtpDatagram(const Bytes& payload, std::uint16_t rtp_sequence, std::uint32_t rtp_time,
                  std::uint32_t ssrc, std::uint8_t payload_type) {
  Bytes d(6 + 12 + payload.size(), 0);
  // Byte 0 marks the payload kind.
  d[0] = 1;
  Le16(d, 4, static_cast<unsigned>(d.size()));
  d[6] = 0x80;
  d[7] = payload_type;
  // The RTP fields are big-endian, unlike the little-endian length in the head.
  d[8] = rtp_sequence >> 8;
  d[9] = rtp_sequence & 0xFF;
  for (int i = 0; i < 4; ++i) {
    d[10 + i] = (rtp_time >> (24 - 8 * i)) & 0xFF;
    d[14 + i] = (ssrc >> (24 - 8 * i)) & 0xFF;
  }
  std::copy(payload.begin(), payload.end(), d.begin() + 18);
  return d;
}

Bytes UdtMessage(const Bytes& payload) {
  Bytes d(6 + payload.size(), 0);
  Le16(d, 4, static_cast<unsigned>(d.size()));
  std::copy(payload.begin(), payload.end(), d.begin() + 6);
  return d;
}

}  // namespace sim::cloud
