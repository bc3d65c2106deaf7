#pragma once
// An AVI file read back with libavformat's demuxer: its stream formats and every packet with
// the key-frame flag its index gives.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace test_media {

struct AviPacket {
  bool video = false;
  bool key = false;
  std::vector<std::uint8_t> bytes;
};

struct AviReadBack {
  bool opened = false;
  std::uint32_t video_tag = 0;
  int width = 0;
  int height = 0;
  double frame_rate = 0;
  int audio_rate = 0;
  int audio_channels = 0;
  bool audio_pcm16 = false;
  std::vector<AviPacket> packets;

  std::vector<AviPacket> Video() const;
  // Every audio byte, in order.
  std::vector<std::uint8_t> Audio() const;
};

AviReadBack ReadAvi(const std::filesystem::path& path);

}  // namespace test_media
