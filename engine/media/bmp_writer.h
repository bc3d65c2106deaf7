#pragma once
// Snapshots: a packed YUY2 picture saved as a 24-bit bottom-up Windows bitmap.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class CBmpWriter {
 public:
  static constexpr std::size_t kFileHeaderSize = 14;
  static constexpr std::size_t kInfoHeaderSize = 40;
  static constexpr std::size_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize;
  static constexpr int kMaxSide = 16384;

  // 1 when the file was written, 0 when the name or picture is null, the size is out of range,
  // or the file cannot be written. The file is always a new one (platform::win::CreateNewFile):
  // when the name is taken, by an earlier snapshot or by anything another user put in the folder,
  // the picture gets the next free name "<name>_1.bmp", "<name>_2.bmp", ...; `written`, when
  // given, receives the name used.
  static int SaveYuy2Frame(const char* file_name, int width, int height,
                           const std::uint8_t* yuy2, std::string* written = nullptr);

  // The whole bitmap file in memory; empty when the picture is null, out of range or too big for
  // the memory there is.
  static std::vector<std::uint8_t> EncodeYuy2Frame(int width, int height,
                                                   const std::uint8_t* yuy2);

  static void FillInfoHeader(std::array<std::uint8_t, kInfoHeaderSize>& header, int width,
                             int height);

  // Writes height rows of RowStride(width) bytes at out, the last picture row first, each
  // pixel blue, green, red, the row's tail zero-padded to a multiple of 4 bytes.
  static void Yuy2ToBgr24(int width, int height, std::uint8_t* out, const std::uint8_t* yuy2);

  static std::size_t RowStride(int width);
};

// "<folder>/<yyyymmdd>-<hhmmss>-<ms>.bmp" from the UTC time, the snapshot name of every view; a
// folder that already ends with '/' gets no second one.
std::string SnapshotFileName(const std::string& folder,
                             std::chrono::system_clock::time_point now);

}  // namespace engine
