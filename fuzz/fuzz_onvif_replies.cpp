// What an ONVIF device or anyone on the LAN may send the client: ProbeMatches datagrams and the
// HTTP reply to GetDeviceInformation. Accepted service addresses fit the record and name the
// sender; filled texts stay NUL-terminated inside their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "engine/onvif/onvif_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> message(data + 1, size - 1);
  if (data[0] & 1) {
    in_addr sender{};
    sender.s_addr = htonl(0xC0A80140);  // 192.168.1.64
    static const std::string kProbes[] = {"urn:uuid:6f1d2a3c-0000-4000-8000-000000000001",
                                          "urn:uuid:6f1d2a3c-0000-4000-8000-000000000002"};
    const auto address = engine::onvif::ReadProbeMatches(message, kProbes, sender);
    if (address && (address->url.size() >= engine::onvif::kServiceAddressField ||
                    address->host.s_addr != sender.s_addr)) {
      __builtin_trap();
    }
  } else {
    engine::onvif::OnvifDeviceRecord record;
    std::memset(&record, 0x7F, sizeof record);
    if (engine::onvif::ReadDeviceInformationReply(message, record)) {
      if (record.model[sizeof record.model - 1] != '\0' ||
          record.manufacturer[sizeof record.manufacturer - 1] != '\0' ||
          record.hardware_id[sizeof record.hardware_id - 1] != '\0') {
        __builtin_trap();
      }
    }
  }
  return 0;
}
