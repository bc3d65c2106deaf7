#pragma once

#include <string_view>

namespace center {

// How a device is reached, decided from the address field of its record.
enum class AddressKind {
  kNetworkAddress,  // a '.' after the first character: dotted address or host name
  kRefused,         // a cloud ID of 3 characters or fewer: nothing is opened or shown
  kCloudId,         // 4 to 8 characters: the cloud device
  kLongCloudId,     // 9 or more: LAN lookup first, else the P2P device
};

AddressKind ClassifyAddress(std::string_view address);

}  // namespace center
