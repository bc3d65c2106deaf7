/*
 * Converts the device list between its fixed-size byte image and DeviceFileImage, and loads and
 * saves that image. Loading reads up to twice the image size and strips CR LF pairs when the file
 * is longer than an image. Decoding then zero-pads short input, reads every group and record slot
 * whether counted or not, and runs MakeSafe over the result. Encoding writes only the counted
 * groups and records into a zeroed buffer. Saving passes the bytes to SaveOwnerOnly for an atomic
 * replace with mode 0600.
 */
#include "center/devicefile/device_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/win/atomic_file.h"
#include "platform/win/gbk.h"
#include "platform/win/module_path.h"

namespace center {
namespace {

using engine::protocol::ByteView;
using engine::protocol::kDeviceRecordSize;
using engine::protocol::LoadI32;
using engine::protocol::StoreI32;

// Layout: a 4-byte group count, then kMaxGroups blocks of kDeviceGroupSize bytes. Each block holds
// the 36-byte name, the 4-byte device count at offset 36, and the records from offset 40. The
// asserts pin the sizes: 40 + 64 × 124 = 7976, so records are 124 bytes, and 4 + 16 × 7976 =
// 127620.
constexpr std::size_t kGroupsAt = 4;
constexpr std::size_t kGroupCountAt = kGroupNameField;
constexpr std::size_t kGroupDevicesAt = kGroupCountAt + 4;
static_assert(kGroupDevicesAt + kMaxGroupDevices * kDeviceRecordSize == kDeviceGroupSize);
static_assert(kGroupsAt + kMaxGroups * kDeviceGroupSize == kDeviceFileSize);

// A text-mode file stores at most two bytes for each byte of the image.
constexpr std::size_t kMaxFileRead = 2 * kDeviceFileSize;

// Zero or negative counts give 0 and large ones are capped. For example, 70 with limit 64 gives
// 64, and -3 gives 0.
std::size_t Clamp(std::int32_t count, std::size_t limit) {
  if (count <= 0) return 0;
  return std::min(static_cast<std::size_t>(count), limit);
}

// Gives a field without a terminator one, cut on a GBK character boundary. A terminated field
// keeps its bytes, so a sound file reads and writes back unchanged.
template <std::size_t N>
void Terminate(engine::protocol::FixedText<N>& field) {
  const std::string_view text = engine::protocol::TextOf(field);
  // Only a text filling all N bytes is changed. It is cut to at most N - 1 bytes on a GBK
  // boundary, and everything after the cut, including the last byte, is zeroed.
  if (text.size() < N) return;
  const std::size_t keep = platform::win::GbkPrefixLength(text, N - 1);
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(keep), field.end(), '\0');
}

void MakeSafe(DeviceFileImage& image) {
  // The clamped counts are written back into the image, so later code can rely on the stored
  // counts being in range.
  image.group_count = static_cast<std::int32_t>(Clamp(image.group_count, kMaxGroups));
  // Every slot is terminated, counted or not, because decoding fills all of them from the file.
  for (DeviceGroup& group : image.groups) {
    group.count = static_cast<std::int32_t>(Clamp(group.count, kMaxGroupDevices));
    Terminate(group.name);
    for (engine::protocol::DeviceRecord& record : group.devices) {
      Terminate(record.name);
      Terminate(record.address);
      Terminate(record.user);
      Terminate(record.password);
    }
  }
}

}  // namespace

// Counts are clamped again on every read, so an image with bad counts built in memory still cannot
// index past the arrays.
std::size_t DeviceFileImage::GroupCount() const { return Clamp(group_count, kMaxGroups); }

std::size_t DeviceFileImage::DeviceCount(const DeviceGroup& group) {
  return Clamp(group.count, kMaxGroupDevices);
}

std::unique_ptr<DeviceFileBytes> Encode(const DeviceFileImage& image) {
  auto out = std::make_unique<DeviceFileBytes>();
  // Zeroing first is what leaves unused groups and records all zero.
  out->fill(0);
  std::uint8_t* p = out->data();
  StoreI32(p, image.group_count);
  // Unused groups and records stay all zero: an empty record's defaults (its protocol field)
  // are not written into the file.
  for (std::size_t g = 0; g < image.GroupCount(); ++g) {
    const DeviceGroup& group = image.groups[g];
    std::uint8_t* at = p + kGroupsAt + g * kDeviceGroupSize;
    engine::protocol::StoreText(at, group.name);
    StoreI32(at + kGroupCountAt, group.count);
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(group); ++d) {
      const auto record = engine::protocol::Encode(group.devices[d]);
      std::copy(record.begin(), record.end(), at + kGroupDevicesAt + d * kDeviceRecordSize);
    }
  }
  return out;
}

std::unique_ptr<DeviceFileImage> DecodeDeviceFileImage(ByteView bytes) {
  auto full = std::make_unique<DeviceFileBytes>();
  full->fill(0);
  // At most kDeviceFileSize bytes are used; extra input is ignored. For example, a 100-byte input
  // fills only the group count and the start of the first group name.
  std::copy_n(bytes.begin(), std::min(bytes.size(), kDeviceFileSize), full->begin());

  auto image = std::make_unique<DeviceFileImage>();
  const std::uint8_t* p = full->data();
  image->group_count = LoadI32(p);
  // All 16 groups and all 64 records per group are decoded regardless of the stored counts.
  for (std::size_t g = 0; g < kMaxGroups; ++g) {
    DeviceGroup& group = image->groups[g];
    const std::uint8_t* at = p + kGroupsAt + g * kDeviceGroupSize;
    engine::protocol::LoadText(group.name, at);
    group.count = LoadI32(at + kGroupCountAt);
    for (std::size_t d = 0; d < kMaxGroupDevices; ++d) {
      const ByteView record(at + kGroupDevicesAt + d * kDeviceRecordSize, kDeviceRecordSize);
      group.devices[d] = *engine::protocol::DecodeDeviceRecord(record);
    }
  }
  MakeSafe(*image);
  return image;
}

std::vector<std::uint8_t> RemoveCarriageReturns(ByteView bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Only a 0x0D directly followed by 0x0A is dropped, so 0D 0D 0A becomes 0D 0A and a trailing
    // 0D stays.
    if (bytes[i] == 0x0D && i + 1 < bytes.size() && bytes[i + 1] == 0x0A) continue;
    out.push_back(bytes[i]);
  }
  return out;
}

std::unique_ptr<DeviceFileImage> LoadDeviceFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  // A buffer of 255240 bytes holds the largest text-mode form; anything beyond it is not read.
  std::vector<std::uint8_t> bytes(kMaxFileRead);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short file sets eof and fail but not bad, so it is still decoded; only a real read error
  // gives null.
  if (in.bad()) return nullptr;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // The choice depends on length alone. A file of exactly 127620 bytes is decoded as the image,
  // even if it contains 0D 0A pairs.
  if (bytes.size() > kDeviceFileSize) bytes = RemoveCarriageReturns(bytes);
  return DecodeDeviceFileImage(bytes);
}

bool SaveOwnerOnly(const std::filesystem::path& path, ByteView bytes) {
  return platform::win::ReplaceFileContents(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
}

bool SaveDeviceFile(const std::filesystem::path& path, const DeviceFileImage& image) {
  const auto bytes = Encode(image);
  return SaveOwnerOnly(path, *bytes);
}

std::filesystem::path DeviceFilePath() {
  return platform::win::SettingsFolder() / kDeviceFileName;
}

std::string GroupNameForFile(std::string_view utf8) {
  // kGroupNameLimit is 35 bytes, leaving room for the zero in the 36-byte field.
  return platform::win::Utf8ToGbkCut(utf8, kGroupNameLimit);
}

}  // namespace center
