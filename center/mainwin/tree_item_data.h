#pragma once

#include <cstdint>

namespace center {

// What the main window keeps for each item of its device tree.
struct DeviceTreeItemData {
  enum Kind : std::uint8_t { kGroup = 0, kDevice = 1, kChannel = 2 };
  enum State : std::uint8_t { kClosed = 0, kOpen = 1, kOpening = 4 };
  static constexpr std::uint8_t kNoPane = 255;

  std::uint8_t device_type = 0;  // of the device record; devices only
  std::uint8_t kind = kGroup;
  std::uint8_t state = kClosed;
  std::uint8_t channel_index = 0;  // channels only
  std::uint8_t pane = kNoPane;
  std::uint8_t open_in_split_view = 0;
  std::uint8_t reserved[2] = {0, 0};
};
static_assert(sizeof(DeviceTreeItemData) == 8);

// Icons of the tree's state image list, in list order; a state image is chosen by its place in
// this list (0 shows none, so the first icon is never shown).
inline constexpr unsigned kTreeIcons[] = {228, 152, 153, 155, 154, 590, 589,
                                          588, 587, 593, 592, 626, 591};
enum TreeStateImage : unsigned {
  kImageNone = 0,
  kImageClosedDevice = 1,   // icon 152
  kImageClosedChannel = 3,  // icon 155
  kImageOpenChannel = 4,    // icon 154
  kImageOpening = 2,        // icon 153: a device or channel still opening
  kImageLostChannel = 9,    // icon 593: a channel that failed to open or lost its stream
  kImageOfflineDevice = 10, // icon 592: a device that failed to open or was lost
  kImageRelayDevice = 11,   // icon 626: open through the relay server
  kImageOpenDevice = 12,    // icon 591
};

}  // namespace center
