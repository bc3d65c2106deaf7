#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/device_record.h"

namespace center {

inline constexpr std::size_t kMaxGroups = 16;
inline constexpr std::size_t kMaxGroupDevices = 64;
inline constexpr std::size_t kGroupNameField = 36;
// Bytes of a group name, its zero excluded; longer names are cut on a GBK character boundary.
inline constexpr std::size_t kGroupNameLimit = kGroupNameField - 1;
inline constexpr std::size_t kDeviceGroupSize = 7976;
inline constexpr std::size_t kDeviceFileSize = 127620;
inline constexpr const char* kDeviceFileName = "DeviceFile.cfg";

// One named group of the user's device list.
struct DeviceGroup {
  engine::protocol::FixedText<kGroupNameField> name{};  // GBK
  std::int32_t count = 0;
  std::array<engine::protocol::DeviceRecord, kMaxGroupDevices> devices{};
};

// The whole device list, in the byte layout of DeviceFile.cfg. Used entries are contiguous; the
// rest are zero in a file this program wrote.
struct DeviceFileImage {
  std::int32_t group_count = 0;
  std::array<DeviceGroup, kMaxGroups> groups{};

  std::size_t GroupCount() const;
  static std::size_t DeviceCount(const DeviceGroup& group);
};

using DeviceFileBytes = std::array<std::uint8_t, kDeviceFileSize>;

std::unique_ptr<DeviceFileBytes> Encode(const DeviceFileImage& image);

// Decodes the image from `bytes`; a shorter buffer fills only its own length (the rest stays
// zero). A damaged image is made safe to use: counts clamped to the format's limits, every text
// field terminated, group names cut to the name limit.
std::unique_ptr<DeviceFileImage> DecodeDeviceFileImage(engine::protocol::ByteView bytes);

// Undoes the text-mode form of the file, in which every byte 0x0A was stored as 0x0D 0x0A: each
// such pair becomes 0x0A; a lone 0x0D stays.
std::vector<std::uint8_t> RemoveCarriageReturns(engine::protocol::ByteView bytes);

// Reads `path`: a file of at most kDeviceFileSize bytes is the image itself, a longer one holds
// the text-mode form. Null when the file cannot be read (callers start from an empty list).
std::unique_ptr<DeviceFileImage> LoadDeviceFile(const std::filesystem::path& path);

// Writes the image whole and atomically, readable by the owner only (the records hold
// passwords). False, with the old file left as it was, when it could not be written.
bool SaveDeviceFile(const std::filesystem::path& path, const DeviceFileImage& image);

// Replaces `path` with `bytes` atomically, readable by the owner only, whatever mode an older
// copy had. False, with the old file left as it was, on any failure.
bool SaveOwnerOnly(const std::filesystem::path& path, engine::protocol::ByteView bytes);

// DeviceFile.cfg in the program folder.
std::filesystem::path DeviceFilePath();

// A UTF-8 group name as it goes into the file and the tree: GBK, cut to the name limit on a
// character boundary.
std::string GroupNameForFile(std::string_view utf8);

}  // namespace center
