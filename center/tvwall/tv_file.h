#pragma once
// TvFile.cfg: the TV wall's plan as one fixed-size image of 64 screen records. The settings page
// draws the plan, the TV wall window puts cameras on it; both read and write the same file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "center/tvwall/decoder_messages.h"
#include "engine/protocol/byte_order.h"

namespace center::tvwall {

inline constexpr std::size_t kTvScreens = 64;
inline constexpr std::size_t kTvScreenRecordSize = 452;
inline constexpr std::size_t kTvFileSize = 28928;
inline constexpr const char* kTvFileName = "TvFile.cfg";
inline constexpr std::size_t kCameraNameChars = 31;

// One screen of the wall. Every screen of a group carries the same master, code, decoder and
// cameras.
struct TvScreenRecord {
  std::int32_t master = 0;       // the group's top-left screen; -1 (or code 0) for none
  std::int32_t code = 0;         // layout code of the group, 0 none
  std::uint8_t paint_mark = 0;   // set during a paint pass only; 0 in the file
  std::uint8_t decoder_bound = 0;
  std::array<std::uint8_t, 2> reserved{};
  std::int32_t decoder_type = 0;     // 171 to 179 as the decoder reported it
  std::int32_t camera_windows = 0;   // 0 until a camera is placed, then 4 (type 171) or 1
  engine::protocol::FixedText<32> decoder_address{};
  std::array<engine::protocol::FixedText<32>, kDecoderWindows> camera_names{};  // GBK
  std::array<DecoderCameraEntry, kDecoderWindows> cameras{};

  bool operator==(const TvScreenRecord&) const = default;
};

struct TvFileImage {
  std::array<TvScreenRecord, kTvScreens> screens{};
  bool operator==(const TvFileImage&) const = default;
};

using TvFileBytes = std::array<std::uint8_t, kTvFileSize>;

std::unique_ptr<TvFileBytes> Encode(const TvFileImage& image);

// Decodes the image from `bytes`; a shorter buffer fills only its own length (the rest stays
// zero). A damaged plan is made safe for a grid of `side` x `side` screens: every text field is
// terminated, camera-window counts are clamped to 0..4, and a record whose master, code or group
// does not fit that grid is dropped (zeroed, as a deleted group is). A sound plan decodes to the
// bytes it came from.
std::unique_ptr<TvFileImage> DecodeTvFileImage(engine::protocol::ByteView bytes, int side);

// Reads `path` into `image`: a file of at most kTvFileSize bytes is the image itself, a longer
// one holds the text-mode form (0x0D before every 0x0A). A missing or unreadable file leaves
// `image` as it was and answers false.
bool LoadTvFile(const std::filesystem::path& path, int side, TvFileImage* image);

// Writes the image whole and atomically, readable by the owner only. False, with the old file
// left as it was, when it could not be written.
bool SaveTvFile(const std::filesystem::path& path, const TvFileImage& image);

// TvFile.cfg in the program folder.
std::filesystem::path TvFilePath();

}  // namespace center::tvwall
