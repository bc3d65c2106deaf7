#include "engine/media/bmp_writer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

namespace engine {
namespace {

static_assert(CBmpWriter::kPixelOffset == 54);

void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t ImageSize(int width, int height) {
  return static_cast<std::uint32_t>(CBmpWriter::RowStride(width) *
                                    static_cast<std::size_t>(height));
}

std::uint8_t Channel(double value) {
  const int truncated = static_cast<int>(value);
  return static_cast<std::uint8_t>(std::clamp(truncated, 0, 255));
}

void PutBgr(std::uint8_t* out, int y, int u, int v) {
  out[0] = Channel(y + 1.772 * u);
  out[1] = Channel(y - 0.34414 * u - 0.71414 * v);
  out[2] = Channel(y + 1.402 * v);
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::size_t CBmpWriter::RowStride(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

void CBmpWriter::FillInfoHeader(std::array<std::uint8_t, kInfoHeaderSize>& header, int width,
                                int height) {
  header.fill(0);
  PutLe32(&header[0], static_cast<std::uint32_t>(kInfoHeaderSize));
  PutLe32(&header[4], static_cast<std::uint32_t>(width));
  PutLe32(&header[8], static_cast<std::uint32_t>(height));  // positive: bottom row first
  PutLe16(&header[12], 1);                                  // planes
  PutLe16(&header[14], 24);                                 // bits per pixel
  PutLe32(&header[16], 0);                                  // no compression
  PutLe32(&header[20], ImageSize(width, height));
}

void CBmpWriter::Yuy2ToBgr24(int width, int height, std::uint8_t* out,
                             const std::uint8_t* yuy2) {
  const std::size_t in_stride = static_cast<std::size_t>(width) * 2;
  const std::size_t out_stride = RowStride(width);
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = yuy2 + static_cast<std::size_t>(row) * in_stride;
    std::uint8_t* o = out + static_cast<std::size_t>(height - 1 - row) * out_stride;
    int x = 0;
    for (; x + 1 < width; x += 2, in += 4, o += 6) {
      const int u = in[1] - 128, v = in[3] - 128;
      PutBgr(o, in[0], u, v);
      PutBgr(o + 3, in[2], u, v);
    }
    if (x < width) {
      // An odd width ends in half a pair (Y, U): its V is taken from the pair before.
      const int v = width > 1 ? in[-1] - 128 : 0;
      PutBgr(o, in[0], in[1] - 128, v);
      o += 3;
    }
    std::fill(o, out + static_cast<std::size_t>(height - row) * out_stride, 0);
  }
}

int CBmpWriter::SaveYuy2Frame(const char* file_name, int width, int height,
                              const std::uint8_t* yuy2) {
  if (file_name == nullptr || yuy2 == nullptr || width <= 0 || height <= 0 ||
      width > kMaxSide || height > kMaxSide) {
    return 0;
  }
  const std::uint32_t image_size = ImageSize(width, height);
  std::vector<std::uint8_t> pixels;
  try {
    pixels.resize(image_size);
  } catch (const std::bad_alloc&) {
    // A big picture on a machine short of memory is a failed snapshot, not the program's end.
    return 0;
  }
  Yuy2ToBgr24(width, height, pixels.data(), yuy2);

  std::array<std::uint8_t, kFileHeaderSize> file_header{};
  file_header[0] = 'B';
  file_header[1] = 'M';
  PutLe32(&file_header[2], static_cast<std::uint32_t>(kPixelOffset) + image_size);
  PutLe32(&file_header[10], static_cast<std::uint32_t>(kPixelOffset));
  std::array<std::uint8_t, kInfoHeaderSize> info_header{};
  FillInfoHeader(info_header, width, height);

  std::unique_ptr<std::FILE, FileClose> file(std::fopen(file_name, "wb"));
  if (!file) return 0;
  const bool written =
      std::fwrite(file_header.data(), 1, file_header.size(), file.get()) == file_header.size() &&
      std::fwrite(info_header.data(), 1, info_header.size(), file.get()) == info_header.size() &&
      std::fwrite(pixels.data(), 1, pixels.size(), file.get()) == pixels.size();
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    std::remove(file_name);
    return 0;
  }
  return 1;
}

std::string SnapshotFileName(const std::string& folder,
                             std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      now.time_since_epoch()) % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char name[64];
  std::snprintf(name, sizeof name, "%d%02d%02d-%02d%02d%02d-%d.bmp", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms.count()));
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + name;
}

}  // namespace engine
