#pragma once
// The edits the device page makes to the device list: groups and devices added, changed, moved
// and removed, within the file's limits and with names and addresses kept unique. Names here are
// UTF-8 as the windows show them; the image keeps them in GBK.

#include <string>
#include <string_view>

#include "center/devicefile/device_file.h"

namespace center {

enum class DeviceEdit {
  kDone,
  kTooManyGroups,  // 16 groups already
  kGroupExists,
  kNoSuchGroup,
  kDeviceExists,  // another device has the address or the name
  kGroupFull,     // 64 devices already
  kNoSuchDevice,
};

// The message a refusal shows; empty for kDone and for refusals the page ignores silently.
std::string DeviceEditMessage(DeviceEdit result);

std::string GroupName(const DeviceGroup& group);
std::string DeviceName(const engine::protocol::DeviceRecord& record);

// The group's index, or -1.
int FindGroupIndex(const DeviceFileImage& image, std::string_view group);
// The device's index in the group, or -1.
int FindDeviceIndex(const DeviceGroup& group, std::string_view device);

// True when a device other than the one at (group, device) has the record's name, or its
// address and port: devices sharing an address (a camera and a recorder on one host) are told
// apart by their ports.
bool DeviceExists(const DeviceFileImage& image, const engine::protocol::DeviceRecord& record,
                  int except_group = -1, int except_device = -1);

DeviceEdit AddGroup(DeviceFileImage& image, std::string_view group);
DeviceEdit DeleteGroup(DeviceFileImage& image, std::string_view group);
// Appends the record to the group; refuses a full group and a record that collides with
// another device.
DeviceEdit AddDevice(DeviceFileImage& image, std::string_view group,
                     const engine::protocol::DeviceRecord& record);
// Replaces the group's device named `device` with the record; refuses a record that collides
// with another device.
DeviceEdit ModifyDevice(DeviceFileImage& image, std::string_view group, std::string_view device,
                        const engine::protocol::DeviceRecord& record);
// Removes the first device of that name; the following ones move down and the last is zeroed.
DeviceEdit DeleteDevice(DeviceFileImage& image, std::string_view group, std::string_view device);
// Moves the device to the end of the other group; nothing changes when it does not fit.
DeviceEdit MoveDevice(DeviceFileImage& image, std::string_view device, std::string_view from,
                      std::string_view to);

}  // namespace center
