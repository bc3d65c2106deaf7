/*
 * Applies the device page's edits to an in-memory DeviceFileImage, taking names as UTF-8 and
 * checking them against the GBK text the image stores. Groups and devices sit in fixed arrays, and
 * only the first group_count or count entries are in use. Lookups scan just those entries in
 * order, and the first matching name wins. Additions append after the last used entry. Deletions
 * shift the later entries down one slot and overwrite the freed last slot with zero bytes, so
 * unused entries keep encoding as zeros. Each edit reports a DeviceEdit, which DeviceEditMessage
 * turns into the page's text.
 */
#include "center/devicefile/device_list_edit.h"

#include "platform/win/gbk.h"

namespace center {

namespace proto = engine::protocol;

namespace {

// Every byte zero: the record's own defaults are not.
proto::DeviceRecord ZeroRecord() {
  proto::DeviceRecord record;
  record.device_type = 0;
  record.protocol = 0;
  return record;
}

// Blanks a group slot freed by DeleteGroup, with every device entry in it set to the all-zero
// record.
DeviceGroup ZeroGroup() {
  DeviceGroup group;
  group.devices.fill(ZeroRecord());
  return group;
}

}  // namespace

// kGroupExists, kNoSuchGroup and kNoSuchDevice fall to the default branch with kDone and get an
// empty string.
std::string DeviceEditMessage(DeviceEdit result) {
  switch (result) {
    case DeviceEdit::kTooManyGroups: return "组的个数达到已能设置的最大值!";
    case DeviceEdit::kDeviceExists: return "设备已经存在!";
    case DeviceEdit::kGroupFull: return "已经达到已能设置设备的最大值";
    default: return {};
  }
}

std::string GroupName(const DeviceGroup& group) { return platform::win::GbkToUtf8(proto::TextOf(group.name)); }

std::string DeviceName(const proto::DeviceRecord& record) {
  return platform::win::GbkToUtf8(proto::TextOf(record.name));
}

// Only used groups are scanned, so a name left in a slot past group_count is never found.
int FindGroupIndex(const DeviceFileImage& image, std::string_view group) {
  for (std::size_t g = 0; g < image.GroupCount(); ++g) {
    if (GroupName(image.groups[g]) == group) return static_cast<int>(g);
  }
  return -1;
}

int FindDeviceIndex(const DeviceGroup& group, std::string_view device) {
  for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(group); ++d) {
    if (DeviceName(group.devices[d]) == device) return static_cast<int>(d);
  }
  return -1;
}

bool DeviceExists(const DeviceFileImage& image, const proto::DeviceRecord& record, int except_group,
                  int except_device) {
  const auto address = proto::TextOf(record.address);
  const auto name = proto::TextOf(record.name);
  for (std::size_t g = 0; g < image.GroupCount(); ++g) {
    const DeviceGroup& group = image.groups[g];
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(group); ++d) {
      if (static_cast<int>(g) == except_group && static_cast<int>(d) == except_device) continue;
      const proto::DeviceRecord& other = group.devices[d];
      if (proto::TextOf(other.name) == name) return true;
      if (proto::TextOf(other.address) == address && other.port == record.port) return true;
    }
  }
  return false;
}

DeviceEdit AddGroup(DeviceFileImage& image, std::string_view group) {
  const std::size_t count = image.GroupCount();
  // The limit is checked before the name, so on a full list even a repeated name reports
  // kTooManyGroups.
  if (count >= kMaxGroups) return DeviceEdit::kTooManyGroups;
  // The name is cut to the file's limit and compared in GBK, so two long names that cut to the
  // same bytes count as one group.
  const std::string gbk = GroupNameForFile(group);
  for (std::size_t g = 0; g < count; ++g) {
    if (proto::TextOf(image.groups[g].name) == gbk) return DeviceEdit::kGroupExists;
  }
  // Zeroing the slot before writing the name clears any bytes left in it.
  image.groups[count] = ZeroGroup();
  proto::SetText(image.groups[count].name, gbk);
  image.group_count = static_cast<std::int32_t>(count + 1);
  return DeviceEdit::kDone;
}

DeviceEdit DeleteGroup(DeviceFileImage& image, std::string_view group) {
  const int index = FindGroupIndex(image, group);
  if (index < 0) return DeviceEdit::kNoSuchGroup;
  const std::size_t count = image.GroupCount();
  // Example: with 16 groups and index 3, groups 4 to 15 move to 3 to 14, slot 15 is zeroed and the
  // count becomes 15.
  for (std::size_t g = static_cast<std::size_t>(index); g + 1 < count; ++g) image.groups[g] = image.groups[g + 1];
  image.groups[count - 1] = ZeroGroup();
  image.group_count = static_cast<std::int32_t>(count - 1);
  return DeviceEdit::kDone;
}

DeviceEdit AddDevice(DeviceFileImage& image, std::string_view group, const proto::DeviceRecord& record) {
  const int index = FindGroupIndex(image, group);
  if (index < 0) return DeviceEdit::kNoSuchGroup;
  // The collision check comes before the capacity check, so a colliding record sent to a full
  // group reports kDeviceExists.
  if (DeviceExists(image, record)) return DeviceEdit::kDeviceExists;
  DeviceGroup& g = image.groups[static_cast<std::size_t>(index)];
  const std::size_t count = DeviceFileImage::DeviceCount(g);
  if (count >= kMaxGroupDevices) return DeviceEdit::kGroupFull;
  g.devices[count] = record;
  g.count = static_cast<std::int32_t>(count + 1);
  return DeviceEdit::kDone;
}

DeviceEdit ModifyDevice(DeviceFileImage& image, std::string_view group, std::string_view device,
                        const proto::DeviceRecord& record) {
  const int g = FindGroupIndex(image, group);
  if (g < 0) return DeviceEdit::kNoSuchGroup;
  DeviceGroup& entry = image.groups[static_cast<std::size_t>(g)];
  const int d = FindDeviceIndex(entry, device);
  if (d < 0) return DeviceEdit::kNoSuchDevice;
  // The device stays in its group and slot; only its record changes.
  if (DeviceExists(image, record, g, d)) return DeviceEdit::kDeviceExists;
  entry.devices[static_cast<std::size_t>(d)] = record;
  return DeviceEdit::kDone;
}

DeviceEdit DeleteDevice(DeviceFileImage& image, std::string_view group, std::string_view device) {
  const int g = FindGroupIndex(image, group);
  if (g < 0) return DeviceEdit::kNoSuchGroup;
  DeviceGroup& entry = image.groups[static_cast<std::size_t>(g)];
  const int index = FindDeviceIndex(entry, device);
  if (index < 0) return DeviceEdit::kNoSuchDevice;
  const std::size_t count = DeviceFileImage::DeviceCount(entry);
  for (std::size_t d = static_cast<std::size_t>(index); d + 1 < count; ++d) entry.devices[d] = entry.devices[d + 1];
  entry.devices[count - 1] = ZeroRecord();
  entry.count = static_cast<std::int32_t>(count - 1);
  return DeviceEdit::kDone;
}

DeviceEdit MoveDevice(DeviceFileImage& image, std::string_view device, std::string_view from, std::string_view to) {
  const int source = FindGroupIndex(image, from);
  const int target = FindGroupIndex(image, to);
  // Both groups must exist before the device is looked for, so a missing group outranks a missing
  // device.
  if (source < 0 || target < 0) return DeviceEdit::kNoSuchGroup;
  const DeviceGroup& old_group = image.groups[static_cast<std::size_t>(source)];
  const int index = FindDeviceIndex(old_group, device);
  if (index < 0) return DeviceEdit::kNoSuchDevice;
  if (source == target) return DeviceEdit::kDone;
  DeviceGroup& new_group = image.groups[static_cast<std::size_t>(target)];
  const std::size_t count = DeviceFileImage::DeviceCount(new_group);
  // Capacity is checked before any write, so a full target leaves both groups exactly as they
  // were.
  if (count >= kMaxGroupDevices) return DeviceEdit::kGroupFull;
  new_group.devices[count] = old_group.devices[static_cast<std::size_t>(index)];
  new_group.count = static_cast<std::int32_t>(count + 1);
  // For a moment the device is in both groups. DeleteDevice then finds it again by name in the
  // source group and removes it there, and its result is the move's result.
  return DeleteDevice(image, from, device);
}

}  // namespace center
