#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace crnat {

// The device TCP framing: start byte, big-endian length L of what follows it, type, big-endian
// tick, then L - 5 body bytes.
inline constexpr std::uint8_t kFrameStart = 0xAA;
inline constexpr std::uint8_t kFrameStartMode3 = 0xAB;
inline constexpr std::size_t kFrameHeadSize = 10;
inline constexpr std::uint32_t kMinFrameLength = 5;  // type and tick
inline constexpr std::uint32_t kMaxFrameLength = 0x7FFFF;

enum FrameType : std::uint8_t {
  kFrameCommandMsg = 0,
  kFrameCommandData = 1,
  kFrameHeartbeat = 2,
  kFrameChannelOpen = 4,
  kFrameBind = 5,
  kFrameHeartbeatMode3 = 7,
  kFrameRefused = 8,
  kFrameStreamOpen = 10,
};

using Bytes = std::vector<std::uint8_t>;

Bytes BuildFrame(std::uint8_t start, std::uint8_t type, std::uint32_t tick, const void* body,
                 std::size_t n);
std::uint8_t StartByte(int mode);
Bytes HeartbeatFrame(int mode, std::uint32_t tick);
Bytes CommandMessageFrame(int mode, std::uint32_t tick, const void* bytes, std::uint32_t n);
Bytes ChannelOpenFrame(int mode, std::uint32_t tick, int channel, bool open);
Bytes BindFrame(int mode, std::uint32_t tick, std::uint32_t client_id);
Bytes StreamOpenFrame(std::uint32_t tick, int channel, int stream, bool open);

struct Frame {
  std::uint8_t type;
  std::uint32_t tick;
  const std::uint8_t* body;
  std::size_t length;
};

// Reassembles frames from a byte stream: bytes before a start byte are skipped; a frame is
// handed on once all L bytes are in.
class FrameReader {
 public:
  FrameReader();
  // Calls on_frame for each complete frame; false (stop reading) when a length is below 5 or
  // above the maximum.
  template <class OnFrame>
  bool Feed(const std::uint8_t* p, std::size_t n, OnFrame&& on_frame) {
    for (std::size_t i = 0; i < n;) {
      const auto step = Step(p + i, n - i);
      if (!step) return false;
      i += step->consumed;
      if (step->complete) {
        on_frame(Frame{buffer_[0], GetTick(), buffer_.data() + 5, length_ - kMinFrameLength});
        Reset();
      }
    }
    return true;
  }

 private:
  struct StepResult {
    std::size_t consumed;
    bool complete;
  };
  std::optional<StepResult> Step(const std::uint8_t* p, std::size_t n);
  std::uint32_t GetTick() const;
  void Reset();

  enum class Stage { kStart, kLength, kBody };
  Stage stage_ = Stage::kStart;
  std::uint8_t length_bytes_[4] = {};
  std::size_t have_ = 0;
  std::uint32_t length_ = 0;
  Bytes buffer_;  // room for the largest frame, allocated once
};

// Command message body: uint32 n, then n bytes.
struct CommandMessage {
  std::uint32_t n;
  const std::uint8_t* bytes;
};
std::optional<CommandMessage> ParseCommandMessage(const Frame& frame);

// Command data body: uint32 n, two type bytes, then n bytes.
struct CommandData {
  std::uint32_t n;
  std::uint8_t type1;
  std::uint8_t type2;
  const std::uint8_t* bytes;
  std::uint32_t tick;
};
std::optional<CommandData> ParseCommandData(const Frame& frame);

}  // namespace crnat
