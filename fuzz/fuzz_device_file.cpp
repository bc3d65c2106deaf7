// DeviceFile.cfg is copied between machines and edited by tools: any bytes must load into a list
// whose counts and texts are safe to use, and a loaded list must write back and load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "center/devicefile/device_file.h"

using namespace center;

namespace {

template <std::size_t N>
void CheckTerminated(const engine::protocol::FixedText<N>& field) {
  if (::strnlen(field.data(), N) == N) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::protocol::ByteView bytes(data, size);
  const auto text_mode = RemoveCarriageReturns(bytes);
  if (text_mode.size() > size) std::abort();
  const auto image = DecodeDeviceFileImage(size > kDeviceFileSize ? text_mode : bytes);

  if (image->group_count < 0 || image->group_count > 16) std::abort();
  for (const DeviceGroup& group : image->groups) {
    if (group.count < 0 || group.count > 64) std::abort();
    CheckTerminated(group.name);
    for (const auto& record : group.devices) {
      CheckTerminated(record.name);
      CheckTerminated(record.address);
      CheckTerminated(record.user);
      CheckTerminated(record.password);
    }
  }

  const auto once = Encode(*image);
  const auto twice = Encode(*DecodeDeviceFileImage(*once));
  if (std::memcmp(once->data(), twice->data(), kDeviceFileSize) != 0) std::abort();
  return 0;
}
