// Frames from a device reach DecodeFrame as they arrive: any bytes must give a picture of the
// configured size or none, never a read or write out of bounds.
//
// Input: codec byte, size choice, then payloads each led by a 16-bit little-endian length
// (a length past the end takes what is left).

#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/decode/video_decoder.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  static constexpr std::pair<int, int> kSizes[] = {{352, 288}, {176, 144}, {351, 33}, {720, 576}};
  const auto [width, height] = kSizes[data[1] % 4];
  auto decoder = engine::CreateVideoDecoder(data[0]);
  if (!decoder->InitDecode(width, height)) return 0;

  unsigned checksum = 0;
  std::size_t at = 2;
  while (at + 2 <= size) {
    std::size_t length = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    std::uint8_t* picture = nullptr;
    decoder->DecodeFrame(data + at, static_cast<int>(length), &picture);
    if (picture != nullptr) {
      // Touch the whole picture: it must really be width x height x 2 bytes.
      for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height * 2; i += 61) {
        checksum += picture[i];
      }
      checksum += picture[static_cast<std::size_t>(width) * height * 2 - 1];
    }
    at += length;
  }
  return static_cast<int>(checksum & 0);
}
