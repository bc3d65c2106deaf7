#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/onvif/service_address.h"
#include "platform/net/address.h"

struct soap;

namespace engine::onvif {

// One found device; texts are NUL-terminated and cut to their field.
struct OnvifDeviceRecord {
  char device_address[kDeviceAddressField];
  char service_address[kServiceAddressField];
  char model[64];
  char firmware_version[32];
  char serial_number[32];
  char hardware_id[32];
  char manufacturer[40];
};
static_assert(sizeof(OnvifDeviceRecord) == 344);

inline constexpr int kMaxOnvifDevices = 128;

struct OnvifCredentials {
  std::string user = "admin";
  std::string password;
};

struct DiscoveryOptions {
  in_addr group{htonl(0xEFFFFFFA)};  // 239.255.255.250
  std::uint16_t port = 3702;
  int cycles = 2;
  // Each cycle collects answers until none has come for this long.
  std::chrono::milliseconds receive_timeout{2000};
  const std::atomic<bool>* cancel = nullptr;
};

// Probes for network video transmitters and fills `records` (at most its size, at most 128),
// each device once. Returns 0, or -1 when no SOAP context can be made.
int DiscoverOnvifDevices(std::span<OnvifDeviceRecord> records, int* count,
                         const DiscoveryOptions& options = {});

// A ProbeMatches message that answers one of the probes `probe_ids` (the MessageIDs of the
// probes sent in this search), sent from `sender`: a service
// address of its first ProbeMatch with XAddrs. The one whose host is the sender is taken, else
// the first whose host lies in the sender's own network among the local `networks` (a device
// answering from another of its addresses); one naming only hosts elsewhere is refused, so an
// answer cannot point the authenticated call at a third host. Malformed, deep or oversized XML
// gives nothing.
std::optional<ServiceAddress> ReadProbeMatches(
    std::span<const std::uint8_t> datagram, std::span<const std::string> probe_ids, in_addr sender,
    std::span<const platform::net::LocalAddress> networks = {});

// The SOAP context of the device page: made once, used by one thread at a time.
class OnvifSession {
 public:
  OnvifSession();
  ~OnvifSession();
  OnvifSession(const OnvifSession&) = delete;
  OnvifSession& operator=(const OnvifSession&) = delete;

  bool valid() const { return soap_ != nullptr; }
  // When set, a request in progress gives up soon after the flag turns true.
  void set_cancel(const std::atomic<bool>* cancel);
  // Asks the record's service address for its device information under a UsernameToken digest;
  // fills the information fields and returns 0, or -1.
  int GetDeviceInformation(OnvifDeviceRecord& record, const OnvifCredentials& credentials = {});

 private:
  soap* soap_;
};

// Reads a whole HTTP reply to GetDeviceInformation into the record's information fields; false
// for a fault or anything malformed.
bool ReadDeviceInformationReply(std::span<const std::uint8_t> reply, OnvifDeviceRecord& record);

}  // namespace engine::onvif
