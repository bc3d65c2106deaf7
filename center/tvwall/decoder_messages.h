#pragma once
// What the TV wall says to a hardware decoder on its TCP port, and how a decoder answers the LAN
// probe. The client never reads a decoder's reply.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/protocol/byte_order.h"

namespace center::tvwall {

inline constexpr std::uint16_t kDecoderPort = 10022;

inline constexpr int kFirstDecoderType = 171;
inline constexpr int kLastDecoderType = 179;
// Shows four camera windows: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
inline constexpr int kFourWindowDecoder = 171;
inline constexpr int kDecoderWindows = 4;

inline constexpr std::uint8_t kSingleCameraCommand = 101;
inline constexpr std::uint8_t kFourCamerasCommand = 105;
inline constexpr std::uint8_t kResolutionCommand = 107;
inline constexpr std::uint8_t kEnlargeCommand = 110;
// Argument of message 110 that brings back the four windows.
inline constexpr int kRestoreWindows = 255;

// Output resolutions of message 107, by index.
inline constexpr std::array<const char*, 4> kResolutionNames = {"1024 * 768", "1280 * 1024",
                                                                "1440 * 900", "1920 * 1080"};

// One camera of one decoder window.
struct DecoderCameraEntry {
  engine::protocol::FixedText<64> address{};  // IPv4 text; empty = no camera
  std::uint16_t stream_port = 0;              // the camera's command port + 1
  std::uint16_t onvif = 0;                    // 1 when the camera is reached over ONVIF

  bool operator==(const DecoderCameraEntry&) const = default;
};
inline constexpr std::size_t kDecoderCameraEntrySize = 68;

void EncodeTo(const DecoderCameraEntry& entry, std::uint8_t* out);  // out holds 68 bytes
DecoderCameraEntry DecodeDecoderCameraEntry(const std::uint8_t* in);  // in holds 68 bytes

using DecoderMessage = std::vector<std::uint8_t>;

// {101, 0, 0, 74} and the camera of a single-window decoder.
DecoderMessage SingleCameraMessage(const DecoderCameraEntry& camera);
// {105, 0, 0, 278} and the cameras of windows 0 to 3 of a four-window decoder.
DecoderMessage FourCamerasMessage(const std::array<DecoderCameraEntry, kDecoderWindows>& cameras);
// {107, 0, index, 6}: output resolution 0 to 3.
DecoderMessage ResolutionMessage(int index);
// {110, 0, window, 6}: window 0 to 3 enlarged, or kRestoreWindows.
DecoderMessage EnlargeMessage(int window);

// A decoder's answer to the LAN probe as received on the interface with address `receiving`:
// byte 0 'd', byte 1 zero or the third or fourth number of `receiving`, a decoder type of 171 to
// 179 at bytes 2-3. The decoder type, or nothing when the datagram is not such an answer.
std::optional<int> ParseDecoderAnswer(std::span<const std::uint8_t> datagram, in_addr receiving);

}  // namespace center::tvwall
