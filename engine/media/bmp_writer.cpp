/*
 * Turns a packed YUY2 picture into a 24-bit bottom-up bitmap and saves it. EncodeYuy2Frame checks
 * the size and allocates the whole file. It writes the 14-byte file header, takes the 40-byte info
 * header from FillInfoHeader and the pixels from Yuy2ToBgr24. RowStride and ImageSize give every
 * step the same padded sizes. SaveYuy2Frame writes that buffer to a newly created file and removes
 * the file when the write or the close fails. SnapshotFileName builds a UTC time name under a
 * folder.
 */
#include "engine/media/bmp_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "platform/win/new_file.h"

namespace engine {
namespace {

// This is the value stored at byte 10 of the file header, where the pixels begin.
static_assert(CBmpWriter::kPixelOffset == 54);

void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// 704 x 576 gives 2112 x 576 = 1,216,512. At kMaxSide the product is 49,152 x 16,384 =
// 805,306,368, still within 32 bits.
std::uint32_t ImageSize(int width, int height) {
  return static_cast<std::uint32_t>(CBmpWriter::RowStride(width) *
                                    static_cast<std::size_t>(height));
}

// Truncates toward zero before clamping: 238.02 gives 238, -87.2 gives 0, and 433 gives 255.
std::uint8_t Channel(double value) {
  const int truncated = static_cast<int>(value);
  return static_cast<std::uint8_t>(std::clamp(truncated, 0, 255));
}

// Y is used without an offset, and U and V arrive already centred on 0. Bytes go blue, green, red,
// the bitmap's pixel order.
void PutBgr(std::uint8_t* out, int y, int u, int v) {
  out[0] = Channel(y + 1.772 * u);
  out[1] = Channel(y - 0.34414 * u - 0.71414 * v);
  out[2] = Channel(y + 1.402 * v);
}

// Snapshots taken within one millisecond, or names already in use, get "_1" to "_99".
constexpr int kMaxNameSuffix = 99;

}  // namespace

// Three bytes a pixel, rounded up to a multiple of 4: width 3 gives 9 -> 12, width 4 gives 12.
std::size_t CBmpWriter::RowStride(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

void CBmpWriter::FillInfoHeader(std::array<std::uint8_t, kInfoHeaderSize>& header, int width,
                                int height) {
  // Clears the fields this code leaves at zero, bytes 24 to 39.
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
  // Two bytes per pixel; each pair of pixels is stored as Y0 U Y1 V.
  const std::size_t in_stride = static_cast<std::size_t>(width) * 2;
  const std::size_t out_stride = RowStride(width);
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = yuy2 + static_cast<std::size_t>(row) * in_stride;
    // Input row 0 lands in the last output row, which is what makes the bitmap bottom-up.
    std::uint8_t* o = out + static_cast<std::size_t>(height - 1 - row) * out_stride;
    int x = 0;
    for (; x + 1 < width; x += 2, in += 4, o += 6) {
      // Both pixels of a pair share its U and V.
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
    // Zeroes from after the last pixel to the row's end, the padding that RowStride added.
    std::fill(o, out + static_cast<std::size_t>(height - row) * out_stride, 0);
  }
}

std::vector<std::uint8_t> CBmpWriter::EncodeYuy2Frame(int width, int height,
                                                      const std::uint8_t* yuy2) {
  // The kMaxSide bound keeps ImageSize and the file size within 32 bits.
  if (yuy2 == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    return {};
  }
  const std::uint32_t image_size = ImageSize(width, height);
  std::vector<std::uint8_t> file;
  try {
    // The vector is zero-filled, so the reserved header bytes 6 to 9 stay 0.
    file.resize(kPixelOffset + image_size);
  } catch (const std::bad_alloc&) {
    // A big picture on a machine short of memory is a failed snapshot, not the program's end.
    return {};
  }
  file[0] = 'B';
  file[1] = 'M';
  PutLe32(&file[2], static_cast<std::uint32_t>(kPixelOffset) + image_size);
  PutLe32(&file[10], static_cast<std::uint32_t>(kPixelOffset));
  std::array<std::uint8_t, kInfoHeaderSize> info_header{};
  FillInfoHeader(info_header, width, height);
  std::copy(info_header.begin(), info_header.end(), file.begin() + kFileHeaderSize);
  Yuy2ToBgr24(width, height, file.data() + kPixelOffset, yuy2);
  return file;
}

int CBmpWriter::SaveYuy2Frame(const char* file_name, int width, int height,
                              const std::uint8_t* yuy2, std::string* written) {
  if (file_name == nullptr) return 0;
  const std::vector<std::uint8_t> bytes = EncodeYuy2Frame(width, height, yuy2);
  if (bytes.empty()) return 0;
  const platform::win::NewFile file =
      platform::win::CreateNewFile(file_name, 0644, kMaxNameSuffix);
  if (file.fd < 0) return 0;
  std::size_t done = 0;
  // write may take fewer bytes than asked. The loop resumes at `done`, retries when interrupted,
  // and stops on a 0 return or any other error.
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A failed close also fails the save, and the new file is removed.
  const bool closed = ::close(file.fd) == 0;
  if (done != bytes.size() || !closed) {
    ::unlink(file.path.c_str());  // the file this call made, never an earlier one
    return 0;
  }
  if (written != nullptr) *written = file.path.string();
  return 1;
}

std::string SnapshotFileName(const std::string& folder,
                             std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the second, printed without padding: 7 ms gives "-7", and 42 ms gives
  // "-42".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      now.time_since_epoch()) % 1000;
  std::tm utc{};
  // gmtime_r fills a struct the caller owns, so concurrent calls do not share one.
  gmtime_r(&seconds, &utc);
  char name[64];
  std::snprintf(name, sizeof name, "%d%02d%02d-%02d%02d%02d-%d.bmp", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms.count()));
  std::string path = folder;
  // An empty folder gives the bare file name.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + name;
}

}  // namespace engine
