/*
 * Converts the wall plan between its in-memory image and the fixed 28928-byte file of 64 records.
 * Encode writes each record at its offset. DecodeTvFileImage zero-pads short input, decodes every
 * record, then MakeSafe repairs the result for the grid side. LoadTvFile reads up to twice the
 * image size and strips carriage returns when more than an image was read. SaveTvFile writes the
 * encoded bytes through SaveOwnerOnly.
 */
#include "center/tvwall/tv_file.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "center/devicefile/device_file.h"
#include "center/tvwall/tv_layout.h"
#include "platform/win/gbk.h"
#include "platform/win/module_path.h"

namespace center::tvwall {
namespace {

using engine::protocol::ByteView;
using engine::protocol::LoadI32;
using engine::protocol::StoreI32;

// Offsets within a 452-byte record. Master is at 0, code at 4, the two marks at 8 and 9, reserved
// at 10 and 11, then these fields. Four 32-byte names from 52 end at 180, where the camera entries
// begin, as the first assert checks.
constexpr std::size_t kTypeAt = 12;
constexpr std::size_t kWindowsAt = 16;
constexpr std::size_t kDecoderAddressAt = 20;
constexpr std::size_t kNamesAt = 52;
constexpr std::size_t kCamerasAt = 180;
static_assert(kCamerasAt + kDecoderWindows * kDecoderCameraEntrySize == kTvScreenRecordSize);
static_assert(kTvScreens * kTvScreenRecordSize == kTvFileSize);

// A text-mode file stores at most two bytes for each byte of the image.
constexpr std::size_t kMaxFileRead = 2 * kTvFileSize;

// The reserved bytes are copied through, so a record decoded and encoded again keeps them.
void EncodeTo(const TvScreenRecord& r, std::uint8_t* p) {
  StoreI32(p, r.master);
  StoreI32(p + 4, r.code);
  p[8] = r.paint_mark;
  p[9] = r.decoder_bound;
  std::copy(r.reserved.begin(), r.reserved.end(), p + 10);
  StoreI32(p + kTypeAt, r.decoder_type);
  StoreI32(p + kWindowsAt, r.camera_windows);
  engine::protocol::StoreText(p + kDecoderAddressAt, r.decoder_address);
  for (std::size_t w = 0; w < kDecoderWindows; ++w) {
    engine::protocol::StoreText(p + kNamesAt + w * 32, r.camera_names[w]);
    EncodeTo(r.cameras[w], p + kCamerasAt + w * kDecoderCameraEntrySize);
  }
}

TvScreenRecord DecodeScreen(const std::uint8_t* p) {
  TvScreenRecord r;
  r.master = LoadI32(p);
  r.code = LoadI32(p + 4);
  r.paint_mark = p[8];
  r.decoder_bound = p[9];
  std::copy_n(p + 10, r.reserved.size(), r.reserved.begin());
  r.decoder_type = LoadI32(p + kTypeAt);
  r.camera_windows = LoadI32(p + kWindowsAt);
  engine::protocol::LoadText(r.decoder_address, p + kDecoderAddressAt);
  for (std::size_t w = 0; w < kDecoderWindows; ++w) {
    engine::protocol::LoadText(r.camera_names[w], p + kNamesAt + w * 32);
    r.cameras[w] = DecodeDecoderCameraEntry(p + kCamerasAt + w * kDecoderCameraEntrySize);
  }
  return r;
}

// Gives a field without a terminator one, cut on a GBK character boundary. A terminated field
// keeps its bytes, so a sound file reads and writes back unchanged.
template <std::size_t N>
void Terminate(engine::protocol::FixedText<N>& field) {
  // A field shorter than N already holds a terminator. A field of N non-zero bytes keeps the
  // longest GBK-whole prefix of at most N - 1 bytes, and the rest is zeroed.
  if (engine::protocol::TextOf(field).size() < N) return;
  const std::size_t keep =
      platform::win::GbkPrefixLength(std::string_view(field.data(), N), N - 1);
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(keep), field.end(), '\0');
}

// A record that claims a group must lie inside that group, and the group inside the grid.
bool GroupFits(const TvScreenRecord& r, int screen, int side) {
  // A record with no group fits anywhere, and an unknown code never fits. Otherwise GroupScreens
  // comes back empty when the group leaves the grid. For example, screen 5 with code 2 x 2 and
  // master 4 on a 3 x 3 grid lies in 4, 5, 7, 8 and fits.
  if (r.code == kNoGroup) return true;
  if (!IsLayoutCode(r.code)) return false;
  const std::vector<int> screens = GroupScreens(r.code, r.master, side);
  return std::find(screens.begin(), screens.end(), screen) != screens.end();
}

void MakeSafe(TvFileImage& image, int side) {
  const int used = side * side;
  for (int k = 0; k < static_cast<int>(kTvScreens); ++k) {
    TvScreenRecord& r = image.screens[static_cast<std::size_t>(k)];
    // The paint mark matters only during a paint pass, so a stored one is discarded.
    r.paint_mark = 0;
    r.camera_windows = std::clamp(r.camera_windows, 0, kDecoderWindows);
    Terminate(r.decoder_address);
    for (std::size_t w = 0; w < kDecoderWindows; ++w) {
      Terminate(r.camera_names[w]);
      Terminate(r.cameras[w].address);
    }
    // Only screens of the grid are checked against groups. With side 3, records 9 to 63 are
    // terminated and clamped but otherwise kept.
    if (k < used && !GroupFits(r, k, side)) r = TvScreenRecord{};
  }
}

}  // namespace

std::unique_ptr<TvFileBytes> Encode(const TvFileImage& image) {
  auto out = std::make_unique<TvFileBytes>();
  for (std::size_t k = 0; k < kTvScreens; ++k) {
    EncodeTo(image.screens[k], out->data() + k * kTvScreenRecordSize);
  }
  return out;
}

std::unique_ptr<TvFileImage> DecodeTvFileImage(ByteView bytes, int side) {
  auto full = std::make_unique<TvFileBytes>();
  // The zero-filled copy lets a short buffer decode with zeros past its end; bytes beyond the
  // image size are ignored.
  full->fill(0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), kTvFileSize), full->begin());
  auto image = std::make_unique<TvFileImage>();
  for (std::size_t k = 0; k < kTvScreens; ++k) {
    image->screens[k] = DecodeScreen(full->data() + k * kTvScreenRecordSize);
  }
  // Clamping the side here prevents a zero side from dividing by zero in the grid checks.
  MakeSafe(*image, ClampGridSide(side));
  return image;
}

bool LoadTvFile(const std::filesystem::path& path, int side, TvFileImage* image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes(kMaxFileRead);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Only bad() fails the load; a file shorter than the buffer ends in eof and is read as far as it
  // goes.
  if (in.bad()) return false;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A read of at most the image size is taken as the raw image. Only a longer one is treated as
  // the text-mode form.
  if (bytes.size() > kTvFileSize) bytes = RemoveCarriageReturns(bytes);
  *image = *DecodeTvFileImage(bytes, side);
  return true;
}

bool SaveTvFile(const std::filesystem::path& path, const TvFileImage& image) {
  return SaveOwnerOnly(path, *Encode(image));
}

std::filesystem::path TvFilePath() { return platform::win::SettingsFolder() / kTvFileName; }

}  // namespace center::tvwall
