#include "engine/protocol/nvr_channel_table.h"

#include <algorithm>

namespace engine::protocol {
namespace {

constexpr std::size_t kEntriesAt = 4;
constexpr std::size_t kNameAt = 18;
constexpr std::size_t kAddressAt = 54;
constexpr std::size_t kPortAt = 102;
constexpr std::size_t kUserAt = 114;
constexpr std::size_t kPasswordAt = 127;

template <std::size_t N>
void LoadTerminated(FixedText<N>& field, const std::uint8_t* p) {
  LoadText(field, p);
  field[N - 1] = '\0';
}

}  // namespace

std::size_t NvrChannelCount(ByteView table) {
  if (table.size() < kEntriesAt) return 0;
  const std::int32_t count = LoadI32(table.data());
  if (count <= 0) return 0;
  const std::size_t held = (table.size() - kEntriesAt) / kNvrChannelEntrySize;
  return std::min({static_cast<std::size_t>(count), held, kMaxNvrChannels});
}

std::optional<NvrChannelEntry> DecodeNvrChannelEntry(ByteView table, std::size_t index) {
  if (index >= NvrChannelCount(table)) return std::nullopt;
  const std::uint8_t* p = table.data() + kEntriesAt + index * kNvrChannelEntrySize;
  NvrChannelEntry entry;
  LoadTerminated(entry.name, p + kNameAt);
  LoadTerminated(entry.address, p + kAddressAt);
  entry.port = LoadI32(p + kPortAt);
  LoadTerminated(entry.user, p + kUserAt);
  LoadTerminated(entry.password, p + kPasswordAt);
  return entry;
}

std::optional<DeviceRecord> NvrChannelCamera(ByteView table, std::size_t index) {
  const auto entry = DecodeNvrChannelEntry(table, index);
  if (!entry) return std::nullopt;
  DeviceRecord camera;
  camera.device_type = kDeviceTypeIpCam;
  SetText(camera.name, TextOf(entry->name));
  SetText(camera.address, TextOf(entry->address));
  camera.port = entry->port;
  SetText(camera.user, TextOf(entry->user), kCredentialChars);
  SetText(camera.password, TextOf(entry->password), kCredentialChars);
  return camera;
}

}  // namespace engine::protocol
