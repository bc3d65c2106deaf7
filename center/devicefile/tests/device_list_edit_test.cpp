// The device page's edits of the device list: limits, uniqueness, and the image they leave.

#include "center/devicefile/device_list_edit.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/gbk.h"

namespace center {
namespace {

using engine::protocol::DeviceRecord;
using engine::protocol::SetText;
using engine::protocol::TextOf;

// The name is stored as GBK, as the page's edits store it. With the shared default port, devices
// here differ by address alone unless a port is given.
DeviceRecord Device(const std::string& name, const std::string& address, int port = 5500) {
  DeviceRecord r;
  SetText(r.name, platform::win::Utf8ToGbk(name));
  SetText(r.address, address);
  r.port = port;
  return r;
}

// True when every byte in [from, from + size) is zero.
bool AllZero(const DeviceFileBytes& bytes, std::size_t from, std::size_t size) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + size), [](std::uint8_t b) { return b == 0; });
}

TEST(DeviceListEdit, SixteenGroupsAtMostAndNoDuplicateGroup) {
  DeviceFileImage image;
  // Sixteen groups fill the list; the seventeenth is refused and the count stays 16.
  for (int g = 0; g < 16; ++g) ASSERT_EQ(AddGroup(image, "组" + std::to_string(g)), DeviceEdit::kDone);
  EXPECT_EQ(AddGroup(image, "one more"), DeviceEdit::kTooManyGroups);
  EXPECT_EQ(DeviceEditMessage(DeviceEdit::kTooManyGroups), "组的个数达到已能设置的最大值!");
  EXPECT_EQ(image.group_count, 16);
  // Deleting the group at index 3 shifts the rest down, so index 3 then holds the next group. A
  // name still present is refused as kGroupExists.
  ASSERT_EQ(DeleteGroup(image, "组3"), DeviceEdit::kDone);
  EXPECT_EQ(AddGroup(image, "组5"), DeviceEdit::kGroupExists);
  EXPECT_EQ(GroupName(image.groups[3]), "组4");
}

TEST(DeviceListEdit, SixtyFourDevicesAGroupAndAddressesAndNamesUniqueAcrossGroups) {
  DeviceFileImage image;
  ASSERT_EQ(AddGroup(image, "a"), DeviceEdit::kDone);
  ASSERT_EQ(AddGroup(image, "b"), DeviceEdit::kDone);
  for (int d = 0; d < 64; ++d) {
    ASSERT_EQ(AddDevice(image, "a", Device("设备" + std::to_string(d), "10.0.0." + std::to_string(d))),
              DeviceEdit::kDone);
  }
  EXPECT_EQ(AddDevice(image, "a", Device("last", "10.0.1.1")), DeviceEdit::kGroupFull);
  EXPECT_EQ(DeviceEditMessage(DeviceEdit::kGroupFull), "已经达到已能设置设备的最大值");
  EXPECT_EQ(AddDevice(image, "b", Device("other", "10.0.0.7")), DeviceEdit::kDeviceExists);
  EXPECT_EQ(AddDevice(image, "b", Device("设备7", "10.0.9.9")), DeviceEdit::kDeviceExists);
  EXPECT_EQ(DeviceEditMessage(DeviceEdit::kDeviceExists), "设备已经存在!");
  EXPECT_EQ(AddDevice(image, "c", Device("x", "10.0.9.9")), DeviceEdit::kNoSuchGroup);
  // The record refused above for its group alone is accepted in group b.
  EXPECT_EQ(AddDevice(image, "b", Device("x", "10.0.9.9")), DeviceEdit::kDone);
}

TEST(DeviceListEdit, ModifyKeepsAddressAndGroupAndRefusesAnotherDevicesName) {
  DeviceFileImage image;
  AddGroup(image, "a");
  AddDevice(image, "a", Device("gate", "10.0.0.1"));
  AddDevice(image, "a", Device("door", "10.0.0.2"));
  DeviceRecord changed = Device("front gate", "10.0.0.1", 6000);
  changed.device_type = engine::protocol::kDeviceTypeIpCam;
  SetText(changed.user, "root");
  // Keeping the address works because the device's own entry is skipped in the collision check.
  ASSERT_EQ(ModifyDevice(image, "a", "gate", changed), DeviceEdit::kDone);
  EXPECT_EQ(DeviceName(image.groups[0].devices[0]), "front gate");
  EXPECT_EQ(image.groups[0].devices[0].port, 6000);
  EXPECT_EQ(TextOf(image.groups[0].devices[0].user), "root");
  // Its own name again is fine; another device's is not.
  EXPECT_EQ(ModifyDevice(image, "a", "front gate", changed), DeviceEdit::kDone);
  // The second device is named "door", so this is refused even though the address is the edited
  // device's own.
  EXPECT_EQ(ModifyDevice(image, "a", "front gate", Device("door", "10.0.0.1")), DeviceEdit::kDeviceExists);
  // After the rename the old name matches nothing.
  EXPECT_EQ(ModifyDevice(image, "a", "gate", Device("new", "10.0.0.9")), DeviceEdit::kNoSuchDevice);
  EXPECT_EQ(ModifyDevice(image, "b", "door", Device("new", "10.0.0.2")), DeviceEdit::kNoSuchGroup);
}

// A camera and a recorder on one host: each is changed on its own, and only a device with the
// same address and port, or the same name, is another one's duplicate.
TEST(DeviceListEdit, DevicesSharingAnAddressAreToldApartByTheirPorts) {
  DeviceFileImage image;
  AddGroup(image, "a");
  ASSERT_EQ(AddDevice(image, "a", Device("camera", "127.0.0.1", 5505)), DeviceEdit::kDone);
  ASSERT_EQ(AddDevice(image, "a", Device("recorder", "127.0.0.1", 5500)), DeviceEdit::kDone);
  // Same address and port as the recorder, so it is refused under a new name too.
  EXPECT_EQ(AddDevice(image, "a", Device("third", "127.0.0.1", 5500)), DeviceEdit::kDeviceExists);
  // In order: the camera keeps its own values; the recorder is renamed; the camera may take
  // neither the recorder's port nor its new name; a fresh port 5506 with a new name is accepted.
  const struct {
    const char* device;
    DeviceRecord record;
    DeviceEdit result;
  } cases[] = {
      {"camera", Device("camera", "127.0.0.1", 5505), DeviceEdit::kDone},
      {"recorder", Device("hall recorder", "127.0.0.1", 5500), DeviceEdit::kDone},
      {"camera", Device("camera", "127.0.0.1", 5500), DeviceEdit::kDeviceExists},
      {"camera", Device("hall recorder", "127.0.0.1", 5505), DeviceEdit::kDeviceExists},
      {"camera", Device("porch", "127.0.0.1", 5506), DeviceEdit::kDone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModifyDevice(image, "a", c.device, c.record), c.result) << DeviceName(c.record);
  }
  // The refused cases left the image untouched, so only the accepted changes show.
  EXPECT_EQ(DeviceName(image.groups[0].devices[0]), "porch");
  EXPECT_EQ(image.groups[0].devices[0].port, 5506);
  EXPECT_EQ(DeviceName(image.groups[0].devices[1]), "hall recorder");
  EXPECT_EQ(image.groups[0].devices[1].port, 5500);
}

TEST(DeviceListEdit, DeletingMovesTheRestDownAndZeroesTheFreedEntry) {
  DeviceFileImage image;
  for (const char* g : {"one", "two", "three"}) AddGroup(image, g);
  AddDevice(image, "three", Device("cam", "10.0.0.3"));
  AddDevice(image, "one", Device("only", "10.0.0.1"));
  ASSERT_EQ(DeleteDevice(image, "one", "only"), DeviceEdit::kDone);
  EXPECT_EQ(image.groups[0].count, 0);
  // Deleting the middle group moves group "three" to index 1 and zeroes slot 2.
  ASSERT_EQ(DeleteGroup(image, "two"), DeviceEdit::kDone);
  EXPECT_EQ(image.group_count, 2);
  const auto bytes = Encode(image);
  EXPECT_EQ(GroupName(image.groups[1]), "three");
  EXPECT_EQ(DeviceName(image.groups[1].devices[0]), "cam");
  // Slot 2, freed by the deletion, encodes as all zero bytes.
  EXPECT_TRUE(AllZero(*bytes, 4 + 2 * kDeviceGroupSize, kDeviceGroupSize));
  // Group "one" keeps its name and count 0, with every device entry zero.
  EXPECT_TRUE(AllZero(*bytes, 4 + 36, 4 + 64 * 124));
  EXPECT_EQ(DeleteGroup(image, "two"), DeviceEdit::kNoSuchGroup);
  EXPECT_EQ(DeleteDevice(image, "one", "only"), DeviceEdit::kNoSuchDevice);
}

TEST(DeviceListEdit, MoveTakesTheDeviceToTheEndOfTheOtherGroupOrChangesNothing) {
  DeviceFileImage image;
  AddGroup(image, "a");
  AddGroup(image, "b");
  AddDevice(image, "a", Device("x", "10.0.0.1"));
  AddDevice(image, "a", Device("y", "10.0.0.2"));
  AddDevice(image, "b", Device("z", "10.0.0.3"));
  // x is appended after z in group b, and y moves to the front of group a.
  ASSERT_EQ(MoveDevice(image, "x", "a", "b"), DeviceEdit::kDone);
  EXPECT_EQ(image.groups[0].count, 1);
  EXPECT_EQ(DeviceName(image.groups[0].devices[0]), "y");
  EXPECT_EQ(image.groups[1].count, 2);
  EXPECT_EQ(DeviceName(image.groups[1].devices[1]), "x");
  // 62 more devices bring group b to 64.
  for (int d = 0; d < 62; ++d) AddDevice(image, "b", Device("f" + std::to_string(d), "10.1.0." + std::to_string(d)));
  ASSERT_EQ(image.groups[1].count, 64);
  const auto before = Encode(image);
  EXPECT_EQ(MoveDevice(image, "y", "a", "b"), DeviceEdit::kGroupFull);
  // The refused move must leave every encoded byte as it was.
  EXPECT_EQ(*Encode(image), *before);
  EXPECT_EQ(MoveDevice(image, "nobody", "a", "b"), DeviceEdit::kNoSuchDevice);
}

}  // namespace
}  // namespace center
