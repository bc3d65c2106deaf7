/*
 * Builds and reads the device's TCP frames. Every builder goes through BuildFrame, which writes
 * the start byte, the big-endian length, the type and the tick before the body; each builder picks
 * its start byte and type by mode. FrameReader::Feed drives Step through three stages: it skips to
 * a start byte, collects four length bytes that may arrive split across calls, then copies type,
 * tick and body into one buffer, after which Feed hands the frame on and resets. The two parsers
 * read the length-prefixed bodies of command frames out of a finished frame.
 */
#include "p2p/tcp_frame.h"

#include <algorithm>
#include <cstring>

#include "p2p/byte_order.h"

namespace crnat {
namespace {

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t GetBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

Bytes BuildFrame(std::uint8_t start, std::uint8_t type, std::uint32_t tick, const void* body,
                 std::size_t n) {
  Bytes out(kFrameHeadSize + n);
  out[0] = start;
  // The length counts type, tick and body but not itself or the start byte: a one-byte body gives
  // an 11-byte frame whose length field is 6.
  PutBe32(out.data() + 1, static_cast<std::uint32_t>(kMinFrameLength + n));
  out[5] = type;
  PutBe32(out.data() + 6, tick);
  if (n > 0) std::memcpy(out.data() + kFrameHeadSize, body, n);
  return out;
}

std::uint8_t StartByte(int mode) { return mode == 3 ? kFrameStartMode3 : kFrameStart; }

Bytes HeartbeatFrame(int mode, std::uint32_t tick) {
  const std::uint8_t body = 2;
  return BuildFrame(StartByte(mode), mode == 3 ? kFrameHeartbeatMode3 : kFrameHeartbeat, tick,
                    &body, 1);
}

Bytes CommandMessageFrame(int mode, std::uint32_t tick, const void* bytes, std::uint32_t n) {
  // The body carries its own big-endian count first: three bytes make a 7-byte body, a length
  // field of 12 and a 17-byte frame.
  Bytes body(4 + static_cast<std::size_t>(n));
  PutBe32(body.data(), n);
  if (n > 0) std::memcpy(body.data() + 4, bytes, n);
  return BuildFrame(StartByte(mode), kFrameCommandMsg, tick, body.data(), body.size());
}

Bytes ChannelOpenFrame(int mode, std::uint32_t tick, int channel, bool open) {
  const std::uint8_t body[2] = {static_cast<std::uint8_t>(channel), open ? std::uint8_t{1} : std::uint8_t{0}};
  return BuildFrame(StartByte(mode), kFrameChannelOpen, tick, body, sizeof body);
}

Bytes BindFrame(int mode, std::uint32_t tick, std::uint32_t client_id) {
  std::uint8_t body[4];
  PutBe32(body, client_id);
  return BuildFrame(StartByte(mode), kFrameBind, tick, body, sizeof body);
}

Bytes StreamOpenFrame(std::uint32_t tick, int channel, int stream, bool open) {
  // The three numbers of this one frame are little-endian.
  std::uint8_t body[16] = {};
  PutLe32(body, static_cast<std::uint32_t>(channel));
  PutLe32(body + 4, static_cast<std::uint32_t>(stream));
  PutLe32(body + 8, open ? 1u : 0u);
  // Sent with kFrameStart whatever the mode; the last four body bytes stay zero.
  return BuildFrame(kFrameStart, kFrameStreamOpen, tick, body, sizeof body);
}

FrameReader::FrameReader() : buffer_(kMaxFrameLength) {}

void FrameReader::Reset() {
  stage_ = Stage::kStart;
  have_ = 0;
  length_ = 0;
}

std::uint32_t FrameReader::GetTick() const { return GetBe32(buffer_.data() + 1); }

std::optional<FrameReader::StepResult> FrameReader::Step(const std::uint8_t* p, std::size_t n) {
  switch (stage_) {
    case Stage::kStart: {
      const auto* found = std::find_if(p, p + n, [](std::uint8_t b) {
        return b == kFrameStart || b == kFrameStartMode3;
      });
      if (found == p + n) return StepResult{n, false};
      stage_ = Stage::kLength;
      have_ = 0;
      // The start byte itself is consumed but not stored, so the buffer begins with the type.
      return StepResult{static_cast<std::size_t>(found - p) + 1, false};
    }
    case Stage::kLength: {
      const std::size_t take = std::min(n, sizeof length_bytes_ - have_);
      std::memcpy(length_bytes_ + have_, p, take);
      have_ += take;
      if (have_ < sizeof length_bytes_) return StepResult{take, false};
      length_ = GetBe32(length_bytes_);
      // A rejected length ends reading; the 5..0x7FFFF bounds also keep the body within buffer_,
      // which is sized once for the largest frame.
      if (length_ < kMinFrameLength || length_ > kMaxFrameLength) return std::nullopt;
      stage_ = Stage::kBody;
      have_ = 0;
      return StepResult{take, false};
    }
    case Stage::kBody: {
      // Copies only what this frame still needs, so bytes of the next frame remain for the
      // following Step.
      const std::size_t take = std::min<std::size_t>(n, length_ - have_);
      std::memcpy(buffer_.data() + have_, p, take);
      have_ += take;
      return StepResult{take, have_ == length_};
    }
  }
  return std::nullopt;
}

std::optional<CommandMessage> ParseCommandMessage(const Frame& frame) {
  // Checked before subtracting so the unsigned length - 4 cannot wrap.
  if (frame.length < 4) return std::nullopt;
  const std::uint32_t n = GetBe32(frame.body);
  if (n > frame.length - 4) return std::nullopt;
  return CommandMessage{n, frame.body + 4};
}

std::optional<CommandData> ParseCommandData(const Frame& frame) {
  if (frame.length < 6) return std::nullopt;
  const std::uint32_t n = GetBe32(frame.body);
  if (n > frame.length - 6) return std::nullopt;
  return CommandData{n, frame.body[4], frame.body[5], frame.body + 6, frame.tick};
}

}  // namespace crnat
